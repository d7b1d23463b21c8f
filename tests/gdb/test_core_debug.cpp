// The core's debugger interface on real images: breakpoints and watchpoints
// halt before the instruction or access, single steps run one instruction,
// and no halt changes the cycles, LED changes or state a run ends with.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "hc32sim/chip_map.hpp"
#include "hc32sim/module.hpp"

namespace {

using namespace hc32sim;

std::string fw(const std::string& name) { return std::string(HC32_FW_DIR) + "/" + name; }

// sim_core's main: stores 0x600DF00D, then `for (;;) g_sc_ticks++` from 8
// bytes in: ldr r3,[r2]; adds; str r3,[r2]; b back to the ldr.
uint32_t main_loop(unsigned insn) {
    return (ElfImage::load(fw("tests/sim_core.elf")).symbol("main")->address & ~1u) + 8 + 2 * insn;
}
const uint32_t kLoopLoad = main_loop(0), kLoopAdd = main_loop(1), kLoopStore = main_loop(2), kLoopBranch = main_loop(3);
// GPIO port 3 output register, LED 1 on P35 and LED 2 on P36.
constexpr uint32_t kPort3Out = chip::kGpioBase + chip::gpio::port_block(3) + chip::gpio::OUT;

struct Outcome {
    uint64_t cycles;
    uint32_t regs[16];
    std::vector<Led::Change> led1, led2;
    unsigned halts = 0;
};

// Runs `image` under a debugger that resumes (or first single-steps) after
// every halt until the `meetings`-th arrival at `meeting_point` (a block
// start, where a halt comes before the block is charged), and up to
// `until` for the LED changes. Without `prepare` only the meeting point is set.
Outcome run(const std::string& image, uint32_t meeting_point, unsigned meetings, SimTime until,
            std::function<void(Cpu&)> prepare = {}, unsigned steps = 0) {
    Module m;
    m.load_elf(fw(image));
    Outcome o{};
    m.cpu().attach_debugger(true);
    if (prepare) prepare(m.cpu());
    for (unsigned i = 0; i < steps; ++i) {
        EXPECT_EQ(m.cpu().step(), CpuStop::DebugHalt);
        ++o.halts;
    }
    m.cpu().set_breakpoint(meeting_point, true);
    unsigned met = 0;
    while (met < meetings) {
        RunResult r = m.run_until(kNever);
        EXPECT_EQ(r.stop, CpuStop::DebugHalt) << r.message;
        if (r.stop != CpuStop::DebugHalt) break;
        if (m.cpu().debug_halt().kind == DebugHalt::Kind::Breakpoint && m.cpu().pc() == meeting_point) ++met;
        else ++o.halts;
    }
    o.cycles = m.clock().cycles();
    for (unsigned i = 0; i < 16; ++i) o.regs[i] = m.cpu().reg(i);
    m.cpu().attach_debugger(false);
    EXPECT_TRUE(m.run_until(until).ok());
    o.led1 = m.board().led1().timeline();
    o.led2 = m.board().led2().timeline();
    return o;
}

struct SameRunCase {
    const char* name;
    const char* image;
    const char* meeting_point;
    unsigned meetings;
    std::function<void(Cpu&)> prepare;
    unsigned steps;
};

TEST(CoreDebug, HaltsAndResumesLeaveTheRunAsAnUndisturbedOne) {
    auto bp = [](uint32_t a) { return [a](Cpu& c) { ASSERT_TRUE(c.set_breakpoint(a, true)); }; };
    auto bp_at = [](const char* symbol) {
        return [symbol](Cpu& c) { ASSERT_TRUE(c.set_breakpoint(c.address_of(symbol), true)); };
    };
    auto watch = [](uint32_t a, WatchKind k) {
        return [a, k](Cpu& c) { ASSERT_TRUE(c.set_watchpoint(a, 4, k, true)); };
    };
    const uint32_t ticks = ElfImage::load(fw("tests/sim_core.elf")).symbol("g_sc_ticks")->address;
    const SameRunCase cases[] = {
        {"breakpoint mid-block", "tests/sim_core.elf", "main", 60, bp(kLoopAdd), 0},
        {"breakpoint at the end of the block", "tests/sim_core.elf", "main", 60, bp(kLoopBranch), 0},
        {"single steps", "tests/sim_core.elf", "main", 60, {}, 41},
        {"write watch", "tests/sim_core.elf", "main", 60, watch(ticks, WatchKind::Write), 0},
        {"read watch", "tests/sim_core.elf", "main", 60, watch(ticks, WatchKind::Read), 0},
        {"breakpoint in a busy-waiting firmware", "tests/bsp_demo.elf", "drv_led_flashing", 3, bp_at("Gpio_SetIO"), 0},
        {"watch on the LED port", "tests/bsp_demo.elf", "drv_led_flashing", 3, watch(kPort3Out, WatchKind::Access), 0},
        {"steps into start-up", "tests/bsp_demo.elf", "drv_led_flashing", 3, {}, 200},
    };
    for (const SameRunCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t meeting = c.meeting_point == std::string("main")
                               ? kLoopLoad
                               : ElfImage::load(fw(c.image)).symbol(c.meeting_point)->address & ~1u;
        const SimTime until = 1600 * kMillisecond;
        Outcome plain = run(c.image, meeting, c.meetings, until);
        Outcome debugged = run(c.image, meeting, c.meetings, until, c.prepare, c.steps);
        EXPECT_EQ(plain.halts, 0u);
        EXPECT_GT(debugged.halts, 2u);
        EXPECT_EQ(debugged.cycles, plain.cycles);
        for (unsigned r = 0; r < 16; ++r) EXPECT_EQ(debugged.regs[r], plain.regs[r]) << "r" << r;
        EXPECT_EQ(debugged.led1, plain.led1);
        EXPECT_EQ(debugged.led2, plain.led2);
    }
}

struct Debugged {
    Module m;
    explicit Debugged(const char* image) {
        m.load_elf(fw(image));
        m.cpu().attach_debugger(true);
    }
    DebugHalt halt_within(SimTime t) {
        RunResult r = m.run_until(m.now() + t);
        EXPECT_EQ(r.stop, CpuStop::DebugHalt) << r.message;
        return m.cpu().debug_halt();
    }
};

TEST(CoreDebug, BreakpointHaltsBeforeItsInstructionAndLeavesTheFlashAlone) {
    Debugged d("tests/sim_core.elf");
    std::vector<uint8_t> flash(d.m.cpu().flash().begin(), d.m.cpu().flash().end());
    ASSERT_TRUE(d.m.cpu().set_breakpoint(kLoopStore, true));
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), d.m.cpu().flash().begin()));
    for (uint32_t ticks : {0u, 1u, 2u}) {
        DebugHalt h = d.halt_within(kMillisecond);
        EXPECT_EQ(h.kind, DebugHalt::Kind::Breakpoint);
        EXPECT_EQ(h.pc, kLoopStore);
        EXPECT_EQ(d.m.cpu().pc(), kLoopStore);
        EXPECT_EQ(d.m.read_variable("g_sc_ticks"), ticks);  // the store has not run
        EXPECT_EQ(d.m.cpu().reg(3), ticks + 1);
    }
    ASSERT_TRUE(d.m.cpu().set_breakpoint(kLoopStore, false));
    EXPECT_EQ(d.m.run_until(d.m.now() + 10 * kMicrosecond).stop, CpuStop::TimeReached);
}

