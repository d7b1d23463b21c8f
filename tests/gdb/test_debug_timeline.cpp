// A debugging session never changes what the firmware sees: each case drives
// the core's debugger interface as GDB does (breakpoints resumed by removing
// them, stepping one instruction and putting them back; watches; stepi over
// many instructions, through poll loops and exception entries), detaches and
// lets the run go on to its end in time windows, as the front ends run it.
// Cycles, registers, RAM and the LED timelines must then be those of the run
// without a debugger, in the same windows and in one piece.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hc32sim/chip_map.hpp"
#include "hc32sim/chip_map.hpp"
#include "hc32sim/radio_module.hpp"

namespace {

using namespace hc32sim;

std::string fw(const std::string& name) { return std::string(HC32_FW_DIR) + "/" + name; }

// What a run leaves that the firmware or an observer could tell apart.
struct Seen {
    uint64_t cycles = 0;
    std::vector<uint32_t> regs;
    std::vector<uint8_t> ram;
    std::vector<Led::Change> led1, led2;
};

class Session {
public:
    explicit Session(const std::string& image) : node_("dut", 26'000'000) {
        node_.radio().set_log_length(64);  // nothing here reads the radio's history
        m().load_elf(fw(image));
    }
    Module& m() { return node_.module(); }
    Cpu& cpu() { return m().cpu(); }
    uint32_t at(const std::string& symbol) { return cpu().address_of(symbol); }

    // Runs on to `t` (a debugger's halt ends it earlier).
    CpuStop run_to(SimTime t) {
        RunResult r = m().run_until(t);
        EXPECT_TRUE(r.ok()) << r.message;
        return r.stop;
    }
    // The breakpoint at `address` halts the core `hits` times, each resumed
    // as GDB resumes from one. False if the run reached `limit` first.
    bool break_at(uint32_t address, unsigned hits, SimTime limit) {
        EXPECT_TRUE(cpu().set_breakpoint(address, true));
        bool met = true;
        for (unsigned i = 0; i < hits && met; ++i) {
            met = run_to(limit) == CpuStop::DebugHalt;
            if (!met) break;
            EXPECT_EQ(cpu().debug_halt().kind, DebugHalt::Kind::Breakpoint);
            EXPECT_EQ(cpu().pc(), address);
            EXPECT_TRUE(cpu().set_breakpoint(address, false));
            EXPECT_EQ(cpu().step(), CpuStop::DebugHalt);
            EXPECT_TRUE(cpu().set_breakpoint(address, true));
        }
        EXPECT_TRUE(cpu().set_breakpoint(address, false));
        return met;
    }
    // The watch halts the core `hits` times; each time GDB steps past the access.
    bool watch(uint32_t address, WatchKind kind, unsigned hits, SimTime limit) {
        EXPECT_TRUE(cpu().set_watchpoint(address, 4, kind, true));
        bool met = true;
        for (unsigned i = 0; i < hits && met; ++i) {
            met = run_to(limit) == CpuStop::DebugHalt;
            if (!met) break;
            EXPECT_EQ(cpu().debug_halt().kind, DebugHalt::Kind::Watchpoint);
            EXPECT_TRUE(cpu().set_watchpoint(address, 4, kind, false));
            EXPECT_EQ(cpu().step(), CpuStop::DebugHalt);
            EXPECT_TRUE(cpu().set_watchpoint(address, 4, kind, true));
        }
        EXPECT_TRUE(cpu().set_watchpoint(address, 4, kind, false));
        return met;
    }
    void stepi(unsigned count) {
        for (unsigned i = 0; i < count; ++i) ASSERT_EQ(cpu().step(), CpuStop::DebugHalt) << "step " << i;
    }

