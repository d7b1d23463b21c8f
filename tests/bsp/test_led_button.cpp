// drv_led and drv_button on the emulated board.
#include "bsp_rig.hpp"

namespace bsp {
namespace {

// Calls the LED and button drivers by symbol and compares what they report with pin levels, driver
// state bytes and the simulated board. The LED tests walk through a sequence in which each call
// builds on the state left by the one before. The button tests schedule presses on the simulated
// clock before calling the check, then judge both its result and the time it took. Each test, and
// each button case, starts from a fresh Rig and must call the driver's init first.
constexpr uint32_t kRed = 0, kGreen = 1;

// One driver call and the state of both LEDs expected after it; op is the firmware symbol to call
// and led its only argument.
struct LedStep {
    const char* op;
    uint32_t led;
    bool led1_on, led2_on;  // pins P35, P36 (and the board's LEDs)
};

TEST(BspLed, InitTurnsBothOffAndTheOperationsFollowTheirState) {
    Rig rig("bsp_22m");
    rig.call("drv_led_init");
    EXPECT_FALSE(rig.pin(3, 5));
    EXPECT_FALSE(rig.pin(3, 6));
    EXPECT_EQ(rig.u8("led1_sta"), 0u);
    EXPECT_EQ(rig.u8("led2_sta"), 0u);
    EXPECT_EQ(rig.mcu().gpio().output_drive(3, 5).strength, hc32sim::Strength::Strong) << "P35 output";
    EXPECT_EQ(rig.mcu().gpio().output_drive(3, 6).strength, hc32sim::Strength::Strong) << "P36 output";

    // The rows are cumulative: each expectation includes the effect of all rows above it, so a row
    // cannot be moved or dropped alone. The last row starts with LED 2 on, so selector 7 switches
    // it off.
    const LedStep steps[] = {
        {"drv_led_flashing", kRed, true, false},   {"drv_led_flashing", kRed, false, false},
        {"drv_led_flashing", kGreen, false, true}, {"drv_led_flashing", kRed, true, true},
        {"drv_led_off", kGreen, true, false},                                           // on -> off, LED 1 untouched
        {"drv_led_flashing", kGreen, true, true},                                       // lights again after off
        {"drv_led_off", kRed, false, true},        {"drv_led_off", kRed, false, true},  // off while off stays off
        {"drv_led_flashing", 7, false, false},                                          // any selector but 0 is LED 2
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.op) + "(" + std::to_string(s.led) + ")");
        rig.call(s.op, {s.led});
        EXPECT_EQ(rig.pin(3, 5), s.led1_on);
        EXPECT_EQ(rig.pin(3, 6), s.led2_on);
        EXPECT_EQ(rig.board().led1().on(), s.led1_on);
        EXPECT_EQ(rig.board().led2().on(), s.led2_on);
        EXPECT_EQ(rig.u8("led1_sta"), s.led1_on ? 1u : 0u);
        EXPECT_EQ(rig.u8("led2_sta"), s.led2_on ? 1u : 0u);
    }
}

TEST(BspLed, SixToggleRoundsBlinkBothThreeTimesAndEndOff) {
    Rig rig("bsp_22m");
    rig.call("drv_led_init");
    // Drops the changes made during start-up and init, so the six counted below come from the six
    // rounds alone.
    rig.board().led1().clear();
    rig.board().led2().clear();
    for (int round = 0; round < 6; ++round) {
        rig.call("drv_led_flashing", {kRed});
        rig.call("drv_led_flashing", {kGreen});
        rig.call("delay1ms", {500}, 100'000'000);
    }
    for (auto* led : {&rig.board().led1(), &rig.board().led2()}) {
        ASSERT_EQ(led->timeline().size(), 6u) << led->name();
        for (size_t i = 0; i < 6; ++i) {
            // Both LEDs start off, so changes 0, 2 and 4 switch on and 1, 3 and 5 switch off.
            EXPECT_EQ(led->timeline()[i].on, i % 2 == 0) << led->name() << " change " << i;
        }
        EXPECT_FALSE(led->on());
        // The first on-time spans one 500 ms delay plus the driver calls between the two toggles;
        // the 2 ms tolerance absorbs those.
        const SimTime on_time = led->timeline()[1].time - led->timeline()[0].time;
        EXPECT_NEAR(double(on_time), double(500 * kMillisecond), double(2 * kMillisecond));
    }
}

// One press scenario with the expected return value and the bounds on how long the check may take.
struct ButtonCase {
    const char* what;
    SimTime press_after;  // from the call, kNever for no press
    SimTime press_duration;
    uint32_t result;
    SimTime min_time, max_time;
};

TEST(BspButton, CheckReportsOnlyAPressSeenAtBothReads) {
    // A call that finds the button up returns within 100 us; one that finds it down spends about
    // 20 ms before its second read. The 10 ms press therefore costs the full wait and still yields
    // 0, while the press at 1 ms comes after the check has returned.
    const ButtonCase cases[] = {
        {"released", hc32sim::kNever, 0, 0, 0, 100 * kMicrosecond},
        {"held through both reads", 0, 200 * kMillisecond, 1, 20 * kMillisecond, 21 * kMillisecond},
        {"released within the debounce", 0, 10 * kMillisecond, 0, 20 * kMillisecond, 21 * kMillisecond},
        {"pressed after the first read", 1 * kMillisecond, 100 * kMillisecond, 0, 0, 100 * kMicrosecond},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig("bsp_22m");
        rig.call("drv_button_init");
        EXPECT_EQ((rig.peek(reg::dir(3)) >> 3) & 1u, 1u) << "P33 input";
        EXPECT_EQ((rig.peek(reg::out(3)) >> 3) & 1u, 1u) << "P33 latch 1";
        if (c.press_after != hc32sim::kNever) {
            rig.board().button().press(rig.now() + c.press_after, c.press_duration);
        }
        const auto r = rig.call("drv_button_check");
        EXPECT_EQ(r.r0, c.result);
        EXPECT_GE(r.elapsed, c.min_time);
        EXPECT_LE(r.elapsed, c.max_time);
    }
}

TEST(BspButton, AHeldButtonIsReportedByEveryCall) {
    Rig rig("bsp_22m");
    rig.call("drv_button_init");
    // The hold has no duration, so the button stays down across all three calls; each must wait
    // out its own debounce and report 1 again.
    rig.board().button().hold(rig.now());
    for (int i = 0; i < 3; ++i) {
        const auto r = rig.call("drv_button_check");
        EXPECT_EQ(r.r0, 1u) << "call " << i;
        EXPECT_GE(r.elapsed, 20 * kMillisecond);
    }
}

}  // namespace
}  // namespace bsp
