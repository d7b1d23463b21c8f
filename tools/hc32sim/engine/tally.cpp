/*
 * Follows a run through the logs of its boards and its medium, and counts what the summary and the
 * expectations need. take may be called again and again with a later horizon: cursors into each
 * log remember where it stopped, so an entry is counted once. A last call with `final` set closes
 * what is still open, after which outcomes judges the checks. Modules are known by their index
 * throughout, so the boards and the medium's ids must follow the order of scenario.modules.
 */
#include "engine/tally.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "front/timeline.hpp"
#include "hc32sim/serial_line.hpp"

namespace hc32sim::engine {

namespace {

// A frame that reached the receiver's packet handler, even damaged.
bool reached_packet_handler(Reception r) {
    return r == Reception::Delivered || r == Reception::Corrupted || r == Reception::Truncated ||
           r == Reception::Overflow;
}

// What the expectation counts lies before this. Without `before` that is
// the run's end, which `horizon` is at the final take; before it, only
// entries up to `horizon` (no later than the end) are taken, so the bound
// holds for them alike.
SimTime limit(const Expectation& e, SimTime horizon) { return e.before.value_or(horizon + 1); }

}  // namespace

// Keeps a sliding window over the output. Seeking "aab" in "aaab", the window goes a, aa, aaa, is
// cut to aa, then becomes aab and matches at the fourth byte. The first match stays; an empty text
// is never found.
void SerialSearch::add(uint8_t byte, SimTime end) {
    if (found_ || text_.empty()) {
        return;
    }
    tail_ += static_cast<char>(byte);
    if (tail_.size() == text_.size() && tail_ == text_) {
        found_ = end;
        return;
    }
    if (tail_.size() == text_.size()) {
        tail_.erase(0, 1);
    }
}

RunTally::RunTally(const Scenario& scenario, bool keep_lists, SerialOutWatch watch)
    : keep_lists_(keep_lists), watch_(std::move(watch)) {
    // Reads the member watch_ because the parameter has been moved from. Bursts keep all their
    // bytes for the lists, up to max_bytes for a watcher alone, and none when nobody looks at
    // them.
    const size_t burst_bytes = keep_lists ? SIZE_MAX : watch_.each ? watch_.max_bytes : 0;
    for (size_t i = 0; i < scenario.modules.size(); i++) {
        modules_.emplace_back(front::SerialBurstBuilder(SerialEndpoint::kDefaultBaud, burst_bytes));
    }
    for (const Expectation& e : scenario.expect) {
        const auto named = std::find_if(scenario.modules.begin(), scenario.modules.end(),
                                        [&e](const ModuleSetup& s) { return s.name == e.module; });
        Check c{e, static_cast<size_t>(named - scenario.modules.begin()), 0, std::nullopt};
        // Whether `search` is set is how take and outcomes tell a text check from a counting one.
        if (e.measure == Measure::SerialContains) {
            c.search.emplace(e.text);
        }
        checks_.push_back(std::move(c));
    }
}

void RunTally::take(const std::vector<Board*>& boards, const Medium& air, SimTime horizon, bool final) {
    const SimTime frame_time = bit_times(kFrameBits, SerialEndpoint::kDefaultBaud);
    for (size_t i = 0; i < boards.size(); i++) {
        ModuleState& m = modules_[i];
        const Led* leds[] = {&boards[i]->led1(), &boards[i]->led2()};
        const Measure toggles[] = {Measure::Led1TogglesAtLeast, Measure::Led2TogglesAtLeast};
        for (size_t l = 0; l < 2; l++) {
            const Backlog<Led::Change>& changes = leds[l]->changes();
            // The cursor stays on an entry past the horizon, so the next take starts with it.
            for (; m.led_next[l] < changes.end(); m.led_next[l]++) {
                const Led::Change& c = changes[m.led_next[l]];
                if (c.time > horizon) {
                    break;  // after the end, or not yet known to be before it
                }
                m.led_toggles[l]++;
                if (keep_lists_) {
                    m.leds[l].push_back(c);
                }
                for (Check& check : checks_) {
                    // Adds 0 or 1. The bound is strict: with `before` at 5 s, a toggle at exactly
                    // 5 s does not count.
                    check.counted += check.module == i && check.expectation.measure == toggles[l] &&
                                     c.time < limit(check.expectation, horizon);
                }
            }
            if (final) {
                m.led_next[l] = changes.end();  // later than the end: never shown in the facts
            }
        }
        const Backlog<SerialEndpoint::Frame>& serial = boards[i]->serial().frame_log();
        for (; m.serial_next < serial.end(); m.serial_next++) {
            const SerialEndpoint::Frame& f = serial[m.serial_next];
            m.serial_out_bytes++;
            for (Check& check : checks_) {
                if (check.module == i && check.search) {
                    // A byte counts as sent when its frame ends, hence the added frame time. The
                    // horizon is not tested here; outcomes compares the time of the match with the
                    // limit.
                    check.search->add(f.byte, f.start + frame_time);
                }
            }
            if (std::optional<front::SerialBurst> done = m.bursts.add(f)) {
                burst_done(i, std::move(*done));
            }
        }
        if (final) {
            if (std::optional<front::SerialBurst> last = m.bursts.finish()) {
                burst_done(i, std::move(*last));
            }
        }
    }
    const Backlog<Medium::Record>& records = air.records();
    for (; frame_next_ < records.end(); frame_next_++) {
        const Medium::Record& r = records[frame_next_];
        // An unsettled frame also holds back those recorded after it, which keeps the list in
        // record order. The final take accepts the rest as they stand.
        if (!final && !(r.final() && r.frame.end <= horizon)) {
            break;  // its fate may still change
        }
        take_frame(r, horizon);
    }
}

void RunTally::take_frame(const Medium::Record& r, SimTime horizon) {
    const int sender = r.frame.sender;
    modules_.at(static_cast<size_t>(sender)).frames_sent++;
    for (const auto& [id, reception] : r.receptions) {
        Module& m = modules_.at(static_cast<size_t>(id));
        m.frames_delivered += reached_packet_handler(reception);
        m.frames_collided += reception == Reception::Collided;
        m.frames_lost += reception == Reception::Lost;
    }
    for (Check& check : checks_) {
        // A sent frame is judged by its start and a received one by its end. One on air from 4.9 s
        // to 5.1 s with `before` at 5 s counts as sent but not as received.
        const SimTime before = limit(check.expectation, horizon);
        const int module = static_cast<int>(check.module);
        if (check.expectation.measure == Measure::FramesSentAtLeast) {
            check.counted += sender == module && r.frame.start < before;
        } else if (check.expectation.measure == Measure::FramesReceivedAtLeast) {
            for (const auto& [id, reception] : r.receptions) {
                check.counted += id == module && reached_packet_handler(reception) && r.frame.end < before;
            }
        }
    }
    if (keep_lists_) {
        frames_.push_back(r);
    }
}

void RunTally::burst_done(size_t module, front::SerialBurst burst) {
    ModuleState& m = modules_[module];
    m.serial_out_bursts++;
    // The watcher must see the burst first, as keeping it moves its contents away.
    if (watch_.each) {
        watch_.each(module, burst);
    }
    if (keep_lists_) {
        m.serial_out.push_back(std::move(burst));
    }
}

// Results come in the order of scenario.expect. `end` should be the horizon of the final take, so
// that checks without `before` get the same limit here as there.
std::vector<RunTally::Outcome> RunTally::outcomes(SimTime end) const {
    std::vector<Outcome> out;
    for (const Check& check : checks_) {
        if (!check.search) {
            out.push_back({check.counted >= check.expectation.count, fmt::format("counted {}", check.counted)});
        } else if (const std::optional<SimTime> seen = check.search->found()) {
            // A text completed too late fails but still reports when it was complete.
            out.push_back({*seen < limit(check.expectation, end), "complete at " + front::timestamp(*seen)});
        } else {
            out.push_back({false, "not in its serial output"});
        }
    }
    return out;
}

}  // namespace hc32sim::engine
