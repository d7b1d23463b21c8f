// Start-up clock, SystemClkConfig and delay1ms on the emulated module.
#include "bsp_rig.hpp"

namespace bsp {
namespace {

TEST(BspClock, StartUpLeavesRch4MHzAndAFreeRunningSysTick) {
    Rig rig("bsp_4m");
    EXPECT_EQ(rig.u32("g_clock_at_main"), 4'000'000u);
    EXPECT_EQ(rig.u32("g_clock_after_setup"), 4'000'000u);
    EXPECT_EQ(rig.mcu().clock_control().hclk_hz(), 4'000'000u);
    EXPECT_EQ(rig.peek(reg::kSysTickLoad), 0xFFFFFEu);
    EXPECT_EQ(rig.peek(reg::kSysTickCtrl) & 0x7u, 1u);  // on, no interrupt, reference clock
    const uint32_t systick_cr = rig.peek(reg::kClockSystickCr);
    EXPECT_EQ((systick_cr >> 25) & 1u, 1u) << "NOREF";
    EXPECT_EQ((systick_cr >> 26) & 3u, 2u) << "CLK_SEL: HCLK";
    EXPECT_EQ(rig.mcu().scb().systick_priority(), 3);
    EXPECT_EQ(rig.mcu().scb().vtor(), 0u);
    EXPECT_GT(rig.u32("g_idle_passes"), 0u) << "main reached its idle loop";
}

TEST(BspClock, SystemClkConfigRunsTheCoreAt22_12MHzAndSaysSo) {
    Rig rig("bsp_22m");
    EXPECT_EQ(rig.u32("g_clock_at_main"), 4'000'000u);
    EXPECT_EQ(rig.u32("g_clock_after_setup"), 22'120'000u);
    EXPECT_EQ(rig.u32("SystemCoreClock"), 22'120'000u);
    EXPECT_EQ(rig.mcu().clock_control().hclk_hz(), 22'120'000u);
    EXPECT_EQ(rig.mcu().clock_control().pclk_hz(), 22'120'000u);
    EXPECT_FALSE(rig.mcu().clock_control().enabled(hc32sim::ClockSource::Rcl)) << "RCL switched off again";
}

// From 4 MHz: to the RCL, trim loaded while the RCL runs the core, back to
// the RCH; every protected write right after its two key words.
TEST(BspClock, SystemClkConfigSwitchesThroughRclWithTheKeyBeforeEachProtectedWrite) {
    Rig rig("bsp_4m");
    rig.record();
    rig.call("SystemClkConfig");

    uint16_t trim22 = 0;
    const auto trim_bytes = rig.bytes(reg::kInfoTrim22_12M, 2);
    trim22 = static_cast<uint16_t>(trim_bytes[0] | (trim_bytes[1] << 8)) & 0x7FF;

    std::vector<std::string> steps;
    std::vector<hc32sim::Access> writes;
    for (const auto& a : rig.accesses()) {
        if (a.write && a.address >= reg::kClockSysctrl0 && a.address < reg::kClockSysctrl0 + 0x40) {
            writes.push_back(a);
        }
    }
    for (size_t i = 0; i < writes.size(); ++i) {
        const auto& w = writes[i];
        if (w.address == reg::kClockSysctrl0 || w.address == reg::kClockRchCr) {
            ASSERT_GE(i, 2u);
            EXPECT_EQ(writes[i - 2].address, reg::kClockSysctrl2);
            EXPECT_EQ(writes[i - 2].value, 0x5A5Au);
            EXPECT_EQ(writes[i - 1].address, reg::kClockSysctrl2);
            EXPECT_EQ(writes[i - 1].value, 0xA5A5u);
        }
        if (w.address == reg::kClockSysctrl0) {
            steps.push_back("sel" + std::to_string((w.value >> 4) & 3u));
        }
        if (w.address == reg::kClockRchCr) {
            EXPECT_EQ(w.value & 0x7FFu, trim22);
            steps.push_back("trim");
        }
        if (w.address == reg::kClockRclCr) {
            EXPECT_EQ((w.value >> 10) & 3u, 3u) << "RCL start-up 256 cycles";
        }
    }
    // Each SYSCTRL0 write names the source it leaves in CLK_SW4_SEL: enable RCL
    // (still RCH), select RCL, stop RCH, trim, enable RCH, select RCH, stop RCL.
    const std::vector<std::string> expected = {"sel0", "sel2", "sel2", "trim", "sel2", "sel0", "sel0"};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(rig.mcu().clock_control().hclk_hz(), 22'120'000u);
    EXPECT_EQ(rig.u32("SystemCoreClock"), 22'120'000u);
}

struct DelayCase {
    const char* image;
    uint32_t ms;
    uint32_t hz;
};

TEST(BspClock, Delay1msLastsItsMillisecondsAtBothClocks) {
    const DelayCase cases[] = {
        {"bsp_22m", 1, 22'120'000}, {"bsp_22m", 20, 22'120'000}, {"bsp_22m", 1000, 22'120'000},
        {"bsp_4m", 1, 4'000'000},   {"bsp_4m", 130, 4'000'000},  {"bsp_4m", 1000, 4'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + std::to_string(c.ms) + " ms");
        Rig rig(c.image);
        const uint64_t skipped_before = rig.skipped_cycles();
        const auto r = rig.call("delay1ms", {c.ms}, 100'000'000);
        // The inner loop is a pure poll of VAL, which the emulator skips through.
        EXPECT_GE(rig.skipped_cycles() - skipped_before, r.cycles * 95 / 100);
        const uint64_t nominal = uint64_t(c.hz) / 1000 * c.ms;
        EXPECT_GE(r.cycles, nominal - c.ms) << "a pass counts SystemCoreClock / 1000 - 1";
        // Loop, division and call overhead: well under 1 %.
        EXPECT_LE(r.cycles, nominal + nominal / 100 + 200);
        EXPECT_GE(r.elapsed, SimTime(c.ms) * kMillisecond - SimTime(c.ms) * kMicrosecond);
        EXPECT_LE(r.elapsed, SimTime(c.ms) * kMillisecond * 101 / 100 + 50 * kMicrosecond);
    }
}

TEST(BspClock, Delay1msOfZeroReturnsAtOnce) {
    for (const char* image : {"bsp_22m", "bsp_4m"}) {
        Rig rig(image);
        const auto r = rig.call("delay1ms", {0});
        EXPECT_LT(r.cycles, 50u) << image;
    }
}

}  // namespace
}  // namespace bsp
