#include "mcu_fixture.hpp"

namespace hc32sim::test {
namespace {

class BoardTest : public McuTest {};

using namespace chip::gpio;

TEST_F(BoardTest, LedTimelineFollowsItsPin) {
    // P35 as a push-pull output, toggled as the LED driver does.
    write(port_reg(3, DIR), read(port_reg(3, DIR)) & ~(1u << 5));
    EXPECT_FALSE(board.led1().on());
    std::vector<Led::Change> expected;
    for (int i = 0; i < 4; ++i) {
        run_for(500 * kMillisecond);
        write(port_reg(3, OUT), read(port_reg(3, OUT)) ^ (1u << 5));
        expected.push_back({scheduler.now(), i % 2 == 0});
    }
    EXPECT_EQ(board.led1().timeline(), expected);
    EXPECT_FALSE(board.led1().on());
    EXPECT_TRUE(board.led2().timeline().empty());
}

TEST_F(BoardTest, OnlyADrivenHighLightsAnLed) {
    // P36 with the MCU's pull-up but still an input: the LED's load wins.
    write(port_reg(3, PU), 1u << 6);
    EXPECT_FALSE(board.led2().on());
    write(port_reg(3, DIR), read(port_reg(3, DIR)) & ~(1u << 6));
    write(port_reg(3, OUT), 1u << 6);
    EXPECT_TRUE(board.led2().on());
    ASSERT_EQ(board.led2().timeline().size(), 1u);
    EXPECT_TRUE(board.led2().timeline()[0].on);
}

TEST_F(BoardTest, ButtonPressPullsP33LowForItsDuration) {
    // The firmware reads P33 as a digital input without pulls.
    auto pin_high = [&] { return (read(port_reg(3, IN)) >> 3) & 1; };
    EXPECT_TRUE(pin_high());  // the board pull-up
    board.button().press(10 * kMillisecond, 30 * kMillisecond);
    run_until(10 * kMillisecond - 1);
    EXPECT_TRUE(pin_high());
    run_until(10 * kMillisecond);
    EXPECT_FALSE(pin_high());
    EXPECT_TRUE(board.button().pressed());
    run_until(40 * kMillisecond - 1);
    EXPECT_FALSE(pin_high());
    run_until(40 * kMillisecond);
    EXPECT_TRUE(pin_high());

    board.button().hold(50 * kMillisecond);
    run_until(10 * kSecond);
    EXPECT_FALSE(pin_high());
    EXPECT_EQ(board.button().presses(), (std::vector<Button::Press>{{10 * kMillisecond, 30 * kMillisecond},
                                                                    {50 * kMillisecond, kNever - 50 * kMillisecond}}));
    board.button().reset();
    EXPECT_TRUE(pin_high());
}

TEST_F(BoardTest, OverlappingPressesKeepTheButtonDownUntilTheLastEnds) {
    board.button().press(1 * kMillisecond, 10 * kMillisecond);
    board.button().press(5 * kMillisecond, 10 * kMillisecond);
    run_until(12 * kMillisecond);
    EXPECT_FALSE(mcu.pin(3, 3).level());
    run_until(15 * kMillisecond);
    EXPECT_TRUE(mcu.pin(3, 3).level());
}

TEST_F(BoardTest, SerialEndpointQueuesSendsAndDecodesWhatComesBack) {
    // Loop the host's line back to its receiver through a GPIO-free wire:
    // P02 (host -> MCU) mirrored onto P01 (MCU -> host).
    char wire;
    mcu.pin(0, 2).watch([&](bool high) { mcu.pin(0, 1).drive(&wire, Drive::strong(high)); });
    mcu.pin(0, 1).drive(&wire, Drive::strong(true));
    const std::vector<uint8_t> first = {0x00, 0xFF, 0x81};
    const std::vector<uint8_t> second = {'o', 'k'};
    board.serial().send(first);
    board.serial().send(second);  // queued after the first
    EXPECT_EQ(board.serial().send_end_time(), bit_times(50, 9600));
    run_for(bit_times(51, 9600));
    std::vector<uint8_t> all = first;
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(board.serial().received(), all);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(board.serial().frames()[i].start, bit_times(10 * i, 9600)) << i;
        EXPECT_TRUE(board.serial().frames()[i].stop_ok) << i;
    }

