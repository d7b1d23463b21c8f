/*
 * Models what sits around the chip on the board: LEDs that log their level changes, a button that
 * pulls its net low, and the host end of a serial line. All of them act through nets and the
 * shared scheduler, so presses and bytes are queued ahead and happen as emulated time advances.
 * Serial bursts go out one after another: each finished byte calls back to fetch the next one. A
 * board reset also drops what is still queued.
 */
#include "hc32sim/board.hpp"

#include <algorithm>
#include <memory>

#include "hc32sim/chip_map.hpp"
#include "hc32sim/mcu.hpp"

namespace hc32sim {

Led::Led(SimContext ctx, std::string name, Net& net) : ctx_(ctx), name_(std::move(name)), net_(net) {
    // LED and resistor to ground load the pin: a weak pull-up alone cannot
    // lift it to a high level, only a driven output lights the LED.
    net_.drive(&load_id_, Drive::pull(false));
    // The callback keeps this pointer, so the Led must stay at its address while the net can call
    // it.
    net_.watch([this](bool high) { timeline_.push({ctx_.scheduler.now(), high}); });
}

// -------------------------------------------------------------------------
Button::Button(SimContext ctx, Net& net) : ctx_(ctx), net_(net) { net_.drive(&pull_up_id_, Drive::pull(true)); }

void Button::press(SimTime at, SimTime duration) {
    presses_.push_back({at, duration});
    events_.push_back(ctx_.scheduler.at(at, [this] { set_contact(+1); }));
    // Written as a subtraction because at + duration could wrap round. A duration of kNever gets
    // no release event, so the contact stays closed until reset().
    if (duration < kNever - at) events_.push_back(ctx_.scheduler.at(at + duration, [this] { set_contact(-1); }));
}

// Counts overlapping presses: with presses of 0 to 10 ms and 5 to 15 ms the count runs 1, 2, 1, 0
// and the net is released at 15 ms only.
void Button::set_contact(int delta) {
    closed_ += delta;
    net_.drive(&contact_id_, closed_ > 0 ? Drive::strong(false) : Drive::off());
}

bool Button::pressed() const { return closed_ > 0; }

void Button::reset() {
    // A release left scheduled would later take the cleared count to -1, and the next press would
    // then not close the contact.
    for (auto id : events_) ctx_.scheduler.cancel(id);
    events_.clear();
    presses_.clear();
    closed_ = 0;
    net_.drive(&contact_id_, Drive::off());
}

// -------------------------------------------------------------------------
SerialEndpoint::SerialEndpoint(SimContext ctx, Net& to_mcu, Net& from_mcu)
    : ctx_(ctx),
      to_mcu_(to_mcu),
      from_mcu_(from_mcu),
      sender_(ctx.scheduler, [this](bool high) { to_mcu_.drive(&driver_id_, Drive::strong(high)); }),
      receiver_(
          ctx.scheduler, [this] { return from_mcu_.level(); }, [this](const Frame& f) { frames_.push(f); }) {
    from_mcu_.watch([this](bool high) { receiver_.line_changed(high, bit_times(1, rx_baud_)); });
    reset();
}

void SerialEndpoint::send(std::span<const uint8_t> bytes, uint32_t baud) { send_at(ctx_.scheduler.now(), bytes, baud); }

void SerialEndpoint::send(std::string_view text, uint32_t baud) {
    send(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), baud);
}

void SerialEndpoint::send_at(SimTime at, std::span<const uint8_t> bytes, uint32_t baud) {
    if (bytes.empty()) return;
    // The bytes are copied because they go out long after the caller's span may be gone.
    auto copy = std::make_shared<std::vector<uint8_t>>(bytes.begin(), bytes.end());
    ByteSource next = [copy, i = size_t(0)]() mutable -> std::optional<uint8_t> {
        if (i == copy->size()) return std::nullopt;
        return (*copy)[i++];
    };
    queue({at, baud, std::move(next)}, bytes.size());
}

void SerialEndpoint::stream_at(SimTime at, ByteSource source, uint32_t baud) {
    queue({at, baud, std::move(source)}, std::nullopt);
}

void SerialEndpoint::queue(Burst burst, std::optional<uint64_t> length) {
    const SimTime now = ctx_.scheduler.now();
    // The start the burst will get, while everything before it has a known length.
    if (queued_end_ != kNever && length) {
        const SimTime start = std::max({burst.at, now, bursts_.empty() ? SimTime(0) : queued_end_});
        queued_end_ = start + bit_times(kFrameBits * *length, burst.baud);
    } else {
        // One burst of unknown length makes the end unknown for everything behind it, until the
        // queue runs empty.
        queued_end_ = kNever;
    }
    bursts_.push_back(std::move(burst));
    // A burst stays at the front until its source runs dry, so a longer queue means a byte is
    // under way whose completion calls send_next().
    if (bursts_.size() == 1) send_next();
}

void SerialEndpoint::send_next() {
    while (!bursts_.empty()) {
        Burst& b = bursts_.front();
        if (b.sent == 0) b.start = std::max(b.at, ctx_.scheduler.now());
        if (std::optional<uint8_t> byte = b.next()) {
            // Bit times count from the start of the burst, not of the byte, so rounding does not
            // add up over a long burst.
            const uint64_t first_bit = kFrameBits * b.sent++;
            const uint32_t baud = b.baud;
            sender_.send(
                b.start, [baud, first_bit](int k) { return bit_times(first_bit + k, baud); }, *byte,
                [this] { send_next(); });
            return;
        }
        bursts_.pop_front();
    }
    // Idle again: nothing queued can delay the next burst.
    queued_end_ = std::min(queued_end_, ctx_.scheduler.now());
}

std::vector<uint8_t> SerialEndpoint::received() const {
    std::vector<uint8_t> bytes;
    for (const auto& f : frames_.kept()) bytes.push_back(f.byte);
    return bytes;
}

void SerialEndpoint::reset() {
    sender_.cancel();
    bursts_.clear();
    queued_end_ = 0;
    receiver_.cancel();
    frames_.clear();
    // The host's transmitter idles at mark.
    to_mcu_.drive(&driver_id_, Drive::strong(true));
}

// -------------------------------------------------------------------------
Board::Board(SimContext ctx, Mcu& mcu)
    : led1_(ctx, chip::board_pin(chip::BoardSignal::Led1).name, mcu.pin(chip::BoardSignal::Led1)),
      led2_(ctx, chip::board_pin(chip::BoardSignal::Led2).name, mcu.pin(chip::BoardSignal::Led2)),
      button_(ctx, mcu.pin(chip::BoardSignal::Button)),
      serial_(ctx, mcu.pin(chip::BoardSignal::SerialRx), mcu.pin(chip::BoardSignal::SerialTx)) {}

void Board::reset() {
    led1_.clear();
    led2_.clear();
    button_.reset();
    serial_.reset();
}

}  // namespace hc32sim
