/*
 * Drives the ARMv6-M SysTick, NVIC and system control models through register reads and writes,
 * then compares what reads back with the state the model objects report. Time is advanced with
 * run_cycles, so counter values and pend times are checked to the exact cycle. SysTick wraps, NVIC
 * writes and SCB writes all meet in the ExceptionState, whose preempting() names the exception to
 * take next, or 0 for none. Accesses a model rejects are collected as text in diag, so several
 * tests check that the list is empty before they provoke a fault on purpose.
 */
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
        // CTRL bit 2 stays 0 below, so the counter runs from this reference. It has to be chosen
        // before the enable: counting from the reset reference is reported as a fault.
        write(clk(chip::clk::SYSTICK_CR), (1u << 25) | (chip::clk::systick_cr::kRefHclk << 26));
        write(kLoad, load);
        // Starting from 0 makes the first count a reload, so n cycles after the enable VAL reads
        // load + 1 - n, for n from 1 to load + 1.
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
    // One cycle goes to the reload and two count down, hence reload - 2.
    run_cycles(3);
    EXPECT_EQ(read(kVal), 0xFFFFFEu - 2);
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

// LOAD 9 gives a period of 10 cycles, since 0 is a counted state too: 25 cycles after the write is
// two full periods plus 5, so VAL reads 5.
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
        // The difference is unsigned, so the steps must be in rising order. An equal time runs no
        // cycles, which lets the second entry at 25 show that the read before it cleared the flag
        // left by the wrap at 20.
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
    // The first cycle loads 1000 and the other ten count down to 990.
    run_cycles(11);
    EXPECT_EQ(read(kVal), 990u);
    write(kCtrl, 1u << 2);  // disabled: frozen
    run_cycles(100);
    EXPECT_EQ(read(kVal), 990u);
    // 0x8 is the offset of VAL from CTRL. A stopped counter cannot change by itself, so the hint
    // is Stable, not DownCounter.
    EXPECT_EQ(mcu.systick().poll_hint(0x8).kind, PollHint::Kind::Stable);
    EXPECT_TRUE(diag.faults.empty()) << faults();

    // CLKSOURCE 0 with the reset reference (RCL) is a clock we do not model.
    write(kCtrl, 1);
    EXPECT_TRUE(fault_contains("SysTick counting the RCL reference is not modelled")) << faults();
    // The unsupported source is reported and also leaves the counter frozen at 990.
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
    // The spans cover one cycle, one short of a period, exactly one period (the value is
    // unchanged) and more than two periods in one go.
    for (uint64_t n : {1ull, 1000ull, 0xFFFFFEull, 0xFFFFFFull, 40'000'000ull}) {
        run_cycles(n);
        // Down by one per cycle, from 0 to reload.
        uint64_t period = uint64_t{h.reload} + 1;
        // Adding period first keeps the unsigned subtraction from going below zero. With reload 9,
        // v = 2 and n = 5 this is (2 + 10 - 5) % 10 = 7, matching the path 1, 0, 9, 8, 7.
        uint32_t expected = static_cast<uint32_t>((v + period - n % period) % period);
        EXPECT_EQ(read(kVal), expected) << "after " << n;
        v = expected;
    }
}

TEST_F(SysTickModelTest, TickintPendsTheExceptionAtTheCycleOfEachWrap) {
    ExceptionState& e = mcu.exceptions();
    write(kLoad, 99);
    write(kVal, 0);
    const uint64_t start = clock.cycles();
    write(kCtrl, 1u | 2u | 4u);  // ENABLE, TICKINT, processor clock
    EXPECT_TRUE(diag.faults.empty()) << faults();
    // From 0 the next count reloads: the counter reaches 0 again after 100.
    for (uint64_t wrap : {100u, 200u, 300u}) {
        // Measured from the fixed start, so each pass stops one cycle short of its wrap: 99, 199,
        // then 299.
        run_cycles(start + wrap - 1 - clock.cycles());
        EXPECT_FALSE(e.pending(exc::kSysTick)) << "one cycle before " << wrap;
        run_cycles(1);
        EXPECT_TRUE(e.pending(exc::kSysTick)) << "at " << wrap;
        EXPECT_EQ(read(kVal), 0u);
        // The pend is sticky; without this the next pass would find it set before its wrap.
        e.clear_pending(exc::kSysTick);
    }
    // A VAL write restarts the count; TICKINT cleared stops the pends.
    run_cycles(50);
    // Written 50 cycles into the period. If the old count carried on, it would wrap 50 cycles
    // later and pend inside the 99 cycles below.
    write(kVal, 0);
    run_cycles(99);
    EXPECT_FALSE(e.pending(exc::kSysTick));
    run_cycles(1);
    EXPECT_TRUE(e.pending(exc::kSysTick));
    e.clear_pending(exc::kSysTick);
    write(kCtrl, 1u | 4u);
    run_cycles(1000);
    EXPECT_FALSE(e.pending(exc::kSysTick));
    EXPECT_EQ(clock.scheduler().next_event_time(), kNever) << "no tick is scheduled without TICKINT";
}