    // A receiver at another rate misreads the same line.
    board.serial().clear_received();
    board.serial().set_rx_baud(4800);
    board.serial().send(std::vector<uint8_t>{0x55});
    run_for(bit_times(12, 4800));
    ASSERT_EQ(board.serial().frames().size(), 1u);
    const auto& f = board.serial().frames()[0];
    EXPECT_FALSE(f.byte == 0x55 && f.stop_ok);
}

TEST_F(BoardTest, SendAtStartsLaterOrAfterTheQueue) {
    board.serial().send_at(5 * kMillisecond, std::vector<uint8_t>{0x01});
    std::vector<SimTime> falls;
    mcu.pin(0, 2).watch([&](bool high) {
        if (!high) falls.push_back(scheduler.now());
    });
    board.serial().send_at(0, std::vector<uint8_t>{0x02});  // queued behind the first
    run_for(20 * kMillisecond);
    ASSERT_GE(falls.size(), 2u);
    EXPECT_EQ(falls.front(), 5 * kMillisecond);
    // Each send is timed to the picosecond on its own; the queue may round once per send.
    EXPECT_NEAR(static_cast<double>(board.serial().send_end_time()),
                static_cast<double>(5 * kMillisecond + bit_times(20, 9600)), 2.0);
}

TEST_F(BoardTest, StreamedSerialInputIsReadAsItBecomesDueAndTimedAsASend) {
    char wire;
    mcu.pin(0, 2).watch([&](bool high) { mcu.pin(0, 1).drive(&wire, Drive::strong(high)); });
    mcu.pin(0, 1).drive(&wire, Drive::strong(true));
    // An endless source: a byte is taken only when its frame starts.
    uint64_t taken = 0;
    board.serial().stream_at(kMillisecond, [&taken]() -> std::optional<uint8_t> { return uint8_t(taken++); });
    EXPECT_EQ(board.serial().send_end_time(), kNever);
    EXPECT_EQ(taken, 1u);
    constexpr uint64_t kFrames = 500;
    run_for(kMillisecond + bit_times(10 * kFrames, 9600) - 1);
    EXPECT_EQ(taken, kFrames);
    // The last frame's stop bit is sampled half a bit before it ends.
    ASSERT_EQ(board.serial().frames().size(), kFrames);
    for (size_t i = 0; i < kFrames; ++i) {
        // Every frame timed from the stream's start, as one send would be.
        EXPECT_EQ(board.serial().frames()[i].start, kMillisecond + bit_times(10 * i, 9600)) << i;
        EXPECT_EQ(board.serial().frames()[i].byte, uint8_t(i)) << i;
    }

    // A finite stream ends, and a send queued behind it follows at once.
    board.reset();
    mcu.pin(0, 1).drive(&wire, Drive::strong(true));
    const SimTime start = scheduler.now();
    std::vector<uint8_t> two = {'h', 'i'};
    board.serial().stream_at(start, [&two, i = size_t(0)]() mutable -> std::optional<uint8_t> {
        if (i == two.size()) return std::nullopt;
        return two[i++];
    });
    board.serial().send(std::vector<uint8_t>{'!'});
    run_for(bit_times(31, 9600));
    EXPECT_EQ(board.serial().received(), (std::vector<uint8_t>{'h', 'i', '!'}));
    ASSERT_EQ(board.serial().frames().size(), 3u);
    EXPECT_EQ(board.serial().frames()[2].start, start + bit_times(20, 9600));
    EXPECT_EQ(board.serial().send_end_time(), board.serial().frames()[2].start + bit_times(10, 9600));
}

// The module's schematic, written here on its own so that a wrong entry in
// the board table fails: signal, pin net, MCU direction, trace label.
struct Wired {
    chip::BoardSignal signal;
    const char* net;
    chip::PinDirection direction;
    const char* trace;
};
constexpr Wired kSchematic[] = {
    {chip::BoardSignal::SpiSck, "P25", chip::PinDirection::Output, "sck"},
    {chip::BoardSignal::SpiMosi, "P24", chip::PinDirection::Output, "mosi"},
    {chip::BoardSignal::SpiMiso, "P23", chip::PinDirection::Input, "miso"},
    {chip::BoardSignal::RadioNsel, "P14", chip::PinDirection::Output, "nss"},
    {chip::BoardSignal::SerialTx, "P01", chip::PinDirection::Output, "uart_tx"},
    {chip::BoardSignal::SerialRx, "P02", chip::PinDirection::Input, "uart_rx"},
    {chip::BoardSignal::Led1, "P35", chip::PinDirection::Output, "led1"},
    {chip::BoardSignal::Led2, "P36", chip::PinDirection::Output, "led2"},
    {chip::BoardSignal::Button, "P33", chip::PinDirection::Input, "button"},
    {chip::BoardSignal::RadioSdn, "P34", chip::PinDirection::Output, "sdn"},
    {chip::BoardSignal::RadioNirq, "P26", chip::PinDirection::Input, "nirq"},
    {chip::BoardSignal::RadioGpio0, "P33", chip::PinDirection::Input, nullptr},
    {chip::BoardSignal::RadioGpio1, "P32", chip::PinDirection::Input, "gpio1"},
    {chip::BoardSignal::RadioGpio2, "P15", chip::PinDirection::Input, "gpio2"},
    {chip::BoardSignal::RadioGpio3, "P03", chip::PinDirection::Input, "gpio3"},
};

TEST_F(BoardTest, BoardTableMatchesTheSchematic) {
    ASSERT_EQ(std::size(chip::kBoardPins), std::size(kSchematic));
    for (const Wired& w : kSchematic) {
        const chip::BoardPin& p = chip::board_pin(w.signal);
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.signal, w.signal);
        EXPECT_EQ(mcu.pin(w.signal).name(), w.net);
        EXPECT_EQ(p.direction, w.direction);
        EXPECT_STREQ(p.trace ? p.trace : "(none)", w.trace ? w.trace : "(none)");
    }
}

