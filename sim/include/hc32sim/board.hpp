// The module's board parts around the MCU: two LEDs (lit by a high level),
// the push-button with its board pull-up, and the host end of the serial
// port, each on the pin the board table (chip::kBoardPins) gives it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hc32sim/backlog.hpp"
#include "hc32sim/net.hpp"
#include "hc32sim/peripheral.hpp"
#include "hc32sim/serial_line.hpp"

namespace hc32sim {

class Mcu;

class Led {
public:
    struct Change {
        SimTime time;
        bool on;
        bool operator==(const Change&) const = default;
    };
    Led(SimContext ctx, std::string name, Net& net);

    const std::string& name() const { return name_; }
    bool on() const { return net_.level(); }
    // Every change of the LED since the last clear, in time order, that no
    // reader has let go (see Backlog).
    const std::vector<Change>& timeline() const { return timeline_.kept(); }
    const Backlog<Change>& changes() const { return timeline_; }
    void forget_before(uint64_t change) { timeline_.forget_before(change); }
    void clear() { timeline_.clear(); }

private:
    SimContext ctx_;
    std::string name_;
    Net& net_;
    char load_id_ = 0;  // the LED itself, as a driver of the net
    Backlog<Change> timeline_;
};

class Button {
public:
    struct Press {
        SimTime at;
        SimTime duration;
        bool operator==(const Press&) const = default;
    };
    Button(SimContext ctx, Net& net);

    // Pressed (its pin pulled low strongly) from `at` for `duration`.
    void press(SimTime at, SimTime duration);
    // Pressed from `at` until the next reset.
    void hold(SimTime at) { press(at, kNever - at); }
    bool pressed() const;
    const std::vector<Press>& presses() const { return presses_; }
    void reset();

private:
    SimContext ctx_;
    Net& net_;
    void set_contact(int delta);

    char contact_id_ = 0;  // the switch, as a driver of the net
    char pull_up_id_ = 0;  // the board resistor
    int closed_ = 0;       // presses in progress (they may overlap)
    std::vector<Press> presses_;
    std::vector<Scheduler::EventId> events_;
};

class SerialEndpoint {
public:
    static constexpr uint32_t kDefaultBaud = 9600;
    using Frame = FrameReceiver::Frame;
    // The next byte to send, read when its frame is due; none: the input has ended.
    using ByteSource = std::function<std::optional<uint8_t>()>;

    // `to_mcu` is the MCU's RXD pin, `from_mcu` its TXD pin.
    SerialEndpoint(SimContext ctx, Net& to_mcu, Net& from_mcu);

    // Sends from now, or after what is still queued.
    void send(std::span<const uint8_t> bytes, uint32_t baud = kDefaultBaud);
    void send(std::string_view text, uint32_t baud = kDefaultBaud);
    // Sends from `at`, or after what is still queued then.
    void send_at(SimTime at, std::span<const uint8_t> bytes, uint32_t baud = kDefaultBaud);
    // The same for input of any length: only the frame on the line is
    // scheduled, and the next byte is taken from `source` as it ends.
    void stream_at(SimTime at, ByteSource source, uint32_t baud = kDefaultBaud);
    // When the last queued byte has left (its stop bit ended); kNever while
    // a stream is queued.
    SimTime send_end_time() const { return queued_end_; }

    // Baud rate at which the line from the MCU is sampled.
    void set_rx_baud(uint32_t baud) { rx_baud_ = baud; }
    // Every frame seen on the line from the MCU, in order, that no reader
    // has let go (see Backlog).
    const std::vector<Frame>& frames() const { return frames_.kept(); }
    const Backlog<Frame>& frame_log() const { return frames_; }
    void forget_frames_before(uint64_t frame) { frames_.forget_before(frame); }
    std::vector<uint8_t> received() const;
    void clear_received() { frames_.clear(); }

    void reset();

private:
    // Input queued to go out: every frame is timed from the burst's first
    // start, so no rounding accumulates.
    struct Burst {
        SimTime at;
        uint32_t baud;
        ByteSource next;
        SimTime start = 0;  // set when the burst's first frame goes out
        uint64_t sent = 0;
    };
    void queue(Burst burst, std::optional<uint64_t> length);
    void send_next();

    SimContext ctx_;
    Net& to_mcu_;
    Net& from_mcu_;
    char driver_id_ = 0;
    FrameSender sender_;
    FrameReceiver receiver_;
    uint32_t rx_baud_ = kDefaultBaud;
    std::deque<Burst> bursts_;
    SimTime queued_end_ = 0;
    Backlog<Frame> frames_;
};

class Board {
public:
    Board(SimContext ctx, Mcu& mcu);
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    Led& led1() { return led1_; }
    Led& led2() { return led2_; }
    Button& button() { return button_; }
    SerialEndpoint& serial() { return serial_; }
    void reset();

private:
    Led led1_;
    Led led2_;
    Button button_;
    SerialEndpoint serial_;
};

}  // namespace hc32sim
