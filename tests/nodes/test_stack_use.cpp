// Stack use of every shipped image on its worst paths, found two ways: the
// stack painted before the run (the deepest changed byte), and the core's
// stack watch (the deepest SP). Both must stay inside the 256-byte stack
// section, and agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "hc32sim/si4463_facts.hpp"
#include "node_fixture.hpp"

namespace nodes {
namespace {

enum class Radio : uint8_t {
    Answers,          // a working radio, the node used as shipped
    DeadFromStart,    // CTS never rises, from power-on to the end of the run
    HangsInBringUp,   // the first bring-up's command after some others hangs the radio until its reset
    DiesInGpioSetUp,  // dead for good from the first bring-up's GPIO_PIN_CFG on: the wait for
                      // its reply starts a recovery, whose own GPIO set-up waits again (the deepest path)
};

struct StackCase {
    const char* image;
    uint32_t xtal;
    Radio radio;
    unsigned commands_before_hang;  // HangsInBringUp
    SimTime run_for;
};

void PrintTo(const StackCase& c, std::ostream* os) { *os << c.image; }

// The sub sp of a frame reserves bytes that a path need not write: the watch
// may see a few words deeper than the paint, never shallower.
constexpr uint32_t kUnwrittenReserve = 16;

class StackUseOfImage : public ::testing::TestWithParam<StackCase> {};

TEST_P(StackUseOfImage, StaysInsideTheStackSectionAndTheWatchAgreesWithThePaint) {
    const StackCase& c = GetParam();
    Air air;
    RadioModule& node = air.add("node", c.image, c.xtal);
    RamGuard ram(node.module());
    if (c.radio == Radio::DeadFromStart) {
        node.spi_faults().cts_never(true);
    } else if (c.radio == Radio::HangsInBringUp) {
        node.spi_faults().cts_stop_after(c.commands_before_hang);
    } else if (c.radio == Radio::DiesInGpioSetUp) {
        while (commands_of(node.radio(), si446x::cmd::kGpioPinCfg).empty()) {
            ASSERT_LT(air.now(), kSecond) << "no GPIO_PIN_CFG in the first bring-up";
            ASSERT_EQ(air.run_until(air.now() + 20 * kMicrosecond), "");
        }
        node.spi_faults().cts_never(true);
    }
    node.module().board().button().press(3 * kSecond, 1500 * kMillisecond);
    ASSERT_EQ(air.run_until(c.run_for), "");

    const uint32_t painted = ram.stack_used();
    const std::optional<StackUse> watched = node.module().cpu().stack_use();
    ASSERT_TRUE(watched.has_value());
    std::printf("%s: stack %u bytes painted, %u watched, of %u\n", c.image, painted, watched->used(),
                watched->section.size());
    EXPECT_EQ(watched->section.size(), ram.stack_size());
    EXPECT_LE(painted, ram.stack_size());
    EXPECT_TRUE(watched->fits());
    EXPECT_FALSE(watched->below.has_value());
    EXPECT_TRUE(ram.stray_writes().empty());
    EXPECT_GE(watched->used(), painted);
    EXPECT_LE(watched->used(), painted + kUnwrittenReserve);
}

constexpr SimTime kLongRun = 300 * kSecond;
constexpr SimTime kShortRun = 12 * kSecond;

std::string case_name(const ::testing::TestParamInfo<StackCase>& info) {
    const StackCase& c = info.param;
    const char* radio = c.radio == Radio::Answers          ? "RadioAnswers"
                        : c.radio == Radio::DeadFromStart  ? "RadioDeadFromPowerOn"
                        : c.radio == Radio::HangsInBringUp ? "RadioHangsInBringUp"
                                                           : "RadioDiesInGpioSetUp";
    std::string name = std::string(c.image) + "_" + radio;
    if (c.radio == Radio::HangsInBringUp) {
        name += "After" + std::to_string(c.commands_before_hang);
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Nodes, StackUseOfImage,
                         ::testing::Values(StackCase{"radio_tx_26m", k26MHz, Radio::Answers, 0, kShortRun},
                                           StackCase{"radio_rx_26m", k26MHz, Radio::Answers, 0, kShortRun},
                                           StackCase{"radio_tx_30m", k30MHz, Radio::Answers, 0, kShortRun},
                                           StackCase{"radio_txtest_30m", k30MHz, Radio::Answers, 0, kShortRun},
                                           StackCase{"radio_tx_30m", k30MHz, Radio::DeadFromStart, 0, kShortRun},
                                           StackCase{"radio_txtest_30m", k30MHz, Radio::DeadFromStart, 0, kShortRun},
                                           StackCase{"radio_tx_26m", k26MHz, Radio::HangsInBringUp, 3, kShortRun},
                                           StackCase{"radio_rx_26m", k26MHz, Radio::HangsInBringUp, 3, kShortRun},
                                           StackCase{"radio_tx_26m", k26MHz, Radio::HangsInBringUp, 40, kShortRun},
                                           StackCase{"radio_rx_26m", k26MHz, Radio::HangsInBringUp, 40, kShortRun},
                                           StackCase{"radio_tx_26m", k26MHz, Radio::DiesInGpioSetUp, 0, kShortRun},
                                           StackCase{"radio_rx_26m", k26MHz, Radio::DiesInGpioSetUp, 0, kShortRun}),
                         case_name);

// A dead radio keeps the bounded images re-initialising it for the whole
// run, and which wait gives up inside which bring-up shifts over time: the
// deepest nesting took over two minutes of emulated time to appear once.
// (Minutes of host time each: `make sanitize` leaves LongRun/ out.)
INSTANTIATE_TEST_SUITE_P(LongRun, StackUseOfImage,
                         ::testing::Values(StackCase{"radio_tx_26m", k26MHz, Radio::DeadFromStart, 0, kLongRun},
                                           StackCase{"radio_rx_26m", k26MHz, Radio::DeadFromStart, 0, kLongRun}),
                         case_name);

}  // namespace
}  // namespace nodes