    // Goes on to `until` in windows of `window` (0: in one piece).
    Seen finish(SimTime until, SimTime window) {
        while (m().now() < until) {
            const SimTime to = window ? std::min(until, m().now() + window) : until;
            if (run_to(to) != CpuStop::TimeReached) break;
        }
        Seen s;
        s.cycles = m().clock().cycles();
        for (unsigned r = 0; r < 16; ++r) s.regs.push_back(cpu().reg(r));
        s.ram.resize(kRamSize);
        cpu().read_memory(kRamBase, s.ram.data(), kRamSize);
        s.led1 = m().board().led1().timeline();
        s.led2 = m().board().led2().timeline();
        return s;
    }

private:
    RadioModule node_;
};

void expect_same(const Seen& debugged, const Seen& plain) {
    EXPECT_EQ(debugged.cycles, plain.cycles);
    EXPECT_EQ(debugged.regs, plain.regs);
    EXPECT_TRUE(debugged.ram == plain.ram) << "RAM differs";
    EXPECT_EQ(debugged.led1, plain.led1);
    EXPECT_EQ(debugged.led2, plain.led2);
}

struct DebuggingCase {
    const char* what;
    const char* image;
    SimTime until;
    SimTime window;
    std::function<void(Session&)> debug;  // with the debugger attached, from reset
};

TEST(DebugTimeline, EveryDebuggingActionLeavesTheRunAsWithoutADebugger) {
    constexpr SimTime ms = kMillisecond;
    const std::string spi = "drv_spi_read_write_byte";
    // The SPIF wait of the byte exchange: its counter head, and its status read.
    auto spi_loop = [](Session& s, uint32_t offset, unsigned hits) {
        EXPECT_TRUE(s.break_at(s.at("drv_spi_read_write_byte") + offset, hits, 1000 * ms));
    };
    const DebuggingCase cases[] = {
        {"breakpoint at the byte exchange, hit again and again", "radio_tx_26m.elf", 2200 * ms, 100 * ms,
         [&](Session& s) { EXPECT_TRUE(s.break_at(s.at(spi), 8, 1000 * ms)); }},
        {"breakpoint on the SPIF wait's counter head", "radio_tx_26m.elf", 2200 * ms, 100 * ms,
         [&](Session& s) { spi_loop(s, 0x8, 6); }},
        {"breakpoint on the SPIF wait's status read", "radio_tx_26m.elf", 2200 * ms, 100 * ms,
         [&](Session& s) { spi_loop(s, 0xe, 6); }},
        {"breakpoint in the CTS wait", "radio_tx_26m.elf", 2200 * ms, 100 * ms,
         [&](Session& s) { EXPECT_TRUE(s.break_at(s.at("_ZN6si446x8cts_pollEv"), 4, 1000 * ms)); }},
        {"breakpoint in the millisecond delay's poll", "radio_tx_26m.elf", 1200 * ms, 50 * ms,
         [&](Session& s) { EXPECT_TRUE(s.break_at(s.at("delay1ms") + 0x22, 5, 1000 * ms)); }},
        {"stepi through a byte exchange and its poll loop", "radio_tx_26m.elf", 1200 * ms, 50 * ms,
         [&](Session& s) {
             EXPECT_TRUE(s.break_at(s.at(spi), 3, 1000 * ms));
             s.stepi(200);
         }},
        {"stepi through the millisecond delay", "radio_tx_26m.elf", 1200 * ms, 50 * ms,
         [&](Session& s) {
             EXPECT_TRUE(s.break_at(s.at("delay1ms"), 1, 1000 * ms));
             s.stepi(400);
         }},
        {"watch on the LED port register", "radio_tx_26m.elf", 2200 * ms, 100 * ms,
         [&](Session& s) {
             const uint32_t port3_out = chip::kGpioBase + chip::gpio::port_block(3) + chip::gpio::OUT;
             EXPECT_TRUE(s.watch(port3_out, WatchKind::Write, 3, 2000 * ms));
         }},
        {"stepi from reset", "radio_tx_26m.elf", 600 * ms, 10 * ms, [&](Session& s) { s.stepi(3000); }},
        {"breakpoint in a SysTick handler", "tests/interrupts/irq_blinky.elf", 1050 * ms, 7 * ms,
         [&](Session& s) { EXPECT_TRUE(s.break_at(s.at("systick_handler"), 4, 1000 * ms)); }},
        {"stepi into and out of SysTick handlers", "tests/interrupts/irq_blinky.elf", 1050 * ms, 7 * ms,
         [&](Session& s) {
             EXPECT_TRUE(s.break_at(s.at("systick_handler"), 1, 1000 * ms));
             s.stepi(40);
             EXPECT_TRUE(s.break_at(s.at("systick_handler"), 1, 1000 * ms));
             s.stepi(40);
         }},
        {"stepi past the first ticks of a straight block", "tests/interrupts/irq_preempt_point.elf", 3 * ms,
         100 * kMicrosecond,
         [&](Session& s) {
             s.m().run_until(200 * kMicrosecond);  // a block translated by a run, then stepped
             s.stepi(40);
         }},
        {"stepi from reset into the first ticks", "tests/interrupts/irq_preempt_point.elf", 3 * ms, 100 * kMicrosecond,
         [&](Session& s) { s.stepi(4000); }},
        {"breakpoint in the straight block, under ticks", "tests/interrupts/irq_preempt_point.elf", 3 * ms,
         100 * kMicrosecond, [&](Session& s) { EXPECT_TRUE(s.break_at(s.at("straight_block") + 20, 8, 3 * ms)); }},
        {"breakpoint in the tick handler", "tests/interrupts/irq_preempt_point.elf", 3 * ms, 100 * kMicrosecond,
         [&](Session& s) { EXPECT_TRUE(s.break_at(s.at("note_tick"), 5, 3 * ms)); }},
    };
    for (const DebuggingCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Seen whole = Session(c.image).finish(c.until, 0);
        const Seen windows = Session(c.image).finish(c.until, c.window);
        expect_same(windows, whole);
        Session debugged(c.image);
        debugged.cpu().attach_debugger(true);
        c.debug(debugged);
        debugged.cpu().attach_debugger(false);
        expect_same(debugged.finish(c.until, c.window), whole);
    }
}

}  // namespace
