// The core's exceptions on small firmwares (tests/firmware/interrupts), each
// one behaviour a user's firmware relies on, run through the Module as
// `hc32sim run` does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "hc32sim/module.hpp"

namespace hc32sim::test {
namespace {

std::string irq_elf(const std::string& stem) {
    return std::string(HC32_FW_DIR) + "/tests/interrupts/irq_" + stem + ".elf";
}

// The 4 MHz core clock of reset: 250 ns a cycle.
constexpr SimTime kCycle = 250 * kNanosecond;

class Interrupts : public ::testing::Test {
protected:
    Module m;
    void load(const std::string& stem, FaultMode mode = FaultMode::Stop) {
        m.cpu().set_fault_mode(mode);
        m.load_elf(irq_elf(stem));
    }
    uint32_t var(const std::string& name) { return m.read_variable(name); }
    uint32_t at(const std::string& name, unsigned index) {
        return m.cpu().read_u32(m.cpu().address_of(name) + 4 * index);
    }
    uint32_t fn(const std::string& name) { return m.cpu().address_of(name); }
};

TEST_F(Interrupts, SysTickBlinkySleepsInWfiAndTogglesExactlyEveryPeriod) {
    load("blinky");
    RunResult r = m.run_for(1050 * kMillisecond);
    ASSERT_TRUE(r.ok()) << r.message;
    const auto& changes = m.board().led1().timeline();
    ASSERT_EQ(changes.size(), 10u);
    EXPECT_EQ(var("ticks"), 10u);
    // The first tick comes 400000 cycles after the counter starts, plus the
    // entry and the handler up to its store.
    EXPECT_GT(changes[0].time, 100 * kMillisecond);
    EXPECT_LT(changes[0].time, 100 * kMillisecond + 60 * kCycle);
    for (size_t k = 1; k < changes.size(); ++k) {
        EXPECT_EQ(changes[k].time - changes[k - 1].time, 100 * kMillisecond) << "change " << k;
        EXPECT_NE(changes[k].on, changes[k - 1].on);
    }
    EXPECT_TRUE(m.cpu().sleeping());
    EXPECT_FALSE(m.cpu().parked_at());
}

TEST_F(Interrupts, HigherPriorityPreemptsEqualWaitsAndPendedOnesTailChain) {
    load("priorities");
    ASSERT_TRUE(m.run_for(1 * kMillisecond).ok());
    const std::vector<uint32_t> expected = {1, 10, 2, 3, 20, 100, 150, 10, 20, 200};
    ASSERT_EQ(var("count"), expected.size());
    for (unsigned k = 0; k < expected.size(); ++k) EXPECT_EQ(at("order", k), expected[k]) << "entry " << k;
    // A branch to itself with interrupts enabled is not stuck: one can end it.
    EXPECT_FALSE(m.cpu().parked_at());
}

TEST_F(Interrupts, PendSvSwitchesTwoTasksOnTheProcessStack) {
    load("pendsv");
    ASSERT_TRUE(m.run_for(5 * kMillisecond).ok()) << m.fault_message();
    const uint32_t a = at("runs", 0), b = at("runs", 1);
    EXPECT_GT(a, 50u);
    EXPECT_LE(a - b, 1u) << a << " runs of A, " << b << " of B";
    for (unsigned k = 0; k < 16; ++k) EXPECT_EQ(at("trace", k), k % 2) << "run " << k;
    EXPECT_EQ(at("control_in_task", 0), 2u) << "SPSEL: the tasks run on PSP";
    EXPECT_EQ(at("control_in_task", 1), 2u);
    const uint32_t switches = var("switches");
    EXPECT_GE(switches + 1, a + b - 1);
    EXPECT_LE(switches, a + b);
}

TEST_F(Interrupts, HardFaultHandlerReadsTheStackedPcUnderFaultsVector) {
    load("hardfault", FaultMode::Vector);
    RunResult r = m.run_for(1 * kMillisecond);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(var("fault_count"), 3u);
    EXPECT_EQ(at("fault_pc", 0), fn("fault_load")) << "unmapped load";
    EXPECT_EQ(at("fault_pc", 1), fn("fault_svc")) << "SVC under PRIMASK escalates";
    EXPECT_EQ(at("fault_pc", 2), fn("fault_udf")) << "undefined instruction";
    EXPECT_EQ(var("done"), 1u);
}

TEST_F(Interrupts, FaultsStopTheRunByDefault) {
    load("hardfault");
    RunResult r = m.run_for(1 * kMillisecond);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.message.find("unmapped 32-bit read at 0x30000000"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("fault_load"), std::string::npos) << r.message;
    EXPECT_EQ(var("fault_count"), 0u);
}

TEST_F(Interrupts, AFaultInsideHardFaultIsALockup) {
    load("lockup", FaultMode::Vector);
    RunResult r = m.run_for(1 * kMillisecond);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.message.find("lockup: unmapped 32-bit read at 0x30000004 inside HardFault"), std::string::npos)
        << r.message;
    EXPECT_NE(r.message.find("handler_load"), std::string::npos) << r.message;
    EXPECT_EQ(var("entered"), 1u) << "the BKPT entered the handler first";
}

TEST_F(Interrupts, SystemResetRequestRestartsCoreAndPeripheralsAndKeepsRam) {
    std::vector<SimTime> resets;
    m.set_system_reset_listener([&] { resets.push_back(m.now()); });
    load("sysreset");
    RunResult r = m.run_for(1 * kMillisecond);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(var("boots"), 3u);
    ASSERT_EQ(resets.size(), 2u);
    // LED1 on at each of the first two boots, off as each reset returns the pin to an input.
    const auto& changes = m.board().led1().timeline();
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_TRUE(changes[0].on);
    EXPECT_FALSE(changes[1].on);
    EXPECT_EQ(changes[1].time, resets[0]);
    EXPECT_TRUE(changes[2].on);
    EXPECT_EQ(changes[3].time, resets[1]);
    EXPECT_FALSE(m.board().led1().on());
}

TEST_F(Interrupts, SvcTakesItsArgumentAndAlignsTheFrameToEightBytes) {
    load("svc");
    ASSERT_TRUE(m.run_for(1 * kMillisecond).ok()) << m.fault_message();
    for (unsigned k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "SP 8-byte aligned" : "SP 4 bytes off");
        EXPECT_EQ(at("number", k), 42u);
        EXPECT_EQ(at("result", k), 1001u + k);
        const uint32_t sp = at("sp_at", k);
        EXPECT_EQ(sp % 8, 4u * k);
        EXPECT_EQ(at("frame_at", k) % 8, 0u);
        EXPECT_EQ(at("frame_at", k), sp - 32 - 4 * k);
        const uint32_t xpsr = at("xpsr_at", k);
        EXPECT_EQ((xpsr >> 9) & 1, k) << std::hex << xpsr;
        EXPECT_EQ(xpsr & 0x1FF, 0u) << "stacked from thread mode";
        EXPECT_NE(xpsr & (1u << 24), 0u) << "Thumb bit";
        EXPECT_EQ(at("sp_after", k), sp);
    }
}