TEST_F(BoardTest, PartsSitOnTheirBoardTablePins) {
    // Each part loads or drives the net the table names, and only that one.
    write(port_reg(3, DIR), read(port_reg(3, DIR)) & ~0x60u);  // the LED pins as outputs
    for (chip::BoardSignal led : {chip::BoardSignal::Led1, chip::BoardSignal::Led2}) {
        const chip::BoardPin& p = chip::board_pin(led);
        Led& part = led == chip::BoardSignal::Led1 ? board.led1() : board.led2();
        EXPECT_EQ(part.name(), p.name);
        write(port_reg(p.at.port, OUT), 1u << p.at.pin);
        EXPECT_TRUE(part.on()) << p.name;
        write(port_reg(p.at.port, OUT), 0);
        EXPECT_FALSE(part.on()) << p.name;
    }
    EXPECT_TRUE(mcu.pin(chip::BoardSignal::Button).level());  // the board pull-up
    board.button().hold(0);
    run_for(kMicrosecond);
    EXPECT_FALSE(mcu.pin(chip::BoardSignal::Button).level());

    // The host's serial line idles at mark on the MCU's RXD pin.
    EXPECT_TRUE(mcu.pin(chip::BoardSignal::SerialRx).level());
    EXPECT_EQ(&mcu.pin(chip::BoardSignal::SerialRx), &mcu.gpio().signal_net(chip::Signal::Uart1Rxd));
    EXPECT_EQ(&mcu.pin(chip::BoardSignal::SerialTx), &mcu.gpio().signal_net(chip::Signal::Uart1Txd));
}

}  // namespace
}  // namespace hc32sim::test
