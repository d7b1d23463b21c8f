// Replayed loop iterations leave the core exactly where executing them
// would: the same registers, RAM, cycles and time, wherever a run stops.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include <fmt/core.h>

#include "core_fixture.hpp"
#include "hc32sim/radio_module.hpp"

namespace hc32sim::test {
namespace {

constexpr uint32_t kHz = 22'120'000;

// What a run leaves behind.
struct State {
    std::array<uint32_t, 16> regs{};
    std::vector<uint8_t> ram;
    uint64_t cycles = 0;
    SimTime now = 0;
    bool operator==(const State&) const = default;
};

State state_of(Core& c) {
    State s;
    for (unsigned r = 0; r < 16; ++r) s.regs[r] = c.cpu.reg(r);
    s.ram.resize(kRamSize);
    c.cpu.read_memory(kRamBase, s.ram.data(), s.ram.size());
    s.cycles = c.clock.cycles();
    s.now = c.scheduler.now();
    return s;
}

// A core about to call `fn(arg)`, returning to the trampoline.
std::unique_ptr<Core> core_calling(const char* fn, uint32_t arg, bool replay, SimTime ready_at) {
    auto c = std::make_unique<Core>(kHz);
    c->cpu.set_loop_replay(replay);
    c->cpu.write_u32(c->cpu.address_of("g_sc_core_clock"), kHz);
    c->status.ready_at = ready_at;
    c->cpu.set_reg(0, arg);
    c->cpu.set_reg(14, kTrampoline | 1);
    c->cpu.set_reg(15, c->cpu.address_of(fn));
    return c;
}

struct Case {
    const char* fn;
    uint32_t arg;
    SimTime ready_at;
    bool replays;  // whether iterations can be replayed at all
};

const Case kCases[] = {
    {"sc_idle_until_ready", 1000, 37'300 * kMicrosecond, true},  // a counter compared with a constant
    {"sc_idle_until_ready", 6, 52'100 * kMicrosecond, true},     // the compare comes out the other way now and then
    {"sc_idle_until_ready", 0, 20'050 * kMicrosecond, true},     // it does so every round
    {"sc_ring_until_ready", 0, 30'000 * kMicrosecond, false},    // the round picks the address it stores to
};

TEST(LoopReplay, AnIdleLoopEndsExactlyAsWhenExecuted) {
    for (const Case& k : kCases) {
        auto off = core_calling(k.fn, k.arg, false, k.ready_at);
        auto on = core_calling(k.fn, k.arg, true, k.ready_at);
        EXPECT_EQ(off->cpu.run({kSecond}), CpuStop::Returned) << k.fn;
        EXPECT_EQ(on->cpu.run({kSecond}), CpuStop::Returned) << k.fn;
        EXPECT_TRUE(state_of(*off) == state_of(*on)) << k.fn << "(" << k.arg << ")";
        EXPECT_EQ(off->cpu.reg(0), on->cpu.reg(0));
        EXPECT_GE(on->scheduler.now(), k.ready_at);
        EXPECT_EQ(off->cpu.replayed_iterations(), 0u);
        if (k.replays) {
            EXPECT_GT(on->cpu.replayed_iterations(), k.ready_at / kMillisecond / 2) << k.fn << "(" << k.arg << ")";
        } else {
            EXPECT_EQ(on->cpu.replayed_iterations(), 0u) << k.fn;
        }
        EXPECT_TRUE(on->diagnostics.faults.empty()) << on->first_fault();
    }
}

TEST(LoopReplay, RunsInSlicesStopAndGoOnAsExecuting) {
    // Slices shorter and longer than an iteration, so that runs stop inside
    // the waits, between blocks and at the head.
    for (SimTime slice : {370 * kMicrosecond, 900 * kMicrosecond, 1'730 * kMicrosecond, 5'003 * kMicrosecond}) {
        auto off = core_calling("sc_idle_until_ready", 6, false, 41'700 * kMicrosecond);
        auto on = core_calling("sc_idle_until_ready", 6, true, 41'700 * kMicrosecond);
        CpuStop s_off = CpuStop::TimeReached, s_on = CpuStop::TimeReached;
        int slices = 0;
        while (s_off == CpuStop::TimeReached && slices < 1000) {
            SimTime until = off->scheduler.now() + slice;
            s_off = off->cpu.run({until});
            s_on = on->cpu.run({until});
            ASSERT_EQ(s_off, s_on) << "slice " << slice << " #" << slices;
            ASSERT_TRUE(state_of(*off) == state_of(*on)) << "slice " << slice << " #" << slices;
            ++slices;
        }
        EXPECT_EQ(s_off, CpuStop::Returned);
        EXPECT_GT(on->cpu.replayed_iterations(), 10u) << "slice " << slice;
    }
}

TEST(LoopReplay, ABudgetStopsTheReplayWhereItStopsExecution) {
    for (uint64_t budget : {30'000u, 222'222u, 1'000'003u}) {
        auto off = core_calling("sc_idle_until_ready", 1000, false, kSecond);
        auto on = core_calling("sc_idle_until_ready", 1000, true, kSecond);
        EXPECT_EQ(off->cpu.run({kNever, budget}), CpuStop::BudgetExhausted);
        EXPECT_EQ(on->cpu.run({kNever, budget}), CpuStop::BudgetExhausted);
        EXPECT_TRUE(state_of(*off) == state_of(*on)) << "budget " << budget;
    }
}

TEST(LoopReplay, ChangesMadeBetweenRunsAreTakenUp) {
    // The host changes a register and the RAM between two runs:
    // whatever the replay had learnt or paused on must not outlive it.
    auto off = core_calling("sc_idle_until_ready", 1000, false, 60 * kMillisecond);
    auto on = core_calling("sc_idle_until_ready", 1000, true, 60 * kMillisecond);
    for (Core* c : {off.get(), on.get()}) {
        EXPECT_EQ(c->cpu.run({20'450 * kMicrosecond}), CpuStop::TimeReached);
        // R0 holds the end of a wait or a value on its way to one: a wait ends sooner.
        c->cpu.set_reg(0, 0x00FF0000);
        EXPECT_EQ(c->cpu.run({30 * kMillisecond}), CpuStop::TimeReached);
        c->cpu.write_u32(c->cpu.address_of("g_sc_core_clock"), kHz / 2);  // shorter waits from now on
        EXPECT_EQ(c->cpu.run({kSecond}), CpuStop::Returned);
    }
    EXPECT_TRUE(state_of(*off) == state_of(*on));
    EXPECT_GT(on->cpu.replayed_iterations(), 10u);
}

TEST(LoopReplay, TheShippedImagesStopEveryWindowAsExecutingLeavesThem) {
    // Windows of many lengths end inside waits, inside blocks and at heads,
    // through start-up and the idle loops.
    for (const char* image : {"radio_rx_26m", "radio_tx_26m", "radio_txtest_30m"}) {
        for (SimTime window : {10 * kMicrosecond, 37 * kMicrosecond, 900 * kMicrosecond, 5'003 * kMicrosecond}) {
            RadioModule replayed("a", 26'000'000), executed("b", 26'000'000);
            executed.module().cpu().set_loop_replay(false);
            for (RadioModule* m : {&replayed, &executed})
                m->module().load_elf(std::string(HC32_FW_DIR) + "/" + image + ".elf");
            Cpu& a = replayed.module().cpu();
            Cpu& b = executed.module().cpu();
            for (SimTime t = window; t < 4 * kSecond; t += window) {
                ASSERT_EQ(replayed.run_until(t), "");
                ASSERT_EQ(executed.run_until(t), "");
                ASSERT_EQ(replayed.module().clock().cycles(), executed.module().clock().cycles())
                    << image << ", windows of " << window << " ps, at " << t;
                for (unsigned r = 0; r < 16; ++r) ASSERT_EQ(a.reg(r), b.reg(r)) << image << " r" << r << " at " << t;
            }
            std::vector<uint8_t> ram_a(kRamSize), ram_b(kRamSize);
            a.read_memory(kRamBase, ram_a.data(), kRamSize);
            b.read_memory(kRamBase, ram_b.data(), kRamSize);
            EXPECT_EQ(ram_a, ram_b) << image;
            EXPECT_GT(a.replayed_iterations(), 2000u) << image << ", windows of " << window << " ps";
        }
    }
}

TEST(LoopReplay, ADebuggerMissesNothingAndARecordedBusEveryAccess) {
    // Attached with nothing set, or with a breakpoint the loop never
    // reaches, a debugger misses nothing of a replay: the loop replays and
    // ends as executed. A breakpoint inside the loop, a watch or a
    // recording bus see every pass: the loop is executed.
    struct Case {
        const char* what;
        bool replays;
        void (*set)(Core&);
    };
    const Case cases[] = {
        {"debugger, nothing set", true, [](Core& c) { c.cpu.attach_debugger(true); }},
        {"breakpoint outside the loop", true,
         [](Core& c) {
             c.cpu.attach_debugger(true);
             c.cpu.set_breakpoint(c.cpu.address_of("sc_ring_until_ready"), true);
         }},
        {"breakpoint in the loop", false,
         [](Core& c) {
             c.cpu.attach_debugger(true);
             c.cpu.set_breakpoint(c.cpu.address_of("sc_delay_ms"), true);
         }},
        {"read watch", false,
         [](Core& c) {
             c.cpu.attach_debugger(true);
             c.cpu.set_watchpoint(c.cpu.address_of("g_sc_core_clock"), 4, WatchKind::Read, true);
         }},
        {"recording bus", false, [](Core& c) { c.bus.set_recording(true); }},
    };
    auto executed = core_calling("sc_idle_until_ready", 1000, false, 20 * kMillisecond);
    ASSERT_EQ(executed->cpu.run({kSecond}), CpuStop::Returned);
    for (const Case& k : cases) {
        auto c = core_calling("sc_idle_until_ready", 1000, true, 20 * kMillisecond);
        k.set(*c);
        CpuStop s;
        unsigned halts = 0;
        while ((s = c->cpu.run({kSecond})) == CpuStop::DebugHalt) ++halts;
        EXPECT_EQ(s, CpuStop::Returned) << k.what;
        EXPECT_EQ(halts > 0, !k.replays && c->cpu.debugger_attached()) << k.what << ": " << halts << " halts";
        if (k.replays) {
            EXPECT_GT(c->cpu.replayed_iterations(), 10u) << k.what;
            EXPECT_TRUE(state_of(*c) == state_of(*executed)) << k.what;
        } else {
            EXPECT_EQ(c->cpu.replayed_iterations(), 0u) << k.what;
        }
    }
}

TEST(LoopReplay, WhatOnePathSetsAgainStartsTheNextIterationAtItsValue) {
    // Two paths alternate by the parity of a down-counter, so a register
    // (sc_two_paths: r4) or a flag (sc_two_paths_flags: Z) changes at the
    // head; the path the replay learns works on it and then sets it to a
    // constant. Each function's result as the C below computes it.
    auto two_paths = [](uint32_t n) {
        uint32_t r4 = 0, sum = 0;
        for (;;) {
            sum += ++r4;
            if (--n == 0) return sum;
            if (n & 1) r4 = 7;
        }
    };
    auto two_paths_flags = [](uint32_t n) {
        uint32_t sum = 0;
        bool z = false;
        for (;;) {
            if (!z) sum += 3;
            sum += 1;
            if (--n == 0) return sum;
            z = (n & 1) || (n >> 1) == 0;
        }
    };
    struct Case {
        const char* fn;
        uint32_t (*model)(uint32_t);
        uint32_t n;
        uint64_t budget;
    };
    const Case cases[] = {
        {"sc_two_paths", two_paths, 3, UINT64_MAX},
        {"sc_two_paths", two_paths, 1001, UINT64_MAX},
        {"sc_two_paths", two_paths, 1000, UINT64_MAX},
        {"sc_two_paths", two_paths, 20'001, 60'007},  // the budget ends inside a replay
        {"sc_two_paths_flags", two_paths_flags, 3, UINT64_MAX},
        {"sc_two_paths_flags", two_paths_flags, 1001, UINT64_MAX},
        {"sc_two_paths_flags", two_paths_flags, 1000, UINT64_MAX},
        {"sc_two_paths_flags", two_paths_flags, 20'001, 60'007},
    };
    for (const Case& k : cases) {
        auto run = [&](bool replay) {
            Core core;
            core.cpu.set_loop_replay(replay);
            auto r = core.call(k.fn, {k.n}, k.budget);
            EXPECT_TRUE(core.diagnostics.faults.empty()) << core.first_fault();
            return std::tuple{r.stop, r.r0, core.clock.cycles(), core.cpu.replayed_iterations()};
        };
        const std::string what = fmt::format("{}({})", k.fn, k.n);
        auto [off_stop, off_r0, off_cycles, off_replayed] = run(false);
        auto [on_stop, on_r0, on_cycles, on_replayed] = run(true);
        EXPECT_EQ(on_stop, off_stop) << what;
        EXPECT_EQ(on_r0, off_r0) << what;
        EXPECT_EQ(on_cycles, off_cycles) << what;
        EXPECT_EQ(off_replayed, 0u) << what;
        if (k.budget == UINT64_MAX) {
            EXPECT_EQ(off_stop, CpuStop::Returned) << what;
            EXPECT_EQ(off_r0, k.model(k.n)) << what;
        } else {
            EXPECT_EQ(off_stop, CpuStop::BudgetExhausted) << what;
        }
        if (k.n > 100) {
            EXPECT_GT(on_replayed, 300u) << what;
        }
    }
}

TEST(LoopReplay, CodeForgottenByAnEventInsideAReplayLeavesTheRunAsExecuting) {
    // A flash operation that completes while a loop replays makes the core
    // forget code (and every program learnt) from within the replay: a
    // sector elsewhere, or the whole flash with the loop's own blocks.
    struct Case {
        SimTime at;
        uint32_t from, size;
    };
    const Case cases[] = {{1'337 * kMicrosecond, kFlashBase + 0x7000, 512},
                          {5'001 * kMicrosecond, kFlashBase + 0x7000, 512},
                          {2'003 * kMicrosecond, kFlashBase, kFlashSize}};
    for (const Case& k : cases) {
        auto run = [&](bool replay) {
            Core core;
            core.cpu.set_loop_replay(replay);
            uint64_t replayed_before = 0;
            core.scheduler.at(k.at, [&] {
                replayed_before = core.cpu.replayed_iterations();
                core.cpu.flash_changed(k.from, k.size);
            });
            auto r = core.call("sc_two_paths", {20'001});
            EXPECT_TRUE(core.diagnostics.faults.empty()) << core.first_fault();
            if (replay) {
                // Replaying when the event came, and learning the loop again after it.
                EXPECT_GT(replayed_before, 100u) << k.at;
                EXPECT_GT(core.cpu.replayed_iterations(), replayed_before + 100) << k.at;
            }
            return std::tuple{r.stop, r.r0, core.clock.cycles()};
        };
        EXPECT_EQ(run(true), run(false)) << k.at;
    }
}

TEST(LoopReplay, PeripheralNewsEndsTheReplayRightAfterTheLoadAsExecuting) {
    // sc_count_until_ready: STATUS turns READY at `ready`; the replay must
    // hand over right after the load that reads it, mid-block, and every
    // store of the count to DATA must reach the peripheral at its time.
    const SimTime readies[] = {SimTime(0), 9 * kMicrosecond, 137 * kMicrosecond, 1'234'567 * kNanosecond,
                               20 * kMillisecond};
    for (SimTime ready : readies) {
        for (uint64_t budget : {UINT64_MAX, uint64_t(33'331)}) {
            auto run = [&](bool replay) {
                Core core;
                core.cpu.set_loop_replay(replay);
                core.status.ready_at = ready;
                uint32_t data_at_event = 0;
                core.scheduler.at(137 * kMicrosecond + 3, [&] { data_at_event = core.status.peek(FakeStatus::DATA); });
                auto r = core.call("sc_count_until_ready", {FakeStatus::kBase}, budget);
                EXPECT_TRUE(core.diagnostics.faults.empty()) << core.first_fault();
                return std::tuple{r.stop,
                                  r.r0,
                                  core.clock.cycles(),
                                  core.scheduler.now(),
                                  data_at_event,
                                  core.status.peek(FakeStatus::DATA),
                                  core.cpu.replayed_iterations()};
            };
            auto off = run(false);
            auto on = run(true);
            const std::string what = fmt::format("ready {} ps, budget {}", ready, budget);
            EXPECT_EQ(std::get<0>(on), std::get<0>(off)) << what;
            EXPECT_EQ(std::get<1>(on), std::get<1>(off)) << what;
            EXPECT_EQ(std::get<2>(on), std::get<2>(off)) << what;
            EXPECT_EQ(std::get<3>(on), std::get<3>(off)) << what;
            EXPECT_EQ(std::get<4>(on), std::get<4>(off)) << what;
            EXPECT_EQ(std::get<5>(on), std::get<5>(off)) << what;
            EXPECT_EQ(std::get<6>(off), 0u) << what;
            if (budget == UINT64_MAX && ready >= kMillisecond) {
                EXPECT_EQ(std::get<0>(off), CpuStop::Returned) << what;
                EXPECT_GT(std::get<6>(on), std::get<1>(on) / 2) << what;
            }
        }
    }
}

TEST(LoopReplay, CarryAfterAShiftByARegisterDecidesTheBranchAsExecuted) {
    // C holds bit 0 of the counter through a shift of 0 (sc_carry_through_shift
    // with amount 0; sc_carry_through_movs: the encoding of `lsls r1, r1, #0`),
    // and `bcc` takes the two paths in turn; a shift of 1 or 32 sets C from
    // steady data: never, or always.
    struct Case {
        const char* fn;
        uint32_t amount;
        uint32_t (*count)(uint32_t n);
    };
    const Case cases[] = {
        {"sc_carry_through_shift", 0, [](uint32_t n) { return (n + 1) / 2; }},
        {"sc_carry_through_shift", 1, [](uint32_t) { return 0u; }},
        {"sc_carry_through_shift", 32, [](uint32_t n) { return n; }},
        {"sc_carry_through_movs", 0, [](uint32_t n) { return (n + 1) / 2; }},
    };
    for (const Case& k : cases) {
        for (uint32_t n : {2u, 999u, 1000u, 20'001u}) {
            auto run = [&](bool replay) {
                Core core;
                core.cpu.set_loop_replay(replay);
                auto r = core.call(k.fn, {n, k.amount});
                EXPECT_TRUE(core.diagnostics.faults.empty()) << core.first_fault();
                return std::tuple{r.stop, r.r0, core.clock.cycles()};
            };
            auto off = run(false);
            EXPECT_EQ(off, std::tuple(CpuStop::Returned, k.count(n), std::get<2>(off)))
                << k.fn << " " << k.amount << " " << n;
            EXPECT_EQ(run(true), off) << k.fn << " " << k.amount << " " << n;
        }
    }
}

TEST(LoopReplay, SteadyOperandsFromAShiftOrThePcAddUpAsExecuted) {
    // A shift by a register takes the amount's low byte (0 and 256 leave the
    // value, 32 and 33 clear it); the PC reads as its instruction + 4, also
    // at an address that is not word-aligned.
    auto shifts = [](uint32_t amount) {
        const uint32_t a = amount & 0xFF;
        return a < 32 ? (5u >> a) + (5u << a) : 0u;
    };
    struct Case {
        const char* fn;
        uint32_t amount;
    };
    const Case cases[] = {{"sc_sum_of_shifts", 0},   {"sc_sum_of_shifts", 1},  {"sc_sum_of_shifts", 31},
                          {"sc_sum_of_shifts", 32},  {"sc_sum_of_shifts", 33}, {"sc_sum_of_shifts", 256},
                          {"sc_sum_of_shifts", 257}, {"sc_sum_of_pc", 0}};
    for (const Case& k : cases) {
        for (uint32_t n : {2u, 1000u, 20'001u}) {
            auto run = [&](bool replay) {
                Core core;
                core.cpu.set_loop_replay(replay);
                auto r = core.call(k.fn, {n, k.amount});
                EXPECT_TRUE(core.diagnostics.faults.empty()) << core.first_fault();
                return std::tuple{r.stop, r.r0, core.clock.cycles(), core.cpu.replayed_iterations()};
            };
            const bool pc = std::string(k.fn) == "sc_sum_of_pc";
            const uint32_t fn = Core().cpu.address_of(k.fn) & ~1u;
            if (pc) {
                ASSERT_EQ(fn % 4, 0u) << "the mov must sit at a halfword-aligned address";
            }
            const uint32_t per = pc ? 3 * fn + 22 : shifts(k.amount);
            auto off = run(false);
            EXPECT_EQ(off, std::tuple(CpuStop::Returned, n * per, std::get<2>(off), uint64_t(0)))
                << k.fn << " " << k.amount << " " << n;
            auto on = run(true);
            EXPECT_EQ(std::tuple(std::get<0>(on), std::get<1>(on), std::get<2>(on)),
                      std::tuple(std::get<0>(off), std::get<1>(off), std::get<2>(off)))
                << k.fn << " " << k.amount << " " << n;
            if (n > 2) {
                EXPECT_GT(std::get<3>(on), 0u) << k.fn << " " << k.amount << " " << n;
            }
        }
    }
}

}  // namespace
}  // namespace hc32sim::test
