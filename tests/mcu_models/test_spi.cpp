#include <deque>

#include "mcu_fixture.hpp"

namespace hc32sim::test {
namespace {

using namespace chip::spi;
constexpr uint32_t kCr = chip::kSpiBase + CR, kSsn = chip::kSpiBase + SSN, kStat = chip::kSpiBase + STAT,
                   kData = chip::kSpiBase + DATA;
constexpr uint32_t kMstr = cr::MSTR.mask(), kSpen = cr::SPEN.mask(), kSpr2 = cr::SPR2.mask(), kCpol = cr::CPOL.mask(),
                   kCpha = cr::CPHA.mask();
constexpr uint32_t kSpif = stat::SPIF.mask(), kWcol = stat::WCOL.mask();

// A device whose chip select is P14 (low = selected), answering from a script.
class FakeDevice : public SpiDevice {
public:
    // Tells the master of each select edge before taking it, as a chip does.
    explicit FakeDevice(Net& nsel) : selected_(!nsel.level()) {
        nsel.watch([this](bool high) {
            select_changing();
            selected_ = !high;
        });
    }
    std::optional<uint8_t> byte_out() override {
        if (answers.empty()) return 0x00;
        uint8_t a = answers.front();
        answers.pop_front();
        return a;
    }
    void byte_in(uint8_t mosi) override { received.push_back(mosi); }
    bool selected() const override { return selected_; }
    bool samples_on_rising_edge() const override { return rising; }

    std::vector<uint8_t> received;
    std::deque<uint8_t> answers;
    bool rising = true;  // a mode 0 or 3 device

private:
    bool selected_;
};

class SpiModelTest : public McuTest {
protected:
    FakeDevice device{mcu.pin(1, 4)};

