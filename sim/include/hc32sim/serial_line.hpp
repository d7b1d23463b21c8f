// 8N1 asynchronous frames on a line, shared by the UART model and the host
// side of the serial port: one sends by scheduling the line's bit levels,
// the other receives by sampling the line in the middle of every bit.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "hc32sim/time.hpp"

namespace hc32sim {

constexpr int kFrameBits = 10;  // start, 8 data LSB first, stop

// Time of `bits` bit times at `baud`, exact to the picosecond.
constexpr SimTime bit_times(uint64_t bits, uint32_t baud) { return periods(bits, baud); }

class FrameSender {
public:
    using SetLine = std::function<void(bool high)>;
    FrameSender(Scheduler& scheduler, SetLine set_line) : scheduler_(scheduler), set_line_(std::move(set_line)) {}

    // Schedules one frame; its bit k (0 start .. 9 stop) begins at start +
    // bit_time(k), and `done` runs at start + bit_time(10), when the stop bit
    // has ended. Frames must be sent in time order.
    void send(SimTime start, std::function<SimTime(int)> bit_time, uint8_t byte, std::function<void()> done = {});
    // Drops every scheduled level change (the line keeps its level).
    void cancel();
    // Time the last scheduled frame ends; 0 when none was sent.
    SimTime end_time() const { return end_; }
    bool busy() const { return !frames_.empty(); }

private:
    using FrameEvents = std::array<Scheduler::EventId, kFrameBits + 1>;
    Scheduler& scheduler_;
    SetLine set_line_;
    std::deque<FrameEvents> frames_;  // frames not yet ended
    SimTime end_ = 0;
};

class FrameReceiver {
public:
    struct Frame {
        SimTime start;  // falling edge of the start bit
        uint8_t byte;
        bool stop_ok;  // false: framing error (stop bit read low)
    };
    using Sample = std::function<bool()>;
    using Done = std::function<void(const Frame&)>;

    FrameReceiver(Scheduler& scheduler, Sample sample, Done done)
        : scheduler_(scheduler), sample_(std::move(sample)), done_(std::move(done)) {}

    // Feed every change of the line. A falling edge while idle starts a frame
    // with the given bit time (0: not clocked, the edge is ignored).
    void line_changed(bool high, SimTime bit_time);
    void cancel();
    bool busy() const { return event_ != 0; }
    // When the frame being received completes (its stop-bit sample); kNever when idle.
    SimTime completion_time() const;

private:
    void sample_bit();

    Scheduler& scheduler_;
    Sample sample_;
    Done done_;
    Scheduler::EventId event_ = 0;
    SimTime start_ = 0;
    SimTime bit_time_ = 0;
    int bit_ = 0;
    uint16_t shift_ = 0;
};

}  // namespace hc32sim