TEST(CoreDebug, StepRunsExactlyOneInstruction) {
    Debugged d("tests/sim_core.elf");
    const uint32_t reset = d.m.cpu().pc();
    // Into main's loop: each step moves to the next instruction, or to the branch target.
    ASSERT_TRUE(d.m.cpu().set_breakpoint(kLoopLoad, true));
    d.halt_within(kMillisecond);  // inside main's first block, paid for already
    d.halt_within(kMillisecond);  // at the loop's own block, not charged yet
    ASSERT_TRUE(d.m.cpu().set_breakpoint(kLoopLoad, false));
    const uint32_t path[] = {kLoopAdd, kLoopStore, kLoopBranch, kLoopLoad};
    const uint32_t ticks = d.m.read_variable("g_sc_ticks");
    const uint64_t before = d.m.clock().cycles();
    for (uint32_t expected : path) {
        ASSERT_EQ(d.m.cpu().step(), CpuStop::DebugHalt);
        EXPECT_EQ(d.m.cpu().debug_halt().kind, DebugHalt::Kind::Step);
        EXPECT_EQ(d.m.cpu().pc(), expected);
    }
    EXPECT_EQ(d.m.read_variable("g_sc_ticks"), ticks + 1);
    // One iteration, whichever step charged it: ldr 2, adds 1, str 2, b 2.
    EXPECT_EQ(d.m.clock().cycles() - before, 7u);
    EXPECT_NE(reset, kLoopLoad);
}

// A tick due while stepping is taken before the next instruction: that
// step is the exception entry alone and halts at the handler's first
// instruction, as a run would enter it at the same cycle.
TEST(CoreDebug, StepWithATickDueHaltsAtTheHandlersFirstInstruction) {
    Debugged d("tests/interrupts/irq_preempt_point.elf");
    Cpu& cpu = d.m.cpu();
    const uint32_t handler = cpu.address_of("systick_handler");
    unsigned entries = 0;
    for (unsigned i = 0; i < 5000 && entries < 2; ++i) {
        const uint32_t from = cpu.pc();
        const uint64_t before = d.m.clock().cycles();
        ASSERT_EQ(cpu.step(), CpuStop::DebugHalt);
        if (cpu.pc() != handler) continue;
        ++entries;
        EXPECT_EQ(d.m.clock().cycles() - before, kExceptionEntryCycles);
        EXPECT_EQ(cpu.read_u32(cpu.reg(13) + 24), from);  // the stacked pc: the step's own instruction has not run
        // The handler's first instruction, a literal load, is the next step.
        ASSERT_EQ(cpu.step(), CpuStop::DebugHalt);
        EXPECT_EQ(cpu.pc(), handler + 2);
        EXPECT_EQ(d.m.clock().cycles() - before, kExceptionEntryCycles + 2);
    }
    EXPECT_EQ(entries, 2u);
}

