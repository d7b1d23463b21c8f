// What the facts of a run take from the records that grow with emulated time
// (the LED changes, the serial output, the frames on the air), taken as they
// grow: running totals for the summary and the expectations, the full lists
// only when asked for (the JSON and the report show them). What has been
// taken the boards and the air may let go, so a run's memory does not grow
// with its length.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/scenario.hpp"
#include "front/events.hpp"
#include "hc32sim/board.hpp"
#include "hc32sim/medium.hpp"

namespace hc32sim::engine {

// serial_contains on output seen byte by byte: only the last text size - 1
// bytes are kept, and the first time the text is complete is noted.
class SerialSearch {
public:
    explicit SerialSearch(std::string text) : text_(std::move(text)) {}
    // The next byte of output, its frame ending at `end`.
    void add(uint8_t byte, SimTime end);
    // When the text's first occurrence was complete; none before it is.
    std::optional<SimTime> found() const { return found_; }

private:
    std::string text_;
    std::string tail_;
    std::optional<SimTime> found_;
};

// Sees each serial output burst of every module once it is complete, for a
// command that matches output against input as the run goes.
struct SerialOutWatch {
    std::function<void(size_t module, const front::SerialBurst& burst)> each;
    // A burst's bytes past this are left out, unless the facts keep every burst.
    size_t max_bytes = 0;
};

class RunTally {
public:
    struct Module {
        unsigned frames_sent = 0;
        unsigned frames_delivered = 0;  // reached its packet handler
        unsigned frames_collided = 0;
        unsigned frames_lost = 0;
        size_t serial_out_bytes = 0;
        size_t serial_out_bursts = 0;
        size_t led_toggles[2] = {};
        // With keep_lists only.
        std::vector<Led::Change> leds[2];
        std::vector<front::SerialBurst> serial_out;
    };

    // `keep_lists`: every LED change, serial burst and frame is kept for the facts.
    RunTally(const Scenario& scenario, bool keep_lists, SerialOutWatch watch = {});

    // Takes what the boards (one per module, in scenario order) and the air
    // hold: LED changes up to `horizon`, no later than the run's end, every
    // serial frame, and the frames whose fate is final. With `final`,
    // `horizon` is the run's end and everything left is taken as it stands.
    void take(const std::vector<Board*>& boards, const Medium& air, SimTime horizon, bool final);

    // The first entry not yet taken: the records may let go of those before.
    uint64_t led_taken(size_t module, size_t led) const { return modules_[module].led_next[led]; }
    uint64_t serial_taken(size_t module) const { return modules_[module].serial_next; }
    uint64_t first_untaken_frame_id() const { return frame_next_ + 1; }

    const Module& module(size_t index) const { return modules_[index]; }
    // Every frame, with keep_lists only.
    const std::vector<Medium::Record>& frames() const { return frames_; }
    // The outcome of each expectation of the scenario, in order, once the run has ended at `end`.
    struct Outcome {
        bool passed;
        std::string detail;
    };
    std::vector<Outcome> outcomes(SimTime end) const;

private:
    struct Check {
        Expectation expectation;
        size_t module;
        uint64_t counted = 0;
        std::optional<SerialSearch> search;
    };
    struct ModuleState : Module {
        uint64_t led_next[2] = {};
        uint64_t serial_next = 0;
        front::SerialBurstBuilder bursts;
        explicit ModuleState(front::SerialBurstBuilder b) : bursts(std::move(b)) {}
    };
    void take_frame(const Medium::Record& record, SimTime horizon);
    void burst_done(size_t module, front::SerialBurst burst);

    bool keep_lists_;
    SerialOutWatch watch_;
    std::vector<ModuleState> modules_;
    std::vector<Check> checks_;
    uint64_t frame_next_ = 0;  // entry of the air's records
    std::vector<Medium::Record> frames_;
};

}  // namespace hc32sim::engine
