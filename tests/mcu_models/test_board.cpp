#include "mcu_fixture.hpp"

namespace hc32sim::test {
namespace {

using namespace chip::gpio;

TEST_F(McuTest, LedTimelineFollowsItsPin) {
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

TEST_F(McuTest, OnlyADrivenHighLightsAnLed) {
    // P36 with the MCU's pull-up but still an input: the LED's load wins.
    write(port_reg(3, PU), 1u << 6);
    EXPECT_FALSE(board.led2().on());
    write(port_reg(3, DIR), read(port_reg(3, DIR)) & ~(1u << 6));
    write(port_reg(3, OUT), 1u << 6);
    EXPECT_TRUE(board.led2().on());
    ASSERT_EQ(board.led2().timeline().size(), 1u);
    EXPECT_TRUE(board.led2().timeline()[0].on);
}

TEST_F(McuTest, ButtonPressPullsP33LowForItsDuration) {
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
    EXPECT_EQ(board.button().presses(),
              (std::vector<Button::Press>{{10 * kMillisecond, 30 * kMillisecond},
                                          {50 * kMillisecond, kNever - 50 * kMillisecond}}));
    board.button().reset();
    EXPECT_TRUE(pin_high());
}

TEST_F(McuTest, OverlappingPressesKeepTheButtonDownUntilTheLastEnds) {
    board.button().press(1 * kMillisecond, 10 * kMillisecond);
    board.button().press(5 * kMillisecond, 10 * kMillisecond);
    run_until(12 * kMillisecond);
    EXPECT_FALSE(mcu.pin(3, 3).level());
    run_until(15 * kMillisecond);
    EXPECT_TRUE(mcu.pin(3, 3).level());
}

TEST_F(McuTest, SerialEndpointQueuesSendsAndDecodesWhatComesBack) {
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

TEST_F(McuTest, SendAtStartsLaterOrAfterTheQueue) {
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

}  // namespace
}  // namespace hc32sim::test