TEST(CoreDebug, WatchpointsHaltBeforeTheAccessAndPassItOnResume) {
    struct Halt {
        uint32_t pc;
        uint32_t ticks;  // g_sc_ticks: a store has not written it yet
        uint32_t r3;     // a load has not filled r3 yet: it holds the last value stored
    };
    struct Case {
        WatchKind kind;
        Halt halts[3];
    };
    const Case cases[] = {
        {WatchKind::Write, {{kLoopStore, 1, 2}, {kLoopStore, 2, 3}, {kLoopStore, 3, 4}}},
        {WatchKind::Read, {{kLoopLoad, 1, 1}, {kLoopLoad, 2, 2}, {kLoopLoad, 3, 3}}},
        {WatchKind::Access, {{kLoopLoad, 1, 1}, {kLoopStore, 1, 2}, {kLoopLoad, 2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        Debugged d("tests/sim_core.elf");
        const uint32_t ticks = d.m.cpu().address_of("g_sc_ticks");
        // Past the start-up, which clears it.
        ASSERT_TRUE(d.m.cpu().set_breakpoint(kLoopLoad, true));
        d.halt_within(kMillisecond);
        d.halt_within(kMillisecond);  // the second iteration
        ASSERT_TRUE(d.m.cpu().set_breakpoint(kLoopLoad, false));
        ASSERT_TRUE(d.m.cpu().set_watchpoint(ticks, 4, c.kind, true));
        for (const Halt& expected : c.halts) {
            DebugHalt h = d.halt_within(kMillisecond);
            EXPECT_EQ(h.kind, DebugHalt::Kind::Watchpoint);
            EXPECT_EQ(h.watch, c.kind);
            EXPECT_EQ(h.data_address, ticks);
            EXPECT_EQ(h.pc, expected.pc);
            EXPECT_EQ(d.m.cpu().pc(), expected.pc);
            EXPECT_EQ(d.m.read_variable("g_sc_ticks"), expected.ticks);
            EXPECT_EQ(d.m.cpu().reg(3), expected.r3);
        }
    }
}

TEST(CoreDebug, WatchOnAPeripheralRegisterHaltsBeforeTheBusSeesTheWrite) {
    Debugged d("tests/bsp_demo.elf");
    ASSERT_TRUE(d.m.cpu().set_watchpoint(kPort3Out, 4, WatchKind::Write, true));
    uint32_t offset = 0;
    Peripheral* gpio = d.m.bus().find(kPort3Out, &offset);
    ASSERT_NE(gpio, nullptr);
    // Every write halts before the bus sees it: between a step past one and
    // the next halt the register keeps its value, and some steps change it.
    std::optional<uint32_t> after_last_step;
    unsigned changes = 0;
    for (int i = 0; i < 8; ++i) {
        DebugHalt h = d.halt_within(2 * kSecond);
        ASSERT_EQ(h.kind, DebugHalt::Kind::Watchpoint);
        EXPECT_EQ(h.data_address, kPort3Out);
        const uint32_t at_halt = gpio->peek(offset);
        if (after_last_step) {
            EXPECT_EQ(at_halt, *after_last_step);
        }
        EXPECT_EQ(d.m.cpu().step(), CpuStop::DebugHalt);  // the store passes its watch once
        EXPECT_NE(d.m.cpu().pc(), h.pc);
        after_last_step = gpio->peek(offset);
        changes += *after_last_step != at_halt;
    }
    EXPECT_GE(changes, 2u);
}

TEST(CoreDebug, NothingToSetWithoutADebugger) {
    Module m;
    m.load_elf(fw("tests/sim_core.elf"));
    EXPECT_FALSE(m.cpu().set_breakpoint(kLoopLoad, true));
    EXPECT_FALSE(m.cpu().set_watchpoint(0x20000000, 4, WatchKind::Write, true));
    m.cpu().attach_debugger(true);
    EXPECT_FALSE(m.cpu().set_watchpoint(0x20000000, 0, WatchKind::Write, true));
    EXPECT_FALSE(m.cpu().set_watchpoint(0xFFFFFFF0, 0x20, WatchKind::Write, true));
    ASSERT_TRUE(m.cpu().set_breakpoint(kLoopLoad, true));
    m.cpu().attach_debugger(false);  // detaching drops the breakpoint
    EXPECT_EQ(m.run_until(100 * kMicrosecond).stop, CpuStop::TimeReached);
}

}  // namespace
