// The transmitter image (radio_tx_26m) on the emulated module: greeting,
// beacons, the button, and the serial bridge with bursts of every size.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node_fixture.hpp"

namespace nodes {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const std::vector<uint8_t> kBeaconFrame = {8, 't', 'o', 'v', 'r', 'e', 'l', 'k', 'a'};

uint8_t read_byte(Module& m, const char* symbol) {
    uint8_t v = 0;
    m.cpu().read_memory(m.cpu().address_of(symbol), &v, 1);
    return v;
}

std::vector<uint8_t> read_bytes(Module& m, const char* symbol, size_t n) {
    std::vector<uint8_t> v(n);
    m.cpu().read_memory(m.cpu().address_of(symbol), v.data(), n);
    return v;
}

TEST(Transmitter, GreetsThenBeaconsOncePerSecondTogglingLed1) {
    Air air;
    RadioModule& tx = air.add("tx", "radio_tx_26m", k26MHz);
    Board& board = tx.module().board();
    ASSERT_EQ(air.run_until(4300 * kMillisecond), "");

    // A press released before the next poll of the button is not seen: the
    // button is read once per beacon period, right after LED 1 toggles.
    const SimTime last_poll = board.led1().timeline().back().time;
    board.button().press(last_poll + 300 * kMillisecond, 300 * kMillisecond);
    ASSERT_EQ(air.run_until(8500 * kMillisecond), "");

    const auto led1 = board.led1().timeline();
    const auto led2 = board.led2().timeline();
    expect_blink_group(led1, 0, "LED1 greeting");
    expect_blink_group(led2, 0, "LED2 greeting");
    for (size_t i = 0; i < 6; i++) {
        EXPECT_NEAR(static_cast<double>(led1[i].time), static_cast<double>(led2[i].time), 10 * kMicrosecond);
    }
    const SimTime greeting_end = led1[5].time + kBlinkStep;
    EXPECT_THAT(changes_between(board.led2(), greeting_end, kNever), IsEmpty()) << "LED2 after the greeting";
    EXPECT_EQ(read_byte(tx.module(), "g_TxMode"), 0);

    const auto frames = frames_from(air.medium(), tx.radio());
    ASSERT_GE(frames.size(), 5u);
    const auto led1_after = changes_between(board.led1(), greeting_end, kNever);
    for (size_t i = 0; i < frames.size(); i++) {
        const Frame& f = frames[i]->frame;
        EXPECT_GE(f.start, greeting_end);
        EXPECT_THAT(f.bytes, ElementsAreArray(kBeaconFrame)) << "frame " << i;
        EXPECT_FALSE(f.cut) << "frame " << i;
        // 8 preamble bytes, 2 sync bytes, the length byte and 8 letters at 1 kbit/s.
        EXPECT_EQ(f.end - f.start, 152 * kMillisecond) << "frame " << i;
        if (i > 0) {
            const SimTime period = f.start - frames[i - 1]->frame.start;
            EXPECT_GE(period, 1000 * kMillisecond) << "frame " << i;
            EXPECT_LE(period, 1010 * kMillisecond) << "frame " << i;
        }
        // LED 1 changes once per beacon, after the 1000 ms pause that follows the send.
        if (i < led1_after.size()) {
            EXPECT_EQ(led1_after[i].on, i % 2 == 0) << "LED1 after beacon " << i;
            EXPECT_GE(led1_after[i].time, f.start + 1000 * kMillisecond) << "LED1 after beacon " << i;
            EXPECT_LE(led1_after[i].time, f.start + 1005 * kMillisecond) << "LED1 after beacon " << i;
        }
    }
    EXPECT_GE(led1_after.size() + 1, frames.size());
    EXPECT_LE(led1_after.size(), frames.size());
}

struct BurstCase {
    size_t length;
    std::vector<uint8_t> expected_frame;  // what goes on air for it
};

std::vector<uint8_t> burst_bytes(size_t n) {
    // Letters only: an overrun into the byte after the 64-byte buffer would
    // never put the mode's value 1 there.
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; i++) {
        b[i] = static_cast<uint8_t>('A' + (i * 7 + n) % 26);
    }
    return b;
}

