#include "mcu_fixture.hpp"

namespace hc32sim::test {
namespace {

using namespace chip::uart;
constexpr uint32_t kSbuf = chip::kUart1Base + SBUF, kScon = chip::kUart1Base + SCON, kIsr = chip::kUart1Base + ISR,
                   kIcr = chip::kUart1Base + ICR;
constexpr uint32_t kArr = chip::kTim1Base + chip::bt::ARR, kCnt = chip::kTim1Base + chip::bt::CNT,
                   kBtCr = chip::kTim1Base + chip::bt::CR, kIfr = chip::kTim1Base + chip::bt::IFR,
                   kIclr = chip::kTim1Base + chip::bt::ICLR;
constexpr uint32_t kReload9600 = 0xFFB8;  // 72 PCLK per overflow at 22.12 MHz
constexpr uint32_t kMode1 = scon::SM.put(scon::kMode1);
constexpr uint32_t kRien = scon::RIEN.mask(), kRen = scon::REN.mask(), kDbaud = scon::DBAUD.mask();
constexpr uint32_t kRi = isr::RI.mask(), kTi = isr::TI.mask(), kFe = isr::FE.mask();
constexpr uint32_t kTimerRun = mask_of({chip::bt::cr::MD, chip::bt::cr::TR});
constexpr uint32_t kTimerStopped = chip::bt::cr::MD.mask();
// From the chip facts, not from chip_map: a wrong number there fails here.
constexpr int kUart1Irq = 7, kTim1Irq = 15;
constexpr uint32_t kTien = scon::TIEN.mask(), kTimerIe = 1u << 10;

class UartModelTest : public McuTest {
protected:
    void SetUp() override {
        switch_to_rch_22_12m();
        open_gate(chip::clk::peri_clken::BASETIM);
        open_gate(chip::clk::peri_clken::UART1);
        // P01 TXD, P02 RXD with pull-ups, as the board support sets them.
        using namespace chip::gpio;
        write(port_reg(0, PU), read(port_reg(0, PU)) | 0x6);
        write(sel_reg(0, 1), 3);
        write(sel_reg(0, 2), 3);
        write(port_reg(0, DIR), read(port_reg(0, DIR)) & ~0x6u);
        // Base timer 1 in mode 2 from PCLK.
        write(kBtCr, kTimerStopped);
        write(kArr, kReload9600);
        write(kCnt, kReload9600);
        write(kBtCr, kTimerRun);
        write(kScon, kMode1 | kRien);
        write(kIcr, ~kRi & 0x7);
        write(kScon, kMode1 | kRien | kRen);
        ASSERT_TRUE(diag.faults.empty()) << faults();
    }
    SimTime bit() { return mcu.uart1().bits_time(1); }
    uint32_t isr() { return read(kIsr); }
    void clear(uint32_t flags) { write(kIcr, ~flags & 0x7); }
    // Time of a whole frame at the endpoint's baud, with a little margin.
    void wait_frames(int n, uint32_t baud = 9600) {
        run_for(bit_times(uint64_t{10} * n, baud) + bit_times(1, baud) / 4);
    }
};

// The base timer as the UART's baud clock, set up as for the UART.
class BaseTimerModelTest : public UartModelTest {};

TEST_F(UartModelTest, BaudRateComesFromTheTimerReloadAndPclk) {
    EXPECT_EQ(mcu.uart1().pclk_cycles_per_bit(), 32u * 72u);
    EXPECT_EQ(bit(), periods(2304, 22'120'000));
    EXPECT_EQ(kSecond / bit(), 9600u);  // 9600.7 baud
    // DBAUD halves the bit.
    write(kScon, read(kScon) | kDbaud);
    EXPECT_EQ(mcu.uart1().pclk_cycles_per_bit(), 16u * 72u);
}

TEST_F(BaseTimerModelTest, CountsFromPclkAndReloadsOnOverflow) {
    EXPECT_EQ(read(kCnt), kReload9600);
    run_cycles(10);
    EXPECT_EQ(read(kCnt), kReload9600 + 10);
    EXPECT_FALSE(read(kIfr) & chip::bt::ifr::UIF.mask());
    run_cycles(62);  // 72 clocks: 0xFFFF -> ARR
    EXPECT_EQ(read(kCnt), kReload9600);
    EXPECT_TRUE(read(kIfr) & chip::bt::ifr::UIF.mask());
    write(kIclr, 0);
    EXPECT_FALSE(read(kIfr) & chip::bt::ifr::UIF.mask());
    EXPECT_EQ(mcu.tim1().overflows(), 1u);
    run_cycles(72 * 5);
    EXPECT_EQ(mcu.tim1().overflows(), 6u);
}

TEST_F(UartModelTest, TransmitShiftsTheFrameOutAtTheUartsBitTime) {
    constexpr uint8_t kByte = 0xA5;
    std::vector<std::pair<SimTime, bool>> changes;
    mcu.pin(0, 1).watch([&](bool high) { changes.push_back({scheduler.now(), high}); });
    SimTime t0 = scheduler.now();
    write(kSbuf, kByte);
    // Start 0, data LSB first, stop 1: the level at each bit's middle.
    const bool levels[10] = {0, 1, 0, 1, 0, 0, 1, 0, 1, 1};
    for (int k = 0; k < 10; ++k) {
        run_until(t0 + bit() * k + bit() / 2);
        EXPECT_EQ(mcu.pin(0, 1).level(), levels[k]) << "bit " << k;
    }
    // Edges fall on whole bit times from the SBUF write.
    for (auto [t, high] : changes) EXPECT_EQ((t - t0) % bit(), 0u) << t;
    EXPECT_FALSE(isr() & kTi);
    run_until(t0 + mcu.uart1().bits_time(10) - kNanosecond);
    EXPECT_FALSE(isr() & kTi);
    run_until(t0 + mcu.uart1().bits_time(10));
    EXPECT_TRUE(isr() & kTi);
    EXPECT_EQ(board.serial().received(), std::vector<uint8_t>{kByte});
    EXPECT_TRUE(board.serial().frames()[0].stop_ok);
    EXPECT_EQ(board.serial().frames()[0].start, t0);
}

TEST_F(UartModelTest, ReceivesABytesFromTheHostAndClearsRi) {
    board.serial().send(std::vector<uint8_t>{0x3C});
    run_for(bit_times(9, 9600));
    EXPECT_FALSE(isr() & kRi);  // the stop bit is not sampled yet
    wait_frames(1);
    EXPECT_EQ(isr() & (kRi | kFe), kRi);
    EXPECT_EQ(read(kSbuf), 0x3Cu);
    EXPECT_TRUE(mcu.nvic().pending(chip::kUart1Irq));  // RIEN: the line rises, the NVIC keeps it off
    EXPECT_TRUE(diag.faults.empty()) << faults();
    clear(kRi);
    EXPECT_FALSE(isr() & kRi);
}

TEST_F(UartModelTest, AByteNotReadInTimeIsLost) {
    board.serial().send(std::vector<uint8_t>{0x11, 0x22});
    wait_frames(2);
    EXPECT_EQ(read(kSbuf), 0x11u);
    EXPECT_EQ(mcu.uart1().lost_bytes(), 1u);
    clear(kRi);
    board.serial().send(std::vector<uint8_t>{0x33});
    wait_frames(1);
    EXPECT_EQ(read(kSbuf), 0x33u);
    EXPECT_EQ(mcu.uart1().lost_bytes(), 1u);
}

TEST_F(UartModelTest, AByteSentAtAnotherBaudRateArrivesCorrupted) {
    for (uint32_t baud : {4800u, 8000u, 11520u, 19200u}) {
        for (uint8_t byte : {0x55, 0xF0, 0x3C}) {
            clear(kRi | kFe);
            board.serial().send(std::vector<uint8_t>{byte}, baud);
            wait_frames(1, std::min(baud, 9600u));
            run_for(2 * bit());
            uint32_t flags = isr();
            bool intact = (flags & kRi) && !(flags & kFe) && read(kSbuf) == byte;
            EXPECT_FALSE(intact) << "baud " << baud << " byte " << int(byte);
        }
    }
    // The right rate for contrast.
    clear(kRi | kFe);
    board.serial().send(std::vector<uint8_t>{0x55}, 9600);
    wait_frames(1);
    EXPECT_EQ(isr() & (kRi | kFe), kRi);
    EXPECT_EQ(read(kSbuf), 0x55u);
}

TEST_F(UartModelTest, NothingIsReceivedWithTheReceiverOff) {
    write(kScon, kMode1);
    board.serial().send(std::vector<uint8_t>{0x42});
    wait_frames(1);
    EXPECT_FALSE(isr() & kRi);
}

TEST_F(UartModelTest, WithoutItsBaudClockATransmitNeverFinishes) {
    write(kBtCr, kTimerStopped);  // timer stopped
    write(kSbuf, 0x61);
    run_for(10 * kMillisecond);
    EXPECT_FALSE(isr() & kTi);
    EXPECT_TRUE(mcu.pin(0, 1).level());
    EXPECT_TRUE(board.serial().received().empty());
    // Once the timer runs the frame goes out.
    write(kBtCr, kTimerRun);
    run_for(mcu.uart1().bits_time(10));
    EXPECT_TRUE(isr() & kTi);
    EXPECT_EQ(board.serial().received(), std::vector<uint8_t>{0x61});
}

TEST_F(UartModelTest, IsrPollHintHoldsUntilTheNextLineEvent) {
    board.serial().send(std::vector<uint8_t>{0x7E});
    const SimTime end = scheduler.now() + bit_times(12, 9600);
    uint32_t last = isr();
    int changes = 0;
    while (scheduler.now() < end) {
        PollHint h = mcu.uart1().poll_hint(ISR);
        ASSERT_EQ(h.kind, PollHint::Kind::Stable);
        SimTime until = std::min(h.stable_until, end);
        // Up to the promised time ISR reads the same.
        if (until > scheduler.now() + 1) {
            bool line = mcu.nvic().line(kUart1Irq);
            run_until(until - 1);
            ASSERT_EQ(isr(), last);
            ASSERT_EQ(mcu.nvic().line(kUart1Irq), line) << "the line rose inside a promised stable span";
        }
        run_until(std::max(until, scheduler.now() + 1));
        if (isr() != last) ++changes;
        last = isr();
    }
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(last & kRi);
}

TEST_F(UartModelTest, ResetDropsFramesInFlightAndRestoresTheClock) {
    write(kSbuf, 0x5A);
    board.serial().send(std::vector<uint8_t>{0x01, 0x02});
    run_for(3 * bit());
    mcu.reset();
    board.reset();
    EXPECT_EQ(clock.hclk_hz(), 4'000'000u);
    EXPECT_EQ(mcu.gpio().output_drive(0, 1), Drive::off());
    EXPECT_FALSE(mcu.uart1().transmitting());
    run_for(10 * kMillisecond);
    EXPECT_TRUE(board.serial().received().empty());
    EXPECT_EQ(mcu.uart1().peek(ISR), 0u);
    EXPECT_TRUE(mcu.pin(0, 2).level());  // the host line idles at mark again
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

TEST_F(UartModelTest, TheLineIsHighWhileAnEnabledFlagIsSet) {
    struct Case {
        bool rien, tien, ri, ti;
        bool line;
    };
    constexpr Case kCases[] = {
        {0, 0, 1, 1, 0}, {1, 0, 1, 0, 1}, {1, 0, 0, 1, 0}, {0, 1, 0, 1, 1}, {0, 1, 1, 0, 0},
        {1, 1, 0, 0, 0}, {1, 1, 1, 0, 1}, {1, 1, 0, 1, 1}, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        clear(kRi | kTi | kFe);
        write(kScon, kMode1 | kRen);
        // Both flags up: a byte in from the host, one out to it.
        board.serial().send(std::vector<uint8_t>{0x5A});
        write(kSbuf, 0xA5);
        wait_frames(1);
        ASSERT_EQ(isr() & (kRi | kTi), kRi | kTi);
        EXPECT_FALSE(mcu.nvic().line(kUart1Irq)) << "no enable yet";
        write(kScon, kMode1 | kRen | (c.rien ? kRien : 0) | (c.tien ? kTien : 0));
        clear((c.ri ? 0 : kRi) | (c.ti ? 0 : kTi));
        EXPECT_EQ(mcu.nvic().line(kUart1Irq), c.line)
            << "RIEN " << c.rien << " TIEN " << c.tien << " RI " << c.ri << " TI " << c.ti;
        // Clearing what is left, or dropping the enables, always ends it.
        clear(kRi | kTi);
        EXPECT_FALSE(mcu.nvic().line(kUart1Irq));
    }
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

TEST_F(UartModelTest, BytesAt9600BaudRaiseTheReceiveLineOncePerByte) {
    // The UART1 IRQ is enabled in neither SetUp nor here: the line, not entry, is checked.
    const std::vector<uint8_t> kBytes = {0x48, 0x00, 0xFF, 0x69};
    SimTime t0 = scheduler.now();
    board.serial().send(kBytes, 9600);
    const SimTime host_bit = bit_times(1, 9600);
    std::vector<uint8_t> got;
    for (size_t i = 0; i < kBytes.size(); ++i) {
        // RI comes with the stop bit's sample, half a bit of the UART's own into it.
        SimTime stop_sample = t0 + host_bit * (10 * i) + bit() * 9 + bit() / 2;
        run_until(stop_sample - 2 * kMicrosecond);
        EXPECT_FALSE(mcu.nvic().line(kUart1Irq)) << "byte " << i;
        while (!mcu.nvic().line(kUart1Irq) && scheduler.now() < stop_sample + 2 * kMicrosecond) run_cycles(1);
        ASSERT_TRUE(mcu.nvic().line(kUart1Irq)) << "byte " << i;
        EXPECT_EQ(isr() & (kRi | kFe), kRi);
        // What a receive handler does: take the byte, clear RI; the line falls.
        got.push_back(static_cast<uint8_t>(read(kSbuf)));
        clear(kRi);
        EXPECT_FALSE(mcu.nvic().line(kUart1Irq)) << "byte " << i;
    }
    EXPECT_EQ(got, kBytes);
    EXPECT_EQ(mcu.uart1().lost_bytes(), 0u);
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

TEST_F(UartModelTest, TheTransmitLineRisesWithTheStopBitsEnd) {
    write(kScon, kMode1 | kRen | kTien);
    for (uint8_t byte : {0x31, 0x32}) {
        SimTime t0 = scheduler.now();
        write(kSbuf, byte);
        run_until(t0 + mcu.uart1().bits_time(10) - 1);
        EXPECT_FALSE(mcu.nvic().line(kUart1Irq));
        run_until(t0 + mcu.uart1().bits_time(10));
        EXPECT_TRUE(mcu.nvic().line(kUart1Irq));
        clear(kTi);
        EXPECT_FALSE(mcu.nvic().line(kUart1Irq));
    }
    EXPECT_EQ(board.serial().received(), (std::vector<uint8_t>{0x31, 0x32}));
}

TEST_F(UartModelTest, AFramingErrorAloneRaisesNothing) {
    write(kScon, kMode1 | kRen | kTien);  // RIEN off: only TI could raise the line
    board.serial().send(std::vector<uint8_t>{0x00}, 4800);
    run_for(bit_times(12, 4800));
    ASSERT_TRUE(isr() & kFe);
    EXPECT_FALSE(mcu.nvic().line(kUart1Irq));
}

TEST_F(BaseTimerModelTest, TheOverflowRaisesTheLineAtItsCycleUntilIclr) {
    // PCLK = 22.12 MHz; cycles from CNT = ARR to the first overflow.
    struct Case {
        uint32_t prs;  // CR.PRS value
        uint32_t reload;
        uint64_t cycles;
    };
    constexpr Case kCases[] = {
        {0, kReload9600, 72},
        {2, 0xFFF0, 16 * 4},
        {7, 0xFFFE, 2 * 256},
    };
    for (const Case& c : kCases) {
        write(kBtCr, kTimerStopped);
        write(kIclr, 0);
        write(kArr, c.reload);
        write(kCnt, c.reload);
        run_for(kMicrosecond / 3);  // start off a cycle boundary of the earlier case
        write(kBtCr, kTimerRun | kTimerIe | chip::bt::cr::PRS.put(c.prs));
        for (int overflow = 0; overflow < 2; ++overflow) {
            run_cycles(c.cycles - 1);
            EXPECT_FALSE(mcu.nvic().line(kTim1Irq)) << "PRS " << c.prs << ", overflow " << overflow;
            EXPECT_FALSE(read(kIfr) & chip::bt::ifr::UIF.mask());
            run_cycles(1);
            EXPECT_TRUE(mcu.nvic().line(kTim1Irq)) << "PRS " << c.prs << ", overflow " << overflow;
            EXPECT_TRUE(read(kIfr) & chip::bt::ifr::UIF.mask());
            // Held through further overflows until cleared.
            run_cycles(c.cycles / 2);
            EXPECT_TRUE(mcu.nvic().line(kTim1Irq));
            run_cycles(c.cycles - c.cycles / 2);
            EXPECT_TRUE(mcu.nvic().line(kTim1Irq));
            write(kIclr, 0);
            EXPECT_FALSE(mcu.nvic().line(kTim1Irq));
        }
    }
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

TEST_F(BaseTimerModelTest, IeGatesTheLineOfAnOverflowAlreadyFlagged) {
    run_cycles(72);
    ASSERT_TRUE(read(kIfr) & chip::bt::ifr::UIF.mask());
    EXPECT_FALSE(mcu.nvic().line(kTim1Irq));
    write(kBtCr, kTimerRun | kTimerIe);
    EXPECT_TRUE(mcu.nvic().line(kTim1Irq));
    write(kBtCr, kTimerRun);
    EXPECT_FALSE(mcu.nvic().line(kTim1Irq));
    // Stopped with IE, no overflow comes and the line stays low.
    write(kIclr, 0);
    write(kBtCr, kTimerStopped | kTimerIe);
    run_cycles(72 * 3);
    EXPECT_FALSE(mcu.nvic().line(kTim1Irq));
    EXPECT_FALSE(read(kIfr) & chip::bt::ifr::UIF.mask());
}

}  // namespace
}  // namespace hc32sim::test