    void SetUp() override {
        open_gate(chip::clk::peri_clken::SPI);
        mcu.spi().attach(&device);
        // The link's pins as the board support sets them.
        write(port_reg(1, chip::gpio::PD), 1u << 4);
        write(port_reg(1, chip::gpio::DIR), read(port_reg(1, chip::gpio::DIR)) & ~(1u << 4));
        write(sel_reg(2, 3), 5);
        write(sel_reg(2, 4), 5);
        write(sel_reg(2, 5), 1);
        write(port_reg(2, chip::gpio::DIR), (read(port_reg(2, chip::gpio::DIR)) | 0x08) & ~0x30u);
        deselect();
        configure(kMstr | kSpen | kSpr2);  // 0xD0
    }
    void configure(uint32_t cr) {
        write(kCr, 0);
        write(kCr, cr);
        write(kStat, 0);
    }
    void select() {
        write(port_reg(1, chip::gpio::OUT), read(port_reg(1, chip::gpio::OUT)) & ~(1u << 4));
        write(kSsn, 0);
    }
    void deselect() {
        write(port_reg(1, chip::gpio::OUT), read(port_reg(1, chip::gpio::OUT)) | (1u << 4));
        write(kSsn, 1);
    }
    bool spif() { return read(kStat) & kSpif; }
    // Exchange one byte as the board support does: write, poll SPIF, read.
    uint8_t exchange(uint8_t tx) {
        write(kData, tx);
        for (int polls = 0; polls < 100'000 && !spif(); ++polls) run_cycles(10);
        return static_cast<uint8_t>(read(kData));
    }
};

TEST_F(SpiModelTest, TransferTakesEightClocksOfTheRateDivider) {
    constexpr uint32_t kDividers[] = {2, 4, 8, 16, 32, 64, 128};
    for (uint32_t code = 0; code < 7; ++code) {
        uint32_t cr = kMstr | kSpen | (code & 3) | ((code & 4) ? kSpr2 : 0);
        configure(cr);
        write(kData, 0x5A);
        // HCLK = PCLK here, so core cycles are PCLK cycles.
        uint64_t duration = 8 * kDividers[code];
        EXPECT_EQ(mcu.spi().byte_time(), periods(duration, 4'000'000)) << "code " << code;
        run_cycles(duration - 1);
        EXPECT_FALSE(spif()) << "code " << code;
        run_cycles(1);
        EXPECT_TRUE(spif()) << "code " << code;
    }
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

TEST_F(SpiModelTest, ExchangeIsFullDuplexWithTheSelectedDevice) {
    device.answers = {0xFF, 0x44, 0x63};
    select();
    EXPECT_EQ(exchange(0x01), 0xFF);
    EXPECT_EQ(exchange(0x02), 0x44);  // the answer of this very exchange
    EXPECT_EQ(exchange(0x03), 0x63);
    deselect();
    EXPECT_EQ(device.received, (std::vector<uint8_t>{0x01, 0x02, 0x03}));
    // Deselected: no device answers and MISO floats.
    EXPECT_EQ(exchange(0x04), kFloatingByte);
    EXPECT_EQ(device.received.size(), 3u);
    EXPECT_EQ(mcu.spi().bytes_transferred(), 4u);
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

TEST_F(SpiModelTest, SpifClearsOnTheNextDataWriteAndPollHintCoversTheTransfer) {
    select();
    exchange(0x10);
    EXPECT_TRUE(spif());
    EXPECT_EQ(mcu.spi().poll_hint(STAT).stable_until, kNever);
    write(kData, 0x11);
    EXPECT_FALSE(spif());
    PollHint h = mcu.spi().poll_hint(STAT);
    EXPECT_EQ(h.kind, PollHint::Kind::Stable);
    EXPECT_EQ(h.stable_until, scheduler.now() + mcu.spi().byte_time());
    run_until(h.stable_until);
    EXPECT_TRUE(spif());
}

TEST_F(SpiModelTest, DataWriteDuringATransferSetsWcolAndIsIgnored) {
    device.answers = {0xA1, 0xA2};
    select();
    write(kData, 0x01);
    run_cycles(10);
    write(kData, 0x02);
    EXPECT_TRUE(read(kStat) & kWcol);
    run_cycles(256);
    EXPECT_TRUE(spif());
    EXPECT_EQ(read(kData), 0xA1u);
    EXPECT_EQ(device.received, std::vector<uint8_t>{0x01});
    // The next accepted write clears both flags.
    write(kData, 0x03);
    EXPECT_FALSE(read(kStat) & (kWcol | kSpif));
}

TEST_F(SpiModelTest, StuckSpifNeverCompletes) {
    mcu.spi().set_spif_stuck(true);
    device.answers = {0x77};
    select();
    write(kData, 0x01);
    EXPECT_EQ(mcu.spi().poll_hint(STAT).stable_until, kNever);
    run_for(10 * kMillisecond);
    EXPECT_FALSE(spif());
    EXPECT_EQ(read(kData), 0x00u);  // nothing was ever received
    write(kData, 0x02);
    EXPECT_TRUE(read(kStat) & kWcol);
}

TEST_F(SpiModelTest, UnroutedPinsBreakTheLink) {
    device.answers = {0x5C, 0x5C};
    select();
    write(sel_reg(2, 3), 0);  // MISO back to GPIO: the answer never arrives
    EXPECT_EQ(exchange(0x01), 0x00);
    EXPECT_EQ(device.received.size(), 1u);
    write(sel_reg(2, 3), 5);
    write(sel_reg(2, 5), 0);  // no clock on the pin: the device sees nothing
    exchange(0x02);
    EXPECT_EQ(device.received.size(), 1u);
}

TEST_F(SpiModelTest, DataWriteWhileDisabledIsReported) {
    write(kCr, kMstr);
    write(kData, 0x01);
    EXPECT_TRUE(fault_contains("only an enabled master is modelled")) << faults();
}

TEST_F(SpiModelTest, TracedPinsDecodeInEveryMode) {
    mcu.set_trace_pins(true);
    Net& sck = mcu.pin(2, 5);
    Net& mosi = mcu.pin(2, 4);
    Net& miso = mcu.pin(2, 3);
    // Samples both data lines on the clock edge the mode samples on.
    struct Sampler {
        bool on_high = true;
        int samples = 8;
        uint8_t mosi = 0, miso = 0;
    } s;
    sck.watch([&](bool high) {
        if (high != s.on_high || s.samples >= 8) return;
        s.mosi = static_cast<uint8_t>(s.mosi << 1 | mosi.level());
        s.miso = static_cast<uint8_t>(s.miso << 1 | miso.level());
        ++s.samples;
    });
    for (int mode = 0; mode < 4; ++mode) {
        bool cpol = mode & 2, cpha = mode & 1;
        configure(kMstr | kSpen | kSpr2 | (cpol ? kCpol : 0) | (cpha ? kCpha : 0));
        EXPECT_EQ(sck.level(), cpol) << "mode " << mode;
        select();
        device.answers = {0xC5};
        device.rising = cpol == cpha;  // a device of the master's own mode
        s = {cpol == cpha, 0, 0, 0};
        EXPECT_EQ(exchange(0x3A), 0xC5) << "mode " << mode;
        deselect();
        EXPECT_EQ(s.samples, 8) << "mode " << mode;
        EXPECT_EQ(s.mosi, 0x3A) << "mode " << mode;
        EXPECT_EQ(s.miso, 0xC5) << "mode " << mode;
        EXPECT_EQ(sck.level(), cpol) << "mode " << mode;
    }
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

}  // namespace
}  // namespace hc32sim::test

namespace hc32sim::test {
namespace {

TEST_F(SpiModelTest, ChipSelectRaisedMidByteDeliversNothingAndTheRestFloats) {
    device.answers = {0xF0, 0x5A};
    select();
    write(kData, 0x44);
    // Half of the byte's 16 clock edges are out when the select rises.
    run_for(mcu.spi().byte_time() / 2);
    deselect();
    run_for(mcu.spi().byte_time());
    ASSERT_TRUE(spif());
    EXPECT_TRUE(device.received.empty()) << "a cut-short byte reached the device";
    // Bits 7..4 came from the device's answer, bits 3..0 from the floating line.
    uint8_t floating_low = kFloatingByte & 0x0F;
    EXPECT_EQ(read(kData), (0xF0u & 0xF0) | floating_low);
    // The next frame starts with a whole byte again.
    select();
    EXPECT_EQ(exchange(0x02), 0x5A);
    EXPECT_EQ(device.received, std::vector<uint8_t>{0x02});
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

// A mode 0 device behind a master in each mode: CPHA 1 makes the device
// sample MOSI as it changes (it takes the bit before), CPOL 1 with CPHA 0
// makes the master sample SDO as it changes; mode 3 clocks a mode 0 device
// as its own mode does.
TEST_F(SpiModelTest, AMode0DeviceSeesTheBitsEachMasterModeGivesIt) {
    struct Case {
        uint32_t mode;
        uint8_t device_gets;
        uint8_t master_reads;
    };
    constexpr Case kCases[] = {
        {0, 0x3A, 0xC5},
        {1, 0x1D, 0xC5},  // MOSI one bit late: the idle low level, then 0x3A >> 1
        {2, 0x3A, 0xE2},  // SDO's first bit read twice, its last never
        {3, 0x3A, 0xC5},
    };
    for (const Case& c : kCases) {
        device.received.clear();
        device.answers = {0xC5};
        configure(kMstr | kSpen | kSpr2 | ((c.mode & 2) ? kCpol : 0) | ((c.mode & 1) ? kCpha : 0));
        select();
        EXPECT_EQ(exchange(0x3A), c.master_reads) << "mode " << c.mode;
        deselect();
        EXPECT_EQ(device.received, std::vector<uint8_t>{c.device_gets}) << "mode " << c.mode;
    }
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

// Untraced, a byte is worked out whole where the edges allow it; traced, edge
// by edge. Both give a device of either sampling edge, behind a master in any
// mode, the same bits over a frame of several bytes (whose shift state
// carries over from byte to byte).
TEST_F(SpiModelTest, AFrameGivesTheSameBitsTracedOrNot) {
    constexpr uint8_t kSent[] = {0x3A, 0x81, 0xFF, 0x00, 0x6C};
    struct Outcome {
        std::vector<uint8_t> master_reads, device_gets;
    };
    auto frame = [&](bool traced, uint32_t mode, bool rising) {
        mcu.set_trace_pins(traced);
        device.rising = rising;
        device.received.clear();
        device.answers = {0xC5, 0x18, 0x00, 0xFF, 0xA7};
        configure(kMstr | kSpen | kSpr2 | ((mode & 2) ? kCpol : 0) | ((mode & 1) ? kCpha : 0));
        Outcome o;
        select();
        for (uint8_t b : kSent) o.master_reads.push_back(exchange(b));
        deselect();
        o.device_gets = device.received;
        return o;
    };
    for (uint32_t mode = 0; mode < 4; ++mode) {
        for (bool rising : {true, false}) {
            Outcome edge_by_edge = frame(true, mode, rising);
            Outcome whole = frame(false, mode, rising);
            EXPECT_EQ(whole.master_reads, edge_by_edge.master_reads) << "mode " << mode << " rising " << rising;
            EXPECT_EQ(whole.device_gets, edge_by_edge.device_gets) << "mode " << mode << " rising " << rising;
            EXPECT_EQ(whole.device_gets.size(), std::size(kSent)) << "mode " << mode << " rising " << rising;
        }
    }
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

// The device learns the SCK rate of every byte clocked while it is selected.
TEST_F(SpiModelTest, TheDeviceIsToldTheClockRateOfItsBytes) {
    struct RateDevice : FakeDevice {
        using FakeDevice::FakeDevice;
        void clocked_at(uint32_t hz) override { rates.push_back(hz); }
        std::vector<uint32_t> rates;
    } rated{mcu.pin(1, 4)};
    mcu.spi().attach(&rated);
    configure(kMstr | kSpen);  // rate code 0: PCLK / 2
    exchange(0x01);            // not selected: nothing
    select();
    exchange(0x02);
    configure(kMstr | kSpen | kSpr2);  // code 4: PCLK / 32
    exchange(0x03);
    EXPECT_EQ(rated.rates, (std::vector<uint32_t>{2'000'000, 125'000}));
}

}  // namespace
}  // namespace hc32sim::test
