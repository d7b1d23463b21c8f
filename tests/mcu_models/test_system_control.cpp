#include "mcu_fixture.hpp"

namespace hc32sim::test {
namespace {

constexpr uint32_t kCtrl = 0xE000E010, kLoad = 0xE000E014, kVal = 0xE000E018, kCalib = 0xE000E01C;
constexpr uint32_t kIser = 0xE000E100, kIcer = 0xE000E180, kIspr = 0xE000E200, kIcpr = 0xE000E280, kIpr0 = 0xE000E400;
constexpr uint32_t kCpuid = 0xE000ED00, kVtor = 0xE000ED08, kAircr = 0xE000ED0C, kShpr3 = 0xE000ED20;
constexpr uint32_t kCountflag = 1u << 16;

class SysTickModelTest : public McuTest {
protected:
    // As SystemInit sets it: reference HCLK in the clock controller, counter on.
    void start_from_hclk(uint32_t load) {
        write(clk(chip::clk::SYSTICK_CR), (1u << 25) | (chip::clk::systick_cr::kRefHclk << 26));
        write(kLoad, load);
        write(kVal, 0);
        write(kCtrl, 1);
    }
};

TEST_F(SysTickModelTest, ValWriteClearsAndTheNextCountReloads) {
    start_from_hclk(0xFFFFFE);
    EXPECT_EQ(read(kVal), 0u);
    run_cycles(1);
    EXPECT_EQ(read(kVal), 0xFFFFFEu);
    run_cycles(22'120);
    EXPECT_EQ(read(kVal), 0xFFFFFEu - 22'120);
    write(kVal, 0x123);  // any value clears
    EXPECT_EQ(read(kVal), 0u);
    run_cycles(3);
    EXPECT_EQ(read(kVal), 0xFFFFFEu - 2);
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

TEST_F(SysTickModelTest, WrapsThroughZeroAndCountflagClearsOnRead) {
    start_from_hclk(9);
    struct Step {
        uint64_t cycles;  // since the VAL write
        uint32_t value;
        bool countflag;
    };
    // The value 0 is reached at 10, 20, ...: COUNTFLAG reports it once.
    constexpr Step kSteps[] = {{0, 0, false},  {1, 9, false},  {5, 5, false}, {10, 0, true},
                               {11, 9, false}, {19, 1, false}, {25, 5, true}, {25, 5, false}};
    uint64_t done = 0;
    for (const Step& s : kSteps) {
        run_cycles(s.cycles - done);
        done = s.cycles;
        EXPECT_EQ(read(kVal), s.value) << "at " << s.cycles;
        EXPECT_EQ((read(kCtrl) & kCountflag) != 0, s.countflag) << "at " << s.cycles;
    }
}

TEST_F(SysTickModelTest, CountsOnlyWhenEnabledFromACoreClockSource) {
    write(kLoad, 1000);
    write(kVal, 0);
    write(kCtrl, 1u | (1u << 2));  // CLKSOURCE = processor clock
    run_cycles(11);
    EXPECT_EQ(read(kVal), 990u);
    write(kCtrl, 1u << 2);  // disabled: frozen
    run_cycles(100);
    EXPECT_EQ(read(kVal), 990u);
    EXPECT_EQ(mcu.systick().poll_hint(0x8).kind, PollHint::Kind::Stable);
    EXPECT_TRUE(diag.faults.empty()) << faults();

    // CLKSOURCE 0 with the reset reference (RCL) is a clock we do not model.
    write(kCtrl, 1);
    EXPECT_TRUE(fault_contains("SysTick counting the RCL reference is not modelled")) << faults();
    run_cycles(10);
    EXPECT_EQ(read(kVal), 990u);
}

TEST_F(SysTickModelTest, PollHintPredictsTheCounter) {
    start_from_hclk(0xFFFFFE);
    run_cycles(5);
    PollHint h = mcu.systick().poll_hint(0x8);
    ASSERT_EQ(h.kind, PollHint::Kind::DownCounter);
    EXPECT_EQ(h.reload, 0xFFFFFEu);
    uint32_t v = read(kVal);
    for (uint64_t n : {1ull, 1000ull, 0xFFFFFEull, 0xFFFFFFull, 40'000'000ull}) {
        run_cycles(n);
        // Down by one per cycle, from 0 to reload.
        uint64_t period = uint64_t{h.reload} + 1;
        uint32_t expected = static_cast<uint32_t>((v + period - n % period) % period);
        EXPECT_EQ(read(kVal), expected) << "after " << n;
        v = expected;
    }
}

TEST_F(SysTickModelTest, InterruptEnableAndNarrowAccessesAreReported) {
    write(kCtrl, 1u | 2u | 4u);
    EXPECT_TRUE(fault_contains("interrupts are not modelled")) << faults();
    diag.faults.clear();
    write(kLoad, 0x12, 1);
    EXPECT_TRUE(fault_contains("word accesses only")) << faults();
}

TEST_F(SysTickModelTest, CalibMirrorsTheClockControllerSetting) {
    write(clk(chip::clk::SYSTICK_CR), (1u << 25) | 22'120);
    EXPECT_EQ(read(kCalib), (1u << 31) | 22'120u);
}

class NvicModelTest : public McuTest {};
class ScbModelTest : public McuTest {};

TEST_F(NvicModelTest, KeepsIrqsDisabledAtTheirPriority) {
    // What the chip library does for the SPI IRQ at level 3, left disabled.
    constexpr int kIrq = chip::kSpiIrq;
    write(kIcpr, 1u << kIrq);
    uint32_t ipr = kIpr0 + 4 * (kIrq / 4);
    write(ipr, (read(ipr) & ~(0xFFu << 16)) | (0xC0u << 16));
    write(kIcer, 1u << kIrq);
    EXPECT_FALSE(mcu.nvic().enabled(kIrq));
    EXPECT_EQ(mcu.nvic().priority(kIrq), 3);
    EXPECT_EQ(mcu.nvic().priority(kIrq + 1), 0);
    EXPECT_EQ(read(ipr), 0xC0u << 16);

    // A peripheral raising its line is fine while the IRQ stays disabled.
    mcu.nvic().set_pending(kIrq);
    EXPECT_TRUE(mcu.nvic().pending(kIrq));
    EXPECT_EQ(read(kIspr), 1u << kIrq);
    EXPECT_TRUE(diag.faults.empty()) << faults();

    write(kIser, 1u << kIrq);
    EXPECT_TRUE(mcu.nvic().enabled(kIrq));
    EXPECT_TRUE(fault_contains("interrupts are not modelled; firmware enabled IRQ 10")) << faults();
}

TEST_F(NvicModelTest, FaultsWhenAnEnabledIrqBecomesPending) {
    write(kIser, 1u << chip::kUart1Irq);
    EXPECT_TRUE(diag.faults.empty()) << faults();
    write(kIspr, 1u << chip::kUart1Irq);
    EXPECT_TRUE(fault_contains("IRQ 7")) << faults();
}

TEST_F(ScbModelTest, RegistersOfTheStartUp) {
    EXPECT_EQ(read(kCpuid), chip::kCpuid);
    write(kVtor, 0x00000000);
    EXPECT_EQ(mcu.scb().vtor(), 0u);
    write(kVtor, 0x20000080);
    EXPECT_EQ(read(kVtor), 0x20000080u);
    write(kShpr3, 0xC0u << 24);
    EXPECT_EQ(mcu.scb().systick_priority(), 3);
    EXPECT_EQ(read(kAircr) >> 16, chip::scs::scb::aircr::kVectKeyStat);
    EXPECT_TRUE(diag.faults.empty()) << faults();

    write(kAircr, 0x4);  // no VECTKEY
    EXPECT_TRUE(fault_contains("without VECTKEY")) << faults();
    diag.faults.clear();
    read(0xE000ED10);  // SCR: not modelled
    EXPECT_TRUE(fault_contains("unmodelled 32-bit read at 0xe000ed10")) << faults();
}

}  // namespace
}  // namespace hc32sim::test