std::vector<uint8_t> frame_of(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f{static_cast<uint8_t>(payload.size())};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Switches the node to serial-bridge mode with one press; returns when the
// mode-change blinks are over.
SimTime enter_bridge_mode(Air& air, RadioModule& tx) {
    Board& board = tx.module().board();
    board.button().press(3500 * kMillisecond, 1500 * kMillisecond);
    EXPECT_EQ(air.run_until(8 * kSecond), "");
    EXPECT_EQ(read_byte(tx.module(), "g_TxMode"), 1);
    const auto led2 = board.led2().timeline();
    // Greeting (6 toggles), then the mode change: three blinks of LED 2.
    expect_blink_group(led2, 6, "LED2 entering serial-bridge mode");
    if (led2.size() > 6) {
        EXPECT_THAT(changes_between(board.led1(), led2[6].time, kNever), IsEmpty()) << "LED1 during the mode change";
        EXPECT_FALSE(board.led1().on()) << "both LEDs go off at the mode change";
    }
    return led2.size() >= 12 ? led2[11].time + kBlinkStep : air.now();
}

TEST(Transmitter, ForwardsBurstsUpTo17BytesAndSendsAnEmptyPacketForLongerOnes) {
    Air air;
    RadioModule& tx = air.add("tx", "radio_tx_26m", k26MHz);
    RamGuard ram(tx.module());
    Board& board = tx.module().board();
    const SimTime bridge_from = enter_bridge_mode(air, tx);
    ASSERT_LT(bridge_from, 8 * kSecond);

    // Every over-long burst is followed by a normal one, which must go out whole.
    const std::vector<uint8_t> empty_frame{0};
    const std::vector<size_t> lengths = {5, 17, 18, 3, 64, 4, 65, 1, 255, 6, 300, 7};
    size_t frames_before = frames_from(air.medium(), tx.radio()).size();
    size_t led1_before = board.led1().timeline().size();
    SimTime at = air.now() + 200 * kMillisecond;
    for (size_t n : lengths) {
        const std::vector<uint8_t> burst = burst_bytes(n);
        board.serial().send_at(at, burst);
        const SimTime burst_end = board.serial().send_end_time();
        ASSERT_EQ(air.run_until(burst_end + 600 * kMillisecond), "") << "burst of " << n;

        const auto frames = frames_from(air.medium(), tx.radio());
        ASSERT_EQ(frames.size(), frames_before + 1) << "one packet per burst of " << n;
        const Frame& f = frames.back()->frame;
        EXPECT_THAT(f.bytes, ElementsAreArray(n <= 17 ? frame_of(burst) : empty_frame)) << "burst of " << n;
        EXPECT_GT(f.start, burst_end) << "sent after the burst, burst of " << n;
        EXPECT_EQ(board.led1().timeline().size(), led1_before + 1) << "LED1 toggles once, burst of " << n;
        EXPECT_EQ(read_byte(tx.module(), "g_TxMode"), 1) << "burst of " << n;
        // The buffer holds the first 64 bytes of a longer burst, nothing beyond.
        const size_t stored = std::min<size_t>(n, 64);
        EXPECT_THAT(read_bytes(tx.module(), "g_UartRxBuffer", stored),
                    ElementsAreArray(burst.begin(), burst.begin() + static_cast<std::ptrdiff_t>(stored)))
            << "burst of " << n;
        frames_before = frames.size();
        led1_before = board.led1().timeline().size();
        at = air.now() + 300 * kMillisecond;
    }
    EXPECT_THAT(ram.stray_writes(), IsEmpty());
    EXPECT_LE(ram.stack_used(), ram.stack_size());
}

TEST(Transmitter, SilentLineSendsNothingButTheButtonStillSwitchesBack) {
    Air air;
    RadioModule& tx = air.add("tx", "radio_tx_26m", k26MHz);
    Board& board = tx.module().board();
    const SimTime bridge_from = enter_bridge_mode(air, tx);
    const size_t led1_changes = board.led1().timeline().size();
    const size_t led2_changes = board.led2().timeline().size();
    ASSERT_EQ(air.run_until(11 * kSecond), "");
    EXPECT_THAT(frames_from(air.medium(), tx.radio()).size(), 1u) << "only the beacon before the press";
    EXPECT_EQ(board.led1().timeline().size(), led1_changes);
    EXPECT_EQ(board.led2().timeline().size(), led2_changes);
    ASSERT_LT(bridge_from, 8 * kSecond);

    // In bridge mode the button is read after every empty receive, so even a
    // short press is seen: LED 1 blinks three times, then a beacon goes out
    // in the same pass and LED 1 toggles after it.
    board.button().press(11 * kSecond, 200 * kMillisecond);
    ASSERT_EQ(air.run_until(16 * kSecond), "");
    EXPECT_EQ(read_byte(tx.module(), "g_TxMode"), 0);
    const auto led1 = changes_between(board.led1(), 11 * kSecond, kNever);
    expect_blink_group(led1, 0, "LED1 back to beacon mode");
    ASSERT_GE(led1.size(), 7u);
    const auto frames = frames_from(air.medium(), tx.radio());
    ASSERT_GE(frames.size(), 2u);
    const Frame& first_beacon = frames[1]->frame;
    EXPECT_THAT(first_beacon.bytes, ElementsAreArray(kBeaconFrame));
    EXPECT_GE(first_beacon.start, led1[5].time + kBlinkStep);
    EXPECT_LE(first_beacon.start, led1[5].time + kBlinkStep + 10 * kMillisecond);
    EXPECT_NEAR(static_cast<double>(led1[6].time - first_beacon.start), 1000 * kMillisecond, 5 * kMillisecond);
    EXPECT_EQ(board.led2().timeline().size(), led2_changes) << "LED2 is left alone";
}

TEST(Transmitter, HeldButtonSwitchesModeOncePerPass) {
    Air air;
    RadioModule& tx = air.add("tx", "radio_tx_26m", k26MHz);
    Board& board = tx.module().board();
    board.button().press(3500 * kMillisecond, 10 * kSecond);
    ASSERT_EQ(air.run_until(16 * kSecond), "");

    // While held: to bridge mode (LED 2 blinks), one empty receive, back to
    // beacon mode (LED 1 blinks), one beacon, to bridge mode again; after the
    // release the node stays there.
    const SimTime greeting_end = board.led1().timeline().at(5).time + kBlinkStep;
    const auto led1 = changes_between(board.led1(), greeting_end, kNever);
    const auto led2 = changes_between(board.led2(), greeting_end, kNever);
    ASSERT_EQ(led2.size(), 12u);
    expect_blink_group(led2, 0, "LED2, first switch");
    expect_blink_group(led2, 6, "LED2, third switch");
    // LED 1: the beacon toggle before the press, off at the first switch,
    // three blinks at the second switch, the toggle after its beacon, then off
    // at the third switch.
    ASSERT_GE(led1.size(), 6u);
    size_t group = 0;
    while (group < led1.size() && led1[group].time < led2[5].time) {
        group++;
    }
    expect_blink_group(led1, group, "LED1, second switch");
    ASSERT_GE(led1.size(), group + 7);
    EXPECT_GT(led1[group].time, led2[5].time);
    EXPECT_LT(led1[group + 5].time, led2[6].time);

    std::vector<const Medium::Record*> between;
    for (const Medium::Record* r : frames_from(air.medium(), tx.radio())) {
        if (r->frame.start > led2[5].time && r->frame.start < led2[6].time) {
            between.push_back(r);
        }
    }
    ASSERT_EQ(between.size(), 1u) << "one beacon between the second and the third switch";
    EXPECT_THAT(between[0]->frame.bytes, ElementsAreArray(kBeaconFrame));
    EXPECT_EQ(read_byte(tx.module(), "g_TxMode"), 1);
}

}  // namespace
}  // namespace nodes
