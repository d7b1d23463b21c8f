#include "mcu_fixture.hpp"

namespace hc32sim::test {
namespace {

class GpioModelTest : public McuTest {};

using namespace chip::gpio;

TEST_F(GpioModelTest, PinNetsAreNamedByPortAndPin) {
    EXPECT_EQ(mcu.pin(0, 0).name(), "P00");
    EXPECT_EQ(mcu.pin(2, 5).name(), "P25");
    EXPECT_EQ(mcu.pin(3, 7).name(), "P37");
    EXPECT_THROW(mcu.pin(4, 0), std::out_of_range);
    EXPECT_THROW(mcu.pin(0, 8), std::out_of_range);
}

TEST_F(GpioModelTest, GpioDrivesPinsAsConfigured) {
    struct Case {
        const char* name;
        bool output, latch, pull_up, pull_down, open_drain, analog;
        Drive expected_output;
        bool expected_level;  // with nobody else on the net
    };
    const Case kCases[] = {
        {"push-pull high", true, true, false, false, false, false, Drive::strong(true), true},
        {"push-pull low, pull-up", true, false, true, false, false, false, Drive::strong(false), false},
        {"open drain released, pull-up", true, true, true, false, true, false, Drive::off(), true},
        {"open drain low", true, false, true, false, true, false, Drive::strong(false), false},
        {"input, pull-up", false, false, true, false, false, false, Drive::off(), true},
        {"input, pull-down", false, true, false, true, false, false, Drive::off(), false},
        {"analog output", true, true, true, false, false, true, Drive::off(), false},
    };
    constexpr int kPort = 1, kPin = 6;
    const uint32_t bit = 1u << kPin;
    for (const Case& c : kCases) {
        mcu.gpio().reset();
        // Start from a low level so that a pull-up shows.
        char probe;
        mcu.pin(kPort, kPin).drive(&probe, Drive::strong(false));
        mcu.pin(kPort, kPin).drive(&probe, Drive::off());
        auto set = [&](uint32_t reg, bool on) {
            uint32_t a = port_reg(kPort, reg);
            write(a, on ? read(a) | bit : read(a) & ~bit);
        };
        set(ADS, c.analog);
        set(OUT, c.latch);
        set(PU, c.pull_up);
        set(PD, c.pull_down);
        set(OD, c.open_drain);
        set(DIR, !c.output);
        EXPECT_EQ(mcu.gpio().output_drive(kPort, kPin), c.expected_output) << c.name;
        EXPECT_EQ(mcu.pin(kPort, kPin).level(), c.expected_level) << c.name;
        // IN shows the pin's level; an analog pin reads 0.
        EXPECT_EQ((read(port_reg(kPort, IN)) & bit) != 0, c.expected_level && !c.analog) << c.name;
    }
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

TEST_F(GpioModelTest, GpioInputReadsWhatOthersDriveAndPullsGiveWay) {
    // P33: the board pulls it up; an input with the MCU's pull-down off.
    constexpr uint32_t bit = 1u << 3;
    EXPECT_TRUE(read(port_reg(3, IN)) & bit);
    char other;
    mcu.pin(3, 3).drive(&other, Drive::strong(false));
    EXPECT_FALSE(read(port_reg(3, IN)) & bit);
    mcu.pin(3, 3).drive(&other, Drive::off());
    EXPECT_TRUE(read(port_reg(3, IN)) & bit);
    // A pin switched to analog reads 0 whatever its level.
    write(port_reg(3, ADS), bit);
    EXPECT_FALSE(read(port_reg(3, IN)) & bit);
    EXPECT_TRUE(mcu.pin(3, 3).level());
}

TEST_F(GpioModelTest, FunctionPinsCarryTheirPeripheralOnlyWhenRouted) {
    // P01 as UART1 TXD: the UART idles high.
    write(sel_reg(0, 1), 3);
    EXPECT_EQ(mcu.gpio().output_drive(0, 1), Drive::off());  // still an input
    write(port_reg(0, DIR), read(port_reg(0, DIR)) & ~0x2u);
    EXPECT_EQ(mcu.gpio().output_drive(0, 1), Drive::strong(true));
    EXPECT_TRUE(mcu.gpio().routed(chip::Signal::Uart1Txd));
    mcu.gpio().set_signal_output(chip::Signal::Uart1Txd, false);
    EXPECT_FALSE(mcu.pin(0, 1).level());
    // Back to GPIO: the latch (0 after reset) drives.
    mcu.gpio().set_signal_output(chip::Signal::Uart1Txd, true);
    write(sel_reg(0, 1), 0);
    EXPECT_EQ(mcu.gpio().output_drive(0, 1), Drive::strong(false));
    EXPECT_FALSE(mcu.gpio().routed(chip::Signal::Uart1Txd));

    // An input function never drives, whatever DIR says.
    write(sel_reg(0, 2), 3);
    write(port_reg(0, DIR), read(port_reg(0, DIR)) & ~0x4u);
    EXPECT_EQ(mcu.gpio().output_drive(0, 2), Drive::off());
    EXPECT_TRUE(mcu.gpio().routed(chip::Signal::Uart1Rxd));
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

// routed() follows every register it depends on, for each signal: its
// pin's function select, ADS and, for an output signal, DIR.
TEST_F(GpioModelTest, EverySignalIsRoutedOnlyWhileSelectAnalogAndDirectionSayIt) {
    for (const chip::PinFunction& f : chip::kPinFunctions) {
        SCOPED_TRACE(mcu.pin(f.at).name());
        const int port = f.at.port;
        const uint32_t bit = 1u << f.at.pin;
        mcu.gpio().reset();
        EXPECT_FALSE(mcu.gpio().routed(f.signal));
        write(sel_reg(port, f.at.pin), f.sel);
        EXPECT_EQ(mcu.gpio().routed(f.signal), !f.output);  // every pin an input after reset
        write(port_reg(port, DIR), read(port_reg(port, DIR)) & ~bit);
        EXPECT_TRUE(mcu.gpio().routed(f.signal));
        write(port_reg(port, ADS), bit);
        EXPECT_FALSE(mcu.gpio().routed(f.signal));
        write(port_reg(port, ADS), 0);
        EXPECT_TRUE(mcu.gpio().routed(f.signal));
        write(port_reg(port, DIR), read(port_reg(port, DIR)) | bit);
        EXPECT_EQ(mcu.gpio().routed(f.signal), !f.output);
        write(sel_reg(port, f.at.pin), 0);
        EXPECT_FALSE(mcu.gpio().routed(f.signal));
        // Another pin's bits leave it as it is.
        write(sel_reg(port, f.at.pin), f.sel);
        write(port_reg(port, DIR), read(port_reg(port, DIR)) & ~bit);
        write(port_reg(port, ADS), pin_bits::kAllPins & ~bit);
        EXPECT_TRUE(mcu.gpio().routed(f.signal));
        mcu.gpio().reset();
        EXPECT_FALSE(mcu.gpio().routed(f.signal));
    }
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

TEST_F(GpioModelTest, AFunctionThePinDoesNotHaveIsReported) {
    write(sel_reg(2, 5), 5);  // SCK is function 1 on P25
    EXPECT_TRUE(fault_contains("P25 set to function 5")) << faults();
    diag.faults.clear();
    write(sel_reg(2, 5), 1);
    write(sel_reg(1, 4), 0);
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

TEST_F(GpioModelTest, GpioControlRegistersAreStored) {
    write(gpio(CTRL1), ctrl1::HCLK_EN.mask());
    EXPECT_EQ(read(gpio(CTRL1)), ctrl1::HCLK_EN.mask());
    EXPECT_EQ(mcu.gpio().field("CTRL1", "HCLK_EN"), 1u);
    write(gpio(CTRL1), 0);
    EXPECT_EQ(mcu.gpio().field("CTRL1", "HCLK_EN"), 0u);
    read(gpio(0x30C));
    EXPECT_TRUE(fault_contains("unmodelled")) << faults();
}

}  // namespace
}  // namespace hc32sim::test

namespace hc32sim::test {
namespace {

// A firmware that assigns PERI_CLKEN instead of setting its own bit closes
// the GPIO and flash gates too: those blocks then take no access (reported),
// and the pins stay as they were.
TEST_F(GpioModelTest, ClosedGpioAndFlashGatesRefuseEveryAccess) {
    using namespace chip::gpio;
    constexpr int kPort = 3, kPin = 5;  // LED1
    const uint32_t bit = 1u << kPin;
    write(port_reg(kPort, DIR), read(port_reg(kPort, DIR)) & ~bit);
    ASSERT_FALSE(mcu.pin(kPort, kPin).level());
    write(clk(chip::clk::PERI_CLKEN), chip::clk::peri_clken::SPI.mask());  // GPIO and FLASH closed
    ASSERT_TRUE(diag.faults.empty()) << faults();

    write(port_reg(kPort, OUT), bit);
    EXPECT_TRUE(fault_contains("GPIO accessed with its clock gate closed")) << faults();
    EXPECT_FALSE(mcu.pin(kPort, kPin).level()) << "the LED lit through a closed gate";
    EXPECT_EQ(mcu.gpio().peek(port_block(kPort) + OUT), 0u);
    diag.faults.clear();
    EXPECT_EQ(read(port_reg(kPort, DIR)), 0u);
    EXPECT_TRUE(fault_contains("GPIO accessed with its clock gate closed")) << faults();

    diag.faults.clear();
    const uint32_t cr = flash::kControllerBase + flash::CR;
    uint32_t cr_before = mcu.flash_controller().peek(flash::CR);
    write(flash::kControllerBase + flash::BYPASS, 0x5A5A);
    write(flash::kControllerBase + flash::BYPASS, 0xA5A5);
    write(cr, 1);
    EXPECT_EQ(read(cr), 0u);
    EXPECT_TRUE(fault_contains("FLASH accessed with its clock gate closed")) << faults();
    EXPECT_EQ(mcu.flash_controller().peek(flash::CR), cr_before);

    // Opened again, both work.
    diag.faults.clear();
    open_gate(chip::clk::peri_clken::GPIO);
    write(port_reg(kPort, OUT), bit);
    EXPECT_TRUE(mcu.pin(kPort, kPin).level());
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

}  // namespace
}  // namespace hc32sim::test

namespace hc32sim::test {
namespace {

// The port interrupt, reached at the addresses of the chip facts: enables
// at +0x28..+0x34 of the port block, STAT and ICLR at 0x200 + 0x40 x port.
class GpioModelInterruptTest : public McuTest {
protected:
    static constexpr uint32_t kHie = 0x28, kLie = 0x2C, kRie = 0x30, kFie = 0x34;
    static constexpr uint32_t stat(int port) { return 0x40020E00u + 0x40u * port; }
    static constexpr uint32_t iclr(int port) { return 0x40020E10u + 0x40u * port; }
    static constexpr uint32_t enable(int port, uint32_t reg) { return 0x40020D00u + 0x40u * port + reg; }

    // A driver of the test's own on a pin that is an input without pulls.
    char driver = 0;
    void drive(int port, int pin, bool high) { mcu.pin(port, pin).drive(&driver, Drive::strong(high)); }
    bool line(int port) { return mcu.nvic().line(port); }  // PORTn is IRQ n
    bool stat_bit(int port, int pin) { return (read(stat(port)) >> pin) & 1; }
};

TEST_F(GpioModelInterruptTest, EachConditionLatchesOrHoldsAsTheChipDoes) {
    enum class Do { Enable, Rise, Fall, Clear, Disable, Analog };
    struct Step {
        Do action;
        bool stat, line;
    };
    struct Case {
        const char* name;
        uint32_t enables;  // register offsets in the port block, 0: none
        uint32_t also;
        std::vector<Step> steps;
    };
    const Case kCases[] = {
        {"rising edge",
         kRie,
         0,
         {{Do::Enable, 0, 0}, {Do::Fall, 0, 0}, {Do::Rise, 1, 1}, {Do::Fall, 1, 1}, {Do::Clear, 0, 0}}},
        {"falling edge",
         kFie,
         0,
         {{Do::Enable, 0, 0}, {Do::Rise, 0, 0}, {Do::Fall, 1, 1}, {Do::Rise, 1, 1}, {Do::Clear, 0, 0}}},
        {"both edges",
         kRie,
         kFie,
         {{Do::Enable, 0, 0}, {Do::Rise, 1, 1}, {Do::Clear, 0, 0}, {Do::Fall, 1, 1}, {Do::Clear, 0, 0}}},
        {"high level",
         kHie,
         0,
         {{Do::Enable, 0, 0}, {Do::Rise, 1, 1}, {Do::Clear, 1, 1}, {Do::Fall, 0, 0}, {Do::Rise, 1, 1}}},
        {"low level", kLie, 0, {{Do::Enable, 1, 1}, {Do::Clear, 1, 1}, {Do::Rise, 0, 0}, {Do::Fall, 1, 1}}},
        {"edge kept when disabled",
         kFie,
         0,
         {{Do::Enable, 0, 0}, {Do::Rise, 0, 0}, {Do::Fall, 1, 1}, {Do::Disable, 1, 0}, {Do::Clear, 0, 0}}},
        {"analog pin", kLie, kRie, {{Do::Enable, 1, 1}, {Do::Analog, 0, 0}, {Do::Rise, 0, 0}, {Do::Fall, 0, 0}}},
    };
    constexpr int kPort = 1, kPin = 0;  // a pin the board leaves free
    const uint32_t bit = 1u << kPin;
    for (const Case& c : kCases) {
        mcu.reset();
        drive(kPort, kPin, false);
        for (const Step& s : c.steps) {
            switch (s.action) {
                case Do::Enable:
                    write(enable(kPort, c.enables), bit);
                    if (c.also) write(enable(kPort, c.also), bit);
                    break;
                case Do::Rise:
                    drive(kPort, kPin, true);
                    break;
                case Do::Fall:
                    drive(kPort, kPin, false);
                    break;
                case Do::Clear:
                    write(iclr(kPort), ~bit & 0xFF);
                    break;
                case Do::Disable:
                    write(enable(kPort, c.enables), 0);
                    break;
                case Do::Analog:
                    write(port_reg(kPort, ADS), bit);
                    break;
            }
            EXPECT_EQ(stat_bit(kPort, kPin), s.stat) << c.name << ", step " << (&s - c.steps.data());
            EXPECT_EQ(line(kPort), s.line) << c.name << ", step " << (&s - c.steps.data());
        }
    }
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

TEST_F(GpioModelInterruptTest, AnEdgeRaisesTheLineAtTheTimeOfTheChange) {
    constexpr int kPort = 2, kPin = 7;
    write(enable(kPort, kRie), 1u << kPin);
    drive(kPort, kPin, false);
    constexpr SimTime kAt = 123'456'789;  // between two core cycles
    scheduler.at(kAt, [&] { drive(kPort, kPin, true); });
    run_until(kAt - 1);
    EXPECT_FALSE(line(kPort));
    EXPECT_FALSE(mcu.nvic().pending(kPort));
    run_until(kAt);
    EXPECT_TRUE(line(kPort));
    EXPECT_TRUE(mcu.nvic().pending(kPort));
    // ICLR ends it; the NVIC keeps what it latched.
    write(iclr(kPort), 0);
    EXPECT_FALSE(line(kPort));
    EXPECT_EQ(read(iclr(kPort)), 0xFFu);
}

TEST_F(GpioModelInterruptTest, EachPortHasItsOwnLine) {
    for (int port = 0; port < 4; ++port) {
        mcu.reset();
        constexpr int kPin = 7;
        for (int p = 0; p < 4; ++p) {
            drive(p, kPin, false);
            write(enable(p, kRie), 1u << kPin);
        }
        drive(port, kPin, true);
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(line(p), p == port) << "edge on port " << port << ", line of port " << p;
            EXPECT_EQ(read(stat(p)), p == port ? 1u << kPin : 0u) << "edge on port " << port;
        }
    }
}

TEST_F(GpioModelInterruptTest, TheButtonOnP33RaisesPort3) {
    // P33 as the firmware sets it: a digital input, the board pulls it up.
    constexpr uint32_t kP33 = 1u << 3;
    write(enable(3, kFie), kP33);
    board.button().press(2 * kMillisecond, 5 * kMillisecond);
    run_until(2 * kMillisecond - 1);
    EXPECT_FALSE(line(3));
    run_until(2 * kMillisecond);
    EXPECT_TRUE(line(3));
    EXPECT_EQ(read(stat(3)), kP33);
    write(iclr(3), ~kP33);
    EXPECT_FALSE(line(3));
    // Released: a rising edge, not enabled here.
    run_until(8 * kMillisecond);
    EXPECT_FALSE(line(3));

    // As a level: high for as long as the button is held.
    write(enable(3, kFie), 0);
    write(enable(3, kLie), kP33);
    EXPECT_FALSE(line(3));
    board.button().press(10 * kMillisecond, 1 * kMillisecond);
    run_until(10 * kMillisecond);
    EXPECT_TRUE(line(3));
    run_until(11 * kMillisecond - 1);
    EXPECT_TRUE(line(3));
    run_until(11 * kMillisecond);
    EXPECT_FALSE(line(3));
    EXPECT_EQ(read(stat(3)), 0u);
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

TEST_F(GpioModelInterruptTest, DetectionGoesOnWithTheGateClosed) {
    constexpr int kPort = 0, kPin = 0;
    write(enable(kPort, kRie), 1u << kPin);
    drive(kPort, kPin, false);
    write(clk(chip::clk::PERI_CLKEN), 0);
    drive(kPort, kPin, true);
    EXPECT_TRUE(line(kPort));
    // The registers still refuse every access.
    write(iclr(kPort), 0);
    EXPECT_TRUE(fault_contains("GPIO accessed with its clock gate closed")) << faults();
    EXPECT_TRUE(line(kPort));
    open_gate(chip::clk::peri_clken::GPIO);
    write(iclr(kPort), 0);
    EXPECT_FALSE(line(kPort));
}

TEST_F(GpioModelInterruptTest, ResetDropsEnablesEdgesAndLines) {
    write(enable(3, kLie), 1u << 3);
    write(enable(0, kHie), 1u << 0);
    drive(0, 0, true);
    ASSERT_TRUE(line(0));
    mcu.reset();
    EXPECT_FALSE(line(0));
    EXPECT_FALSE(line(3));
    EXPECT_EQ(read(enable(0, kHie)), 0u);
    EXPECT_EQ(read(stat(0)), 0u);
    // Edges after reset latch nothing without an enable.
    drive(0, 0, false);
    drive(0, 0, true);
    EXPECT_EQ(read(stat(0)), 0u);
    EXPECT_TRUE(diag.faults.empty()) << faults();
}

}  // namespace
}  // namespace hc32sim::test
