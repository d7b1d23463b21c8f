// A recorder between the SPI master and the radio: every chip-select frame
// with the bytes sent (MOSI) and received (MISO), taken from the nSEL net and
// the byte exchanges. It can also answer a number of CTS polls with "busy"
// on the radio's behalf, to place the first ready answer on a chosen poll.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hc32sim/net.hpp"
#include "hc32sim/spi_device.hpp"
#include "hc32sim/time.hpp"

namespace radio_driver_test {

using Bytes = std::vector<uint8_t>;

struct SpiFrame {
    hc32sim::SimTime start = 0;
    hc32sim::SimTime end = hc32sim::kNever;  // kNever while still selected
    Bytes mosi;
    Bytes miso;

    // select, 0x44, one byte, deselect: a clear-to-send poll.
    bool is_cts_poll() const;
};

std::string hex(const Bytes& bytes);

class SpiTap : public hc32sim::SpiDevice {
public:
    // `nss` is the radio's chip-select net (P14); `radio` may be null (no
    // device on the bus: MISO idles high).
    SpiTap(hc32sim::Scheduler& scheduler, hc32sim::Net& nss, hc32sim::SpiDevice* radio);

    // The tap hears every byte on the bus (it is always selected) and hands
    // the radio the bytes of its own frames.
    std::optional<uint8_t> byte_out() override;
    void byte_in(uint8_t mosi) override;
    void clocked_at(uint32_t sck_hz) override;
    bool selected() const override { return true; }
    void attach_master(hc32sim::SpiMaster* master) override;

    const std::vector<SpiFrame>& frames() const { return frames_; }
    // Frames other than CTS polls, in order.
    std::vector<SpiFrame> transfers() const;
    size_t cts_polls() const;
    uint64_t bytes() const { return bytes_; }
    // Bytes exchanged while nSEL was high (outside every frame).
    uint64_t stray_bytes() const { return stray_bytes_; }
    void clear();

    // The next `n` CTS polls read 0x00 (busy) whatever the radio answers.
    void answer_busy(uint64_t n) { busy_polls_ = n; }
    uint64_t busy_answers_left() const { return busy_polls_; }

private:
    hc32sim::Scheduler& scheduler_;
    hc32sim::Net& nss_;
    hc32sim::SpiDevice* radio_;
    std::vector<SpiFrame> frames_;
    bool in_frame_ = false;
    uint64_t bytes_ = 0;
    uint64_t stray_bytes_ = 0;
    uint64_t busy_polls_ = 0;
    bool radio_byte_ = false;      // the byte on the wire is the radio's
    std::optional<uint8_t> miso_;  // its answer
};

}  // namespace radio_driver_test