TEST_F(SysTickModelTest, NarrowAccessesAreReported) {
    // The last argument makes this a one-byte write.
    write(kLoad, 0x12, 1);
    EXPECT_TRUE(fault_contains("word accesses only")) << faults();
}

TEST_F(SysTickModelTest, CalibMirrorsTheClockControllerSetting) {
    write(clk(chip::clk::SYSTICK_CR), (1u << 25) | 22'120);
    // Bit 25 of the clock controller setting appears as bit 31 of CALIB, while the low calibration
    // value passes through unchanged.
    EXPECT_EQ(read(kCalib), (1u << 31) | 22'120u);
}

class NvicModelTest : public McuTest {};
class ScbModelTest : public McuTest {};

TEST_F(NvicModelTest, KeepsIrqsDisabledAtTheirPriority) {
    // What the chip library does for the SPI IRQ at level 3, left disabled.
    constexpr int kIrq = chip::kSpiIrq;
    write(kIcpr, 1u << kIrq);
    uint32_t ipr = kIpr0 + 4 * (kIrq / 4);
    // The shift of 16 selects the third byte of the word, so it fits only an IRQ number with
    // remainder 2 modulo 4. The read-modify-write keeps the other three priorities. Only the top
    // two bits of a byte count: 0xC0 >> 6 is level 3.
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

    // The pend made while the IRQ was disabled is kept, so enabling alone is enough to make it
    // eligible.
    write(kIser, 1u << kIrq);
    EXPECT_TRUE(mcu.nvic().enabled(kIrq));
    // Enabled and pending: the core takes it next.
    EXPECT_EQ(mcu.exceptions().preempting(false), exc::irq_number(kIrq));
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

TEST_F(NvicModelTest, PendingEnablesAndPrioritiesDecideWhatTheCoreTakes) {
    ExceptionState& e = mcu.exceptions();
    const int uart = chip::kUart1Irq, spi = chip::kSpiIrq;
    write(kIser, 1u << uart);
    EXPECT_EQ(e.preempting(false), 0);
    write(kIspr, (1u << uart) | (1u << spi));
    EXPECT_EQ(read(kIspr), (1u << uart) | (1u << spi));
    EXPECT_EQ(e.preempting(false), exc::irq_number(uart)) << "SPI is pending but disabled";
    EXPECT_EQ(e.preempting(true), 0) << "PRIMASK masks it";
    write(kIser, 1u << spi);
    // Both at level 0: the lower number (UART1) goes first; with UART1 at level 2, SPI.
    EXPECT_EQ(e.preempting(false), exc::irq_number(uart));
    uint32_t ipr = kIpr0 + 4 * (uart / 4);
    // Each IRQ has one byte in the word, picked by its number modulo 4; 0x80 >> 6 is level 2. The
    // plain write also sets the other three IRQs of this word to level 0.
    write(ipr, 0x80u << (8 * (uart % 4)));
    EXPECT_EQ(mcu.nvic().priority(uart), 2);
    EXPECT_EQ(e.preempting(false), exc::irq_number(spi));
    write(kIcpr, 1u << spi);
    EXPECT_EQ(e.preempting(false), exc::irq_number(uart));
    write(kIcer, 1u << uart);
    EXPECT_EQ(e.preempting(false), 0);
    // ICER reads back the enabled set. SPI is still in it, because ICPR removed its pend and not
    // its enable.
    EXPECT_EQ(read(kIcer), 1u << spi);
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

TEST_F(ScbModelTest, RegistersOfTheStartUp) {
    EXPECT_EQ(read(kCpuid), chip::kCpuid);
    write(kVtor, 0x00000000);
    EXPECT_EQ(mcu.scb().vtor(), 0u);
    write(kVtor, 0x20000080);
    EXPECT_EQ(read(kVtor), 0x20000080u);
    // The top byte of SHPR3 belongs to SysTick, and 0xC0 gives level 3.
    write(kShpr3, 0xC0u << 24);
    EXPECT_EQ(mcu.scb().systick_priority(), 3);
    EXPECT_EQ(read(kAircr) >> 16, chip::scs::scb::aircr::kVectKeyStat);
    EXPECT_TRUE(diag.faults.empty()) << faults();

    write(kAircr, 0x4);  // no VECTKEY
    EXPECT_TRUE(fault_contains("without VECTKEY")) << faults();
    diag.faults.clear();
    // The value is ignored; the read is made for the fault it reports.
    read(0xE000ED18);  // SHPR1: none on ARMv6-M
    EXPECT_TRUE(fault_contains("unmodelled 32-bit read at 0xe000ed18")) << faults();
}

TEST_F(ScbModelTest, IcsrPendsAndShowsTheExceptionState) {
    constexpr uint32_t kIcsr = 0xE000ED04, kScr = 0xE000ED10, kCcr = 0xE000ED14, kShpr2 = 0xE000ED1C;
    ExceptionState& e = mcu.exceptions();
    write(kIcsr, 1u << 28);  // PENDSVSET
    EXPECT_TRUE(e.pending(exc::kPendSv));
    // Bits 12 and up hold the number of the next exception: PendSV is 14, so the whole register
    // reads 0x1000E000.
    EXPECT_EQ(read(kIcsr), (1u << 28) | (uint32_t(exc::kPendSv) << 12));
    write(kIcsr, 1u << 26);  // PENDSTSET: at equal levels the lower number, PendSV, stays next
    EXPECT_EQ((read(kIcsr) >> 12) & 0x1FF, uint32_t(exc::kPendSv));
    write(kShpr3, 0xC0u << 16);  // PendSV to level 3: SysTick (level 0) is next
    EXPECT_EQ((read(kIcsr) >> 12) & 0x1FF, uint32_t(exc::kSysTick));
    write(kIcsr, (1u << 27) | (1u << 25));  // PENDSVCLR, PENDSTCLR
    EXPECT_EQ(read(kIcsr), 0u);
    write(kIspr, 1u << 3);
    // The pending number field stays 0, since a disabled IRQ is not a candidate to be taken.
    EXPECT_EQ(read(kIcsr), 1u << 22) << "ISRPENDING for a pending IRQ, even a disabled one";
    // The low nine bits show the active exception; external IRQs start at 16, so IRQ 3 reads as
    // 19.
    e.activate(exc::irq_number(3));
    EXPECT_EQ(read(kIcsr) & 0x1FF, uint32_t(exc::irq_number(3)));

    write(kShpr2, 0x40u << 24);
    EXPECT_EQ(e.priority(exc::kSvc), 1);
    write(kScr, (1u << 1) | (1u << 4));
    EXPECT_TRUE(e.sleep_on_exit);
    EXPECT_TRUE(e.sev_on_pend);
    // Stack alignment and unaligned trapping are fixed on in ARMv6-M, so both bits read 1 without
    // a write.
    EXPECT_EQ(read(kCcr), (1u << 9) | (1u << 3));
    write(kVtor, 0x20000100);
    EXPECT_EQ(e.vtor(), 0x20000100u);
    EXPECT_TRUE(diag.faults.empty()) << faults();
    write(kScr, 1u << 2);
    EXPECT_TRUE(fault_contains("deep sleep is not modelled")) << faults();
}

TEST_F(ScbModelTest, SystemResetRequestNeedsTheKey) {
    int requests = 0;
    mcu.exceptions().on_reset_request = [&] { ++requests; };
    // The upper half must carry the key 0x05FA for bit 2, the reset request, to count. The same
    // bit without it leaves the counter at 1 and is reported.
    write(kAircr, (0x05FAu << 16) | (1u << 2));
    EXPECT_EQ(requests, 1);
    write(kAircr, 1u << 2);
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(fault_contains("without VECTKEY")) << faults();
}

}  // namespace
}  // namespace hc32sim::test
