// Deterministic virtual time: picoseconds on one clock, an event scheduler,
// and the core clock that turns executed cycles into time.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace hc32sim {

// Emulated time in picoseconds since power-on. 2^64 ps is about 213 days.
using SimTime = uint64_t;

constexpr SimTime kPicosecond = 1;
constexpr SimTime kNanosecond = 1000;
constexpr SimTime kMicrosecond = 1000 * kNanosecond;
constexpr SimTime kMillisecond = 1000 * kMicrosecond;
constexpr SimTime kSecond = 1000 * kMillisecond;
constexpr SimTime kNever = std::numeric_limits<SimTime>::max();

// Time of `count` periods of a clock of `hz`, rounded down.
constexpr SimTime periods(uint64_t count, uint64_t hz) {
    return static_cast<SimTime>((static_cast<unsigned __int128>(count) * kSecond) / hz);
}

// Events ordered by time, then by the order in which they were scheduled, so
// that a run is the same every time. Actions may schedule further events.
class Scheduler {
public:
    using Action = std::function<void()>;
    using EventId = uint64_t;

    SimTime now() const { return now_; }

    EventId at(SimTime when, Action action);
    EventId after(SimTime delay, Action action) { return at(now_ + delay, std::move(action)); }
    void cancel(EventId id);

    // Time of the earliest pending event, kNever if there is none.
    SimTime next_event_time() const;

    // Moves time forward to `t` (never back), running every event due on the
    // way, each with now() set to its own time.
    void advance_to(SimTime t) {
        // Inline for the usual case, nothing due: the core moves time at
        // every block and at every peripheral access.
        if (!heap_.empty() && heap_.front().when <= t) run_due(t);
        if (t > now_) now_ = t;
    }

private:
    void run_due(SimTime t);
    // A binary min-heap in one vector: scheduling an event allocates nothing
    // once the vector has grown (a map would allocate a node per event).
    struct Event {
        SimTime when;
        EventId id;
        Action action;  // empty once cancelled
    };
    static bool later(const Event& a, const Event& b) { return a.when != b.when ? a.when > b.when : a.id > b.id; }
    void pop();
    void drop_cancelled();

    SimTime now_ = 0;
    EventId next_id_ = 1;
    std::vector<Event> heap_;  // never a cancelled event on top
};

// The core clock (HCLK) and the peripheral clock (PCLK) as the clock-control
// model sets them. Cycles are turned into time exactly: the remainder of each
// conversion is carried into the next, so no time is lost at odd frequencies.
class CoreClock {
public:
    explicit CoreClock(Scheduler& scheduler) : scheduler_(scheduler) {}

    uint32_t hclk_hz() const { return hclk_hz_; }
    uint32_t pclk_hz() const { return pclk_hz_; }
    void set_frequencies(uint32_t hclk_hz, uint32_t pclk_hz);

    // Core cycles executed since power-on.
    uint64_t cycles() const { return cycles_; }

    // Executes `n` core cycles: time moves on and due events run. Inline:
    // the core advances at every block and at every peripheral access.
    void advance(uint64_t n) {
        cycles_ += n;
        reached_ = scheduler_.now() + (n <= kMaxNarrowCycles ? narrow_time(n) : wide_time(n));
        scheduler_.advance_to(reached_);
    }

    // Time that `n` core cycles take at the current HCLK.
    SimTime cycle_time(uint64_t n) const { return periods(n, hclk_hz_); }
    // Whole core cycles that fit into `t` at the current HCLK.
    uint64_t cycles_in(SimTime t) const;

    // Time that advance(n) would move to, to the picosecond.
    SimTime time_after(uint64_t n) const;
    // Time at which the core clock reaches cycle `c` (now for a past one),
    // also right from an event that an advance runs on its way.
    SimTime time_of_cycle(uint64_t c) const;
    // Most cycles n for which time_after(n) is still before `t`; none if t
    // is not in the future.
    std::optional<uint64_t> cycles_before(SimTime t) const;

    Scheduler& scheduler() { return scheduler_; }

private:
    // n * 1 s + remainder (< hclk < 2^32) stays below 2^64 up to this n.
    static constexpr uint64_t kMaxNarrowCycles = (UINT64_MAX - UINT32_MAX) / kSecond;
    // Time of `n` more cycles with the carried remainder, which they update.
    SimTime narrow_time(uint64_t n) {
        // The usual block: 64-bit arithmetic is exact. The estimate is the
        // quotient or at most two less (the reciprocal is short by less than
        // one, the product therefore by less than 2^64).
        uint64_t total = n * kSecond + remainder_;
        SimTime dt = static_cast<uint64_t>((static_cast<unsigned __int128>(total) * hclk_reciprocal_) >> 64);
        remainder_ = total - dt * hclk_hz_;
        while (remainder_ >= hclk_hz_) {
            ++dt;
            remainder_ -= hclk_hz_;
        }
        return dt;
    }
    SimTime wide_time(uint64_t n);

    Scheduler& scheduler_;
    uint32_t hclk_hz_ = 4'000'000;
    uint32_t pclk_hz_ = 4'000'000;
    uint64_t cycles_ = 0;
    uint64_t remainder_ = 0;  // picosecond fractions times hclk, carried between advances
    SimTime reached_ = 0;     // time of cycles_, which an advance sets before it runs the due events
    // floor((2^64 - 1) / hclk): divides by HCLK with a multiplication, since
    // a division per executed block is a large share of the emulation time.
    uint64_t hclk_reciprocal_ = UINT64_MAX / 4'000'000;
};

}  // namespace hc32sim
