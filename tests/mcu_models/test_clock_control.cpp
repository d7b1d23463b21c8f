/*
 * Drives the clock controller through register reads and writes and checks the result against the
 * values read back, the frequencies in the shared clock object and the faults collected in diag.
 * SYSCTRL0 turns oscillators on, selects the system clock and sets the dividers, so a test has to
 * enable a source, let its start-up time run and only then select it. Protected registers such as
 * SYSCTRL0 and RCH_CR take a write only straight after the key pair. A refused write leaves the
 * old state and records a fault, so tests with several stages clear diag.faults in between.
 */
#include "mcu_fixture.hpp"

namespace hc32sim::test {
namespace {

class ClockControlModelTest : public McuTest {};

using namespace chip::clk;

TEST_F(ClockControlModelTest, ClockResetsToRchAt4MHz) {
    EXPECT_EQ(read(clk(SYSCTRL0)), 0x1u);
    EXPECT_EQ(read(clk(RCH_CR)), chip::kTrimRch4M | rch_cr::STABLE.mask());
    EXPECT_EQ(read(clk(PERI_CLKEN)), peri_clken::kReset);
    EXPECT_EQ(clock.hclk_hz(), 4'000'000u);
    EXPECT_EQ(clock.pclk_hz(), 4'000'000u);
}

TEST_F(ClockControlModelTest, ProtectedWritesNeedTheKeyRightBefore) {
    struct Case {
        const char* name;
        std::vector<uint32_t> keys;
        bool accepted;
    };
    const Case kCases[] = {
        {"no key", {}, false},
        {"both keys", {kKey1, kKey2}, true},
        {"keys swapped", {kKey2, kKey1}, false},
        {"first key only", {kKey1}, false},
        {"wrong second key", {kKey1, 0x1234}, false},
        {"restarted sequence", {kKey1, kKey1, kKey2}, true},
    };
    for (const Case& c : kCases) {
        diag.faults.clear();
        // Read afresh for each case, because an accepted one leaves the trim changed for those
        // after it.
        uint32_t before = read(clk(RCH_CR)) & 0x7FF;
        // Flipping bit 0 makes the target differ from the current value, so a refused write can be
        // told from an accepted one.
        uint32_t target = before ^ 0x001;
        for (uint32_t k : c.keys) write(clk(SYSCTRL2), k);
        write(clk(RCH_CR), target);
        EXPECT_EQ(read(clk(RCH_CR)) & 0x7FF, c.accepted ? target : before) << c.name;
        EXPECT_EQ(diag.faults.empty(), c.accepted) << c.name << ": " << faults();
        if (!c.accepted) {
            EXPECT_TRUE(fault_contains("without the key sequence")) << c.name;
        }
    }
}

TEST_F(ClockControlModelTest, OneKeySequenceOpensOneWrite) {
    protected_write(SYSCTRL0, 0x1u | (1u << 6));  // HCLK = RCH / 2
    EXPECT_EQ(clock.hclk_hz(), 2'000'000u);
    // If taken, this value would clear the divider and bring HCLK back to 4 MHz, so the 2 MHz
    // still expected below shows that it was dropped.
    write(clk(SYSCTRL0), 0x1u);  // second write without a new key
    EXPECT_EQ(read(clk(SYSCTRL0)), 0x1u | (1u << 6));
    EXPECT_EQ(clock.hclk_hz(), 2'000'000u);
    EXPECT_TRUE(fault_contains("SYSCTRL0 without the key sequence")) << faults();
}

TEST_F(ClockControlModelTest, HalfwordKeyAndRegisterWritesWork) {
    // The IAR-form flash loader reaches RCH_CR and the keys 16 bits at a time.
    protected_write(RCH_CR, chip::kTrimRch8M, 2);
    // STABLE is expected with no time run after the write: changing the trim must not restart the
    // RCH start-up.
    EXPECT_EQ(read(clk(RCH_CR), 2), chip::kTrimRch8M | rch_cr::STABLE.mask());
    EXPECT_EQ(clock.hclk_hz(), 8'000'000u);
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

TEST_F(ClockControlModelTest, SwitchingToRcl22_12MHzRchSetsCoreAndPeripheralClock) {
    // Enable the RCL with 256 start-up cycles: not stable at once.
    write(clk(RCL_CR), (read(clk(RCL_CR)) & 0x3FF) | (3u << 10));
    protected_write(SYSCTRL0, 0x1u | (1u << 2));
    EXPECT_FALSE(read(clk(RCL_CR)) & rcl_cr::STABLE.mask());
    // 256 cycles of 38.4 kHz.
    SimTime startup = periods(256, 38'400);
    // 256 / 38,400 Hz is about 6.67 ms. Stopping 1 us short and then running 2 us pins the rise of
    // STABLE to within a microsecond on either side.
    run_for(startup - kMicrosecond);
    EXPECT_FALSE(read(clk(RCL_CR)) & rcl_cr::STABLE.mask());
    run_for(2 * kMicrosecond);
    EXPECT_TRUE(read(clk(RCL_CR)) & rcl_cr::STABLE.mask());

    // Bits 4 and 5 select the source, 2 being RCL. The write replaces the whole register, so both
    // enable bits have to be repeated in it.
    protected_write(SYSCTRL0, 0x1u | (1u << 2) | (2u << 4));
    EXPECT_EQ(mcu.clock_control().source(), ClockSource::Rcl);
    EXPECT_EQ(clock.hclk_hz(), 38'400u);

    diag.faults.clear();
    switch_to_rch_22_12m();
    EXPECT_TRUE(diag.faults.empty()) << faults();
    EXPECT_EQ(mcu.clock_control().source(), ClockSource::Rch);
    EXPECT_EQ(clock.hclk_hz(), 22'120'000u);
    EXPECT_EQ(clock.pclk_hz(), 22'120'000u);
    EXPECT_FALSE(mcu.clock_control().enabled(ClockSource::Rcl));
}

TEST_F(ClockControlModelTest, SwitchingToAnOscillatorNotReadyIsReported) {
    protected_write(SYSCTRL0, 0x1u | (1u << 4));  // XTH, not enabled
    EXPECT_TRUE(fault_contains("switched to XTH which is not enabled")) << faults();
    EXPECT_EQ(mcu.clock_control().source(), ClockSource::Rch);

    diag.faults.clear();
    protected_write(SYSCTRL0, 0x1u | (1u << 3));  // XTL on
    // No time has run since XTL was enabled, so it cannot have finished starting.
    protected_write(SYSCTRL0, 0x1u | (1u << 3) | (3u << 4));
    EXPECT_TRUE(fault_contains("switched to XTL which is not stable yet")) << faults();
    EXPECT_EQ(clock.hclk_hz(), 4'000'000u);

    diag.faults.clear();
    protected_write(SYSCTRL0, 0x0u);  // RCH off while it runs the core
    EXPECT_TRUE(fault_contains("RCH switched off while it is the system clock")) << faults();
    EXPECT_TRUE(mcu.clock_control().enabled(ClockSource::Rch));
}

TEST_F(ClockControlModelTest, RchStableAbout10usAfterEnable) {
    switch_to_rch_22_12m();
    // Back to RCL, RCH off: enabling RCH again takes its start-up time.
    protected_write(SYSCTRL0, read(clk(SYSCTRL0)) | (1u << 2));
    // Longer than even a 256-cycle RCL start-up of about 6.67 ms, so selecting RCL next raises no
    // fault.
    run_for(10 * kMillisecond);
    // The two select bits are cleared before 2 is put in, so nothing of the old code mixes with
    // the new one.
    protected_write(SYSCTRL0, (read(clk(SYSCTRL0)) & ~(3u << 4)) | (2u << 4));
    // RCH may go off only now that the core runs from RCL; in the other order the write would be
    // reported.
    protected_write(SYSCTRL0, read(clk(SYSCTRL0)) & ~1u);
    EXPECT_FALSE(read(clk(RCH_CR)) & rch_cr::STABLE.mask());
    protected_write(SYSCTRL0, read(clk(SYSCTRL0)) | 1u);
    run_for(9 * kMicrosecond);
    EXPECT_FALSE(read(clk(RCH_CR)) & rch_cr::STABLE.mask());
    run_for(1 * kMicrosecond);
    EXPECT_TRUE(read(clk(RCH_CR)) & rch_cr::STABLE.mask());
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

TEST(ClockControlModelFrequencies, RchFromTrim) {
    struct Case {
        uint32_t trim;
        uint32_t hz;
    };
    // Bits 9 and 10 pick the band and the nine bits below count steps from 0x100. So 0x0C0 is 192
    // - 256 = -64 steps in the 4 MHz band: 4,000,000 x (1 - 0.0768) = 3,692,800. The same -64
    // steps in the 24 MHz band would give 22,156,800, so the 22.12 MHz factory trim must yield its
    // exact rate, not the formula's.
    constexpr Case kCases[] = {
        {chip::kTrimRch24M, 24'000'000},
        {chip::kTrimRch22_12M, 22'120'000},
        {chip::kTrimRch16M, 16'000'000},
        {chip::kTrimRch8M, 8'000'000},
        {chip::kTrimRch4M, 4'000'000},
        // Off the factory trims: band nominal x (1 + 0.0012 x steps).
        {0x0C0, 3'692'800},   // 22.12 MHz trim with its band bits cleared: -64 steps
        {0x1A5, 4'792'000},   // +165 steps in band 0
        {0x701, 24'028'800},  // +1 step in band 3
    };
    for (const Case& c : kCases) EXPECT_EQ(ClockControlModel::rch_hz(c.trim), c.hz) << std::hex << c.trim;
    EXPECT_EQ(ClockControlModel::rcl_hz(chip::kTrimRcl38_4K), 38'400u);
    EXPECT_EQ(ClockControlModel::rcl_hz(chip::kTrimRcl32768), 32'768u);
}

TEST_F(ClockControlModelTest, PrescalersDivideHclkAndPclk) {
    // PCLK is divided from HCLK and not from RCH: 4 MHz / 4 = 1 MHz, then 1 MHz / 2 = 500 kHz.
    protected_write(SYSCTRL0, 0x1u | (2u << 6) | (1u << 9));  // HCLK /4, PCLK = HCLK /2
    EXPECT_EQ(clock.hclk_hz(), 1'000'000u);
    EXPECT_EQ(clock.pclk_hz(), 500'000u);
    EXPECT_EQ(mcu.clock_control().pclk_hz(), 500'000u);
}

TEST_F(ClockControlModelTest, PeripheralsWithTheirGateClosedReportAccesses) {
    struct Case {
        // Forms the start of the expected fault text, so it has to match the name the model
        // reports.
        const char* name;
        uint32_t address;
        Field gate;
    };
    const Case kCases[] = {
        {"SPI", chip::kSpiBase + chip::spi::STAT, peri_clken::SPI},
        {"UART1", chip::kUart1Base + chip::uart::ISR, peri_clken::UART1},
        {"TIM1", chip::kTim1Base + chip::bt::CR, peri_clken::BASETIM},
    };
    for (const Case& c : kCases) {
        diag.faults.clear();
        read(c.address);
        EXPECT_TRUE(fault_contains(std::string(c.name) + " accessed with its clock gate closed"))
            << c.name << ": " << faults();
        diag.faults.clear();
        // Opening this gate must leave those of later cases closed, or their first read would
        // report nothing.
        open_gate(c.gate);
        read(c.address);
        write(c.address, 0);
        EXPECT_TRUE(diag.faults.empty()) << c.name << ": " << faults();
    }
}

}  // namespace
}  // namespace hc32sim::test
