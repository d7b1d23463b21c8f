#include "hc32sim/board.hpp"

#include <algorithm>

#include "hc32sim/chip_map.hpp"
#include "hc32sim/mcu.hpp"

namespace hc32sim {

Led::Led(SimContext ctx, std::string name, Net& net) : ctx_(ctx), name_(std::move(name)), net_(net) {
    // LED and resistor to ground load the pin: a weak pull-up alone cannot
    // lift it to a high level, only a driven output lights the LED.
    net_.drive(&load_id_, Drive::pull(false));
    net_.watch([this](bool high) { timeline_.push_back({ctx_.scheduler.now(), high}); });
}

// -------------------------------------------------------------------------
Button::Button(SimContext ctx, Net& net) : ctx_(ctx), net_(net) {
    net_.drive(&pull_up_id_, Drive::pull(true));
}

void Button::press(SimTime at, SimTime duration) {
    presses_.push_back({at, duration});
    events_.push_back(ctx_.scheduler.at(at, [this] { set_contact(+1); }));
    if (duration < kNever - at)
        events_.push_back(ctx_.scheduler.at(at + duration, [this] { set_contact(-1); }));
}

void Button::set_contact(int delta) {
    closed_ += delta;
    net_.drive(&contact_id_, closed_ > 0 ? Drive::strong(false) : Drive::off());
}

bool Button::pressed() const { return closed_ > 0; }

void Button::reset() {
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
      receiver_(ctx.scheduler, [this] { return from_mcu_.level(); },
                [this](const Frame& f) { frames_.push_back(f); }) {
    from_mcu_.watch([this](bool high) { receiver_.line_changed(high, bit_times(1, rx_baud_)); });
    reset();
}

void SerialEndpoint::send(std::span<const uint8_t> bytes, uint32_t baud) {
    send_at(ctx_.scheduler.now(), bytes, baud);
}

void SerialEndpoint::send(std::string_view text, uint32_t baud) {
    send(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), baud);
}

void SerialEndpoint::send_at(SimTime at, std::span<const uint8_t> bytes, uint32_t baud) {
    SimTime start = std::max(at, ctx_.scheduler.now());
    if (sender_.busy()) start = std::max(start, sender_.end_time());
    // Every edge is timed from the first frame's start: no rounding accumulates.
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint64_t first_bit = kFrameBits * i;
        sender_.send(start, [baud, first_bit](int k) { return bit_times(first_bit + k, baud); },
                     bytes[i]);
    }
}

std::vector<uint8_t> SerialEndpoint::received() const {
    std::vector<uint8_t> bytes;
    for (const auto& f : frames_) bytes.push_back(f.byte);
    return bytes;
}

void SerialEndpoint::reset() {
    sender_.cancel();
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
