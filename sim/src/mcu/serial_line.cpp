/*
 * Sends and receives UART frames as scheduled events. The sender schedules all level changes of a
 * frame at once and keeps their ids for cancel. The receiver starts on a low level and samples
 * each bit in its middle, one event at a time.
 */
#include "hc32sim/serial_line.hpp"

namespace hc32sim {

void FrameSender::send(SimTime start, std::function<SimTime(int)> bit_time, uint8_t byte, std::function<void()> done) {
    FrameEvents ids{};
    // Bit k of the frame: 0 start, 1..8 data LSB first, 9 stop.
    for (int k = 0; k < kFrameBits; ++k) {
        bool high = k == 0 ? false : k == kFrameBits - 1 ? true : ((byte >> (k - 1)) & 1);
        ids[k] = scheduler_.at(start + bit_time(k), [this, high] { set_line_(high); });
    }
    end_ = start + bit_time(kFrameBits);
    ids[kFrameBits] = scheduler_.at(end_, [this, done = std::move(done)] {
        frames_.pop_front();  // frames end in the order they were sent
        if (done) done();
    });
    frames_.push_back(ids);
}

void FrameSender::cancel() {
    for (const auto& ids : frames_)
        for (auto id : ids) scheduler_.cancel(id);
    frames_.clear();
    end_ = 0;
}

void FrameReceiver::line_changed(bool high, SimTime bit_time) {
    // A low level while busy belongs to the running frame and must not restart it.
    if (high || busy() || bit_time == 0) return;
    start_ = scheduler_.now();
    bit_time_ = bit_time;
    bit_ = 0;
    shift_ = 0;
    event_ = scheduler_.at(start_ + bit_time_ / 2, [this] { sample_bit(); });
}

void FrameReceiver::sample_bit() {
    event_ = 0;
    bool level = sample_();
    if (bit_ == 0 && level) return;  // a glitch, not a start bit
    if (bit_ >= 1 && bit_ <= 8 && level) shift_ |= 1u << (bit_ - 1);
    if (bit_ == kFrameBits - 1) {
        done_(Frame{start_, static_cast<uint8_t>(shift_), level});
        return;
    }
    ++bit_;
    // Counting from start_ keeps errors from adding up: at 100 per bit, bit 3 is sampled at start_
    // + 350.
    event_ = scheduler_.at(start_ + bit_time_ * bit_ + bit_time_ / 2, [this] { sample_bit(); });
}

void FrameReceiver::cancel() {
    if (event_) scheduler_.cancel(event_);
    event_ = 0;
}

SimTime FrameReceiver::completion_time() const {
    if (!busy()) return kNever;
    // The middle of the stop bit: at 100 per bit, start_ + 950.
    return start_ + bit_time_ * (kFrameBits - 1) + bit_time_ / 2;
}

}  // namespace hc32sim
