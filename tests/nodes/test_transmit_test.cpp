// The transmit test image (radio_txtest_30m): a fresh bring-up before every
// 32-byte packet, 130 ms apart, each transmission cut short by the next
// bring-up.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "node_fixture.hpp"

namespace nodes {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr uint8_t kPowerUp = 0x02;
constexpr uint8_t kStartTx = 0x31;

std::vector<uint8_t> test_packet() {
    std::vector<uint8_t> p{0x20};
    p.insert(p.end(), 16, 0x00);
    p.insert(p.end(), 16, 0xFF);
    return p;
}

TEST(TransmitTest, SendsThe32BytePacketAfterAFreshBringUpEveryPass) {
    Air air;
    RadioModule& node = air.add("txtest", "radio_txtest_30m", k30MHz);
    RamGuard ram(node.module());
    ASSERT_EQ(air.run_until(6 * kSecond), "");
    Board& board = node.module().board();

    const auto led1 = board.led1().timeline();
    expect_blink_group(led1, 0, "LED1 greeting");
    expect_blink_group(board.led2().timeline(), 0, "LED2 greeting");
    ASSERT_GE(led1.size(), 6u);
    const SimTime greeting_end = led1[5].time + kBlinkStep;
    EXPECT_THAT(changes_between(board.led2(), greeting_end, kNever), IsEmpty());

    // Every pass loads length byte 0x20, 16 bytes 0x00 and 16 bytes 0xFF and
    // starts the transmission with TX_LEN 33.
    const std::vector<uint8_t> packet = test_packet();
    size_t loads = 0;
    for (const auto& t : node.radio().fifo_transfers()) {
        if (t.tx) {
            EXPECT_THAT(t.bytes, ElementsAreArray(packet));
            loads++;
        }
    }
    const auto starts = commands_of(node.radio(), kStartTx);
    ASSERT_GE(starts.size(), 10u);
    EXPECT_EQ(loads, starts.size());
    for (const Si4463::Command* c : starts) {
        EXPECT_THAT(c->bytes, ElementsAreArray(std::vector<uint8_t>{kStartTx, 0, 0, 0, 33}));
    }

    // Each pass begins with the full bring-up: two POWER_UPs after a reset
    // pulse before its packet.
    const auto power_ups = commands_of(node.radio(), kPowerUp);
    for (size_t i = 1; i < starts.size(); i++) {
        size_t n = 0;
        for (const Si4463::Command* p : power_ups) {
            n += p->time > starts[i - 1]->time && p->time < starts[i]->time;
        }
        EXPECT_EQ(n, 2u) << "pass " << i;
    }
    EXPECT_GE(node.radio().counters().resets, starts.size());

    // On air: the packet's start only, cut about 130 ms after it began by the
    // next bring-up (the whole packet would need 344 ms).
    const auto frames = frames_from(air.medium(), node.radio());
    ASSERT_GE(frames.size(), starts.size() - 1);
    const auto led1_after = changes_between(board.led1(), greeting_end, kNever);
    for (size_t i = 0; i + 1 < frames.size(); i++) {
        const Frame& f = frames[i]->frame;
        EXPECT_TRUE(f.cut) << "frame " << i;
        EXPECT_GE(f.end - f.start, 128 * kMillisecond) << "frame " << i;
        EXPECT_LE(f.end - f.start, 140 * kMillisecond) << "frame " << i;
        ASSERT_FALSE(f.bytes.empty()) << "frame " << i;
        EXPECT_LT(f.bytes.size(), packet.size()) << "frame " << i;
        EXPECT_THAT(f.bytes,
                    ElementsAreArray(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(f.bytes.size())))
            << "frame " << i;
        if (i > 0) {
            // 130 ms plus one bring-up; the same every pass.
            const SimTime period = f.start - frames[i - 1]->frame.start;
            EXPECT_GT(period, 130 * kMillisecond) << "frame " << i;
            EXPECT_LT(period, 250 * kMillisecond) << "frame " << i;
            EXPECT_NEAR(static_cast<double>(period),
                        static_cast<double>(frames[1]->frame.start - frames[0]->frame.start), 100.0 * kMicrosecond)
                << "frame " << i;
        }
    }
    // LED 1 changes once per pass, right after the send.
    EXPECT_GE(led1_after.size() + 1, frames.size());
    EXPECT_LE(led1_after.size(), frames.size());
    for (size_t i = 0; i < led1_after.size() && i < frames.size(); i++) {
        EXPECT_EQ(led1_after[i].on, i % 2 == 0);
        EXPECT_GT(led1_after[i].time, frames[i]->frame.start - 5 * kMillisecond);
        EXPECT_LT(led1_after[i].time, frames[i]->frame.start + 5 * kMillisecond);
    }
    EXPECT_THAT(ram.stray_writes(), IsEmpty());
    EXPECT_LE(ram.stack_used(), ram.stack_size());
}

}  // namespace
}  // namespace nodes
