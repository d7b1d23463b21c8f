// The board-support demo image end to end: greeting, serial echo, button.
#include "bsp_rig.hpp"

namespace bsp {
namespace {

// Runs the demo image on a bare module through three phases in turn: the start-up blinking, one
// serial burst echoed back, and one button press. The phases share one simulated clock and board,
// so their order matters, and clearing both LED timelines after the first phase lets the later
// counts start at zero.
TEST(BspDemo, GreetsThenEchoesBurstsAndTogglesLed2PerPress) {
    hc32sim::Module module;
    module.load_elf(std::string(HC32_FW_DIR) + "/tests/bsp_demo.elf");
    ASSERT_TRUE(module.run_for(3200 * kMillisecond).ok()) << module.fault_message();
    for (auto* led : {&module.board().led1(), &module.board().led2()}) {
        ASSERT_EQ(led->timeline().size(), 6u) << led->name();
        EXPECT_FALSE(led->on()) << led->name();
        led->clear();
    }

    const std::string text = "hello, module";
    module.board().serial().send(text);
    ASSERT_TRUE(module.run_for(200 * kMillisecond).ok()) << module.fault_message();
    const auto echoed = module.board().serial().received();
    EXPECT_EQ(std::string(echoed.begin(), echoed.end()), text);
    EXPECT_EQ(module.board().led1().timeline().size(), 1u) << "LED 1 toggles once per burst";
    EXPECT_TRUE(module.board().led1().on());

    // The press ends 310 ms into this 600 ms run, so the release is covered too.
    module.board().button().press(module.now() + 10 * kMillisecond, 300 * kMillisecond);
    ASSERT_TRUE(module.run_for(600 * kMillisecond).ok()) << module.fault_message();
    EXPECT_EQ(module.board().led2().timeline().size(), 1u) << "one toggle per press, however long";
    EXPECT_TRUE(module.board().led2().on());
}

}  // namespace
}  // namespace bsp
