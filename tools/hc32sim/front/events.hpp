// What a run shows, as timeline events: LED changes and serial output of a
// board, button presses and serial input given to it, frames on the air.
// Every command words an event of a kind the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "front/arguments.hpp"
#include "front/timeline.hpp"
#include "hc32sim/board.hpp"
#include "hc32sim/cpu.hpp"
#include "hc32sim/medium.hpp"
#include "hc32sim/serial_line.hpp"

namespace hc32sim::front {

// Printable ASCII as it is, a backslash doubled, any other byte as \xNN.
std::string printable(std::span<const uint8_t> bytes);
// printable() in double quotes, so that spaces at either end show.
std::string quoted(std::span<const uint8_t> bytes);

// Bytes on a serial line belong to one burst while the silence between them
// (stop bit to next start bit) stays within this many frame times.
constexpr uint64_t kBurstGapFrames = 3;
constexpr SimTime burst_gap(uint32_t baud) { return bit_times(kBurstGapFrames * kFrameBits, baud); }

struct SerialBurst {
    SimTime first_start;  // falling edge of the first start bit
    SimTime last_end;     // end of the last stop bit
    std::vector<uint8_t> bytes;
};
std::vector<SerialBurst> serial_bursts(std::span<const SerialEndpoint::Frame> frames,
                                       uint32_t baud = SerialEndpoint::kDefaultBaud);

// The same frame by frame, for output of any length: a burst's bytes past
// `max_bytes` are left out (its times still follow every frame).
class SerialBurstBuilder {
public:
    explicit SerialBurstBuilder(uint32_t baud = SerialEndpoint::kDefaultBaud, size_t max_bytes = SIZE_MAX)
        : baud_(baud), max_bytes_(max_bytes) {}
    // Adds the next frame; returns the burst before it when the frame starts a new one.
    std::optional<SerialBurst> add(const SerialEndpoint::Frame& frame);
    // The burst still open, if any; the builder starts afresh.
    std::optional<SerialBurst> finish();

private:
    uint32_t baud_;
    size_t max_bytes_;
    std::optional<SerialBurst> open_;
};

// The bytes sent into a module's serial port from `at`.
void add_serial_in(Timeline& timeline, const std::string& module, SimTime at, std::span<const uint8_t> bytes);
// Input too long to show, fed as the port takes it: its first bytes.
void add_serial_stream(Timeline& timeline, const std::string& module, SimTime at, std::span<const uint8_t> head);

// The summary lines of a module's stack use: deepest use against the stack
// section, and a warning for a stack beyond it (the chip would not notice).
// None for an image without a stack section.
std::vector<std::string> stack_report(const Cpu& cpu);

// "button pressed" at the press, "button released" at its end.
void add_press(Timeline& timeline, const std::string& module, const Press& press);
// The bytes sent into a module's serial port from `at`.
void add_serial_in(Timeline& timeline, const std::string& module, SimTime at, std::span<const uint8_t> bytes);

// The LED changes and the serial output bursts of one board.
class BoardEvents {
public:
    BoardEvents(std::string module, Board& board, uint32_t baud = SerialEndpoint::kDefaultBaud);
    // Adds what the board showed up to `now`; a serial burst once the line
    // has been quiet for the burst gap after it, or at once with `final`.
    // Returns the earliest time an event may still be added at.
    SimTime collect(Timeline& timeline, SimTime now, bool final);
    // The first LED change (of LED1, LED2) and serial frame not yet shown:
    // the board may let go of those before.
    uint64_t led_seen(size_t led) const { return led_seen_[led]; }
    uint64_t serial_seen() const { return serial_seen_; }
    // An event of the module beyond its board (a system reset), listed at the next collect.
    void note(SimTime at, std::string what) { notes_.push_back({at, std::move(what)}); }

private:
    struct Note {
        SimTime at;
        std::string what;
    };
    std::vector<Note> notes_;
    std::string module_;
    Board& board_;
    uint32_t baud_;
    uint64_t led_seen_[2] = {};
    uint64_t serial_seen_ = 0;
};

// The frames on one air, each with its fate at every other radio, once that
// fate is settled (or at once with `final`).
class AirEvents {
public:
    explicit AirEvents(const Medium& medium) : medium_(medium) {}
    // Returns the earliest time an event may still be added at.
    SimTime collect(Timeline& timeline, bool final);
    // Id of the first frame not yet shown: the air may let go of those before.
    uint64_t first_unseen_id() const { return seen_ + 1; }

private:
    void add(Timeline& timeline, const Medium::Record& record);
    const Medium& medium_;
    uint64_t seen_ = 0;  // entries of the air's records
};

// A summary's line for one of a module's radio warnings, in every command
// that runs firmware.
std::string radio_warning_line(std::string_view module, std::string_view warning);

// Why a run ends whose core sits in a loop nothing can leave (a branch to
// itself: the weak default handlers, `b .`), or nothing while it runs.
std::optional<std::string> stuck_core(const Cpu& cpu);

}  // namespace hc32sim::front