TEST_F(Interrupts, WfeTakesTheEventWfiUnderPrimaskWakesWithoutTakingTheTick) {
    constexpr uint32_t kTick = 100000;
    load("wfe");
    ASSERT_TRUE(m.run_for(100 * kMillisecond).ok()) << m.fault_message();
    EXPECT_EQ(var("stage"), 3u);
    EXPECT_EQ(at("ticks_at", 0), 0u) << "SEV then WFE goes on at once";
    EXPECT_EQ(at("ticks_at", 1), 1u) << "WFE slept until the tick's exception";
    EXPECT_GT(at("cvr_at", 1), kTick - 100) << "woken at the wrap, not later";
    EXPECT_EQ(at("ticks_at", 2), 1u) << "PRIMASK: woken, not taken";
    EXPECT_GT(at("cvr_at", 2), kTick - 100);
    EXPECT_EQ(at("ticks_at", 3), 2u) << "taken as PRIMASK clears";
}

TEST_F(Interrupts, SleepOnExitRunsOnlyTheHandler) {
    load("sleeponexit");
    ASSERT_TRUE(m.run_for(100 * kMillisecond).ok()) << m.fault_message();
    EXPECT_EQ(var("ticks"), 39u);  // every 10000 cycles at 4 MHz, the first a few cycles after reset
    EXPECT_EQ(var("thread_runs"), 0u);
}

// Ticks that fall inside a translated block enter at the instruction where
// they are due, not at the block's end: with one-cycle instructions the
// handler starts the same number of cycles after every wrap, wherever in the
// block the tick fell.
TEST_F(Interrupts, ATickInsideABlockEntersAtTheInstructionItIsDue) {
    constexpr uint32_t kReload = 999;
    load("preempt_point");
    ASSERT_TRUE(m.run_for(3 * kMillisecond).ok()) << m.fault_message();
    ASSERT_GE(var("ticks"), 8u);
    const uint32_t head = fn("straight_block");
    std::vector<uint32_t> pcs;
    for (unsigned k = 0; k < 8; ++k) {
        pcs.push_back(at("interrupted_at", k));
        // From the wrap to 0: the entry, then two loads of 2 cycles (the
        // address, the counter read at the second's end).
        EXPECT_EQ(at("counter_at", k), kReload + 1 - kExceptionEntryCycles - 2 - 2) << "tick " << k;
    }
    unsigned inside = 0;
    for (uint32_t pc : pcs) inside += pc > head && pc < head + 37 * 2;
    EXPECT_GE(inside, 6u) << "most ticks fall inside the block";
    std::sort(pcs.begin(), pcs.end());
    EXPECT_EQ(std::unique(pcs.begin(), pcs.end()), pcs.end()) << "each at another instruction";
}

}  // namespace
}  // namespace hc32sim::test
