/*
 * Sits between the SPI master and the radio and records each nSEL-low period as one frame with its
 * times and the bytes of both directions. For each byte, byte_out fetches the reply first, and
 * byte_in then stores it beside the MOSI byte. The open frame is the last one in the list while
 * in_frame_ is set.
 */
#include "spi_tap.hpp"

#include <cstdio>

namespace radio_driver_test {

namespace {
constexpr uint8_t kReadCmdBuff = 0x44;
constexpr uint8_t kBusy = 0x00;
}  // namespace

// Exactly two bytes: a longer read with the same command, which fetches a reply, counts as a
// transfer.
bool SpiFrame::is_cts_poll() const { return mosi.size() == 2 && mosi[0] == kReadCmdBuff && mosi[1] == 0xFF; }

std::string hex(const Bytes& bytes) {
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    if (!s.empty()) {
        s.pop_back();
    }
    return s;
}

SpiTap::SpiTap(hc32sim::Scheduler& scheduler, hc32sim::Net& nss, hc32sim::SpiDevice* radio)
    : scheduler_(scheduler), nss_(nss), radio_(radio) {
    // A frame begins at a falling edge of nSEL; a level low since power-on
    // (before the firmware drives the pin) is not a frame.
    nss_.watch([this](bool high) {
        if (!high && !in_frame_) {
            in_frame_ = true;
            SpiFrame f;
            f.start = scheduler_.now();
            frames_.push_back(f);
        } else if (high && in_frame_) {
            in_frame_ = false;
            frames_.back().end = scheduler_.now();
        }
    });
}

void SpiTap::attach_master(hc32sim::SpiMaster* master) {
    if (radio_ != nullptr) {
        radio_->attach_master(master);
    }
}

void SpiTap::clocked_at(uint32_t sck_hz) {
    if (radio_ != nullptr && radio_->selected()) {
        radio_->clocked_at(sck_hz);
    }
}

std::optional<uint8_t> SpiTap::byte_out() {
    radio_byte_ = radio_ != nullptr && radio_->selected();
    miso_ = radio_byte_ ? radio_->byte_out() : std::nullopt;
    if (in_frame_) {
        const SpiFrame& f = frames_.back();
        // One byte recorded means the command has gone out and its first reply byte is due. The
        // radio's own byte was already taken above, so only the value the master sees changes.
        if (f.mosi.size() == 1 && f.mosi[0] == kReadCmdBuff && busy_polls_ > 0) {
            --busy_polls_;
            miso_ = kBusy;
        }
    }
    return miso_;
}

void SpiTap::byte_in(uint8_t mosi) {
    ++bytes_;
    // Needs the radio selected at both halves of the byte; otherwise it gets no MOSI byte.
    if (radio_byte_ && radio_->selected()) {
        radio_->byte_in(mosi);
    }
    radio_byte_ = false;
    if (!in_frame_) {
        ++stray_bytes_;
        return;
    }
    SpiFrame& f = frames_.back();
    f.mosi.push_back(mosi);
    f.miso.push_back(miso_.value_or(hc32sim::kFloatingByte));
}

std::vector<SpiFrame> SpiTap::transfers() const {
    std::vector<SpiFrame> out;
    for (const SpiFrame& f : frames_) {
        if (!f.is_cts_poll()) {
            out.push_back(f);
        }
    }
    return out;
}

size_t SpiTap::cts_polls() const {
    size_t n = 0;
    for (const SpiFrame& f : frames_) {
        n += f.is_cts_poll() ? 1 : 0;
    }
    return n;
}

void SpiTap::clear() {
    frames_.clear();
    // With the list empty there is no open frame to append to, so the rest of a frame cut here
    // counts as stray bytes.
    in_frame_ = false;
    bytes_ = 0;
    stray_bytes_ = 0;
}

}  // namespace radio_driver_test
