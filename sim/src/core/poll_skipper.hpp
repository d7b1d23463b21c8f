// Passes polling loops ahead in time instead of executing them, with
// exactly the cycles, exit time and registers that executing would give.
//
// Three shapes, recognised when their blocks were translated:
//   - a pure poll of one peripheral register, branching back to itself
//     (and a branch to itself, which spins until the run's limit);
//   - such a poll in a block of its own behind a down-counter block that
//     bounds it (CounterHead);
//   - a counter-bounded loop through several blocks, calls included: one
//     iteration is watched while it runs, and if it changed nothing but the
//     counter and made one read, of a register promised stable, the
//     following iterations are alike and are skipped.
// A skip needs the register's promise (Peripheral::poll_hint) and stops
// short of the next event, the run's limits and the end of the promise.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/translator.hpp"
#include "hc32sim/bus.hpp"
#include "hc32sim/time.hpp"

namespace hc32sim {
class Cpu;
}

namespace hc32sim::core {

// The limits of the run in progress, which no skip may cross.
struct RunBounds {
    SimTime until;
    uint64_t cycle_limit;
};

// The registers a skip reads and leaves: the core's own, or a copy that a
// replayed loop iteration holds (core/loop_replay.hpp).
class SkipRegs {
public:
    virtual uint32_t get(unsigned r) const = 0;
    virtual void set(unsigned r, uint32_t value) = 0;

protected:
    ~SkipRegs() = default;
};

class PollSkipper {
public:
    // `cpu` for its registers, `ram` its RAM (compared by the watch).
    PollSkipper(Cpu& cpu, CoreClock& clock, Bus& bus, std::span<const uint8_t> ram);

    void set_enabled(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }
    // Cycles passed by skipping instead of executing.
    uint64_t skipped_cycles() const { return skipped_cycles_; }

    // Block `b` is about to run after `last` (nullptr: nothing known ran
    // before it); `taken`: entered by the conditional branch ending `last`.
    // May advance the clock and set registers as skipped iterations would.
    void before_block(const Block& b, const Block* last, bool taken, const RunBounds& bounds) {
        // A recording bus must see every access the firmware makes.
        if (!enabled_ || !last || bus_.recording()) return;
        if (b.parks || (taken && (b.poll || b.counter))) consider(b, *last, taken, bounds);
    }
    // Block `b` runs, charged `cost` cycles.
    void ran(const Block& b, uint64_t cost) {
        if (watch_.active) follow(b, cost);
    }
    // The core's peripheral accesses, as the watched iteration makes them.
    void saw_read(uint32_t address, unsigned width, uint32_t value) {
        if (watch_.active && watch_.reads++ == 0) {
            watch_.read_address = address;
            watch_.read_width = width;
            watch_.read_value = value;
        }
    }
    void saw_write() { watch_.wrote = true; }
    // Code, registers or memory may have changed outside the run: what the
    // watch saw no longer holds.
    void forget() { watch_.active = false; }

    // What before_block would skip at `b` entered from `last`, on `regs`,
    // without doing it: the cycles (0: none), `regs` left as the skip
    // leaves them. Nothing for a loop the watch follows, whose skip depends
    // on what the watch saw.
    std::optional<uint64_t> plan(const Block& b, const Block& last, bool taken, const RunBounds& bounds,
                                 SkipRegs& regs) const;
    // Whether before_block considers a skip at `b`.
    bool considers(const Block& b, const Block* last, bool taken) const {
        return enabled_ && last && !bus_.recording() && (b.parks || (taken && (b.poll || b.counter)));
    }
    // Passes `cycles` skipped as planned.
    void skip(uint64_t cycles);

private:
    void consider(const Block& b, const Block& last, bool taken, const RunBounds& bounds);
    void follow(const Block& b, uint64_t cost);
    uint64_t plan_skip(const Block& head, const Block* body, const RunBounds& bounds, SkipRegs& regs) const;
    void watch_loop(const Block& head, const RunBounds& bounds);
    uint64_t iterations_within_limits(uint64_t c, uint64_t first, SimTime read_limit, const RunBounds& bounds) const;

    Cpu& cpu_;
    CoreClock& clock_;
    Bus& bus_;
    std::span<const uint8_t> ram_;
    bool enabled_ = true;
    uint64_t skipped_cycles_ = 0;

    // One iteration of a counter-bounded loop through several blocks,
    // watched while it runs.
    struct Watch {
        bool active = false;
        const Block* head = nullptr;
        uint32_t regs[15] = {};          // R0..R14 at the head
        std::vector<uint8_t> ram;        // RAM at the head
        std::vector<const Block*> path;  // blocks run since, the head first
        uint64_t cycles = 0;             // charged for them
        uint64_t last_charge = 0;
        uint64_t skipped = 0;  // skipped_cycles_ at the head
        unsigned reads = 0;
        bool wrote = false;
        uint32_t read_address = 0;
        unsigned read_width = 0;
        uint32_t read_value = 0;
    };
    Watch watch_;
};

}  // namespace hc32sim::core
