// The clear-to-send wait of both variants: where it gives up, the recovery
// bring-up of the bounded variant, its nesting bound under a dead radio, and
// the return to normal once the radio answers again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver_rig.hpp"

namespace radio_driver_test {
namespace {

using hc32sim::kMillisecond;

// Lengths of the runs of consecutive CTS polls, in order.
std::vector<size_t> cts_runs(const std::vector<SpiFrame>& frames) {
    std::vector<size_t> runs;
    bool in_run = false;
    for (const SpiFrame& f : frames) {
        if (f.is_cts_poll()) {
            if (!in_run) {
                runs.push_back(0);
            }
            ++runs.back();
        }
        in_run = f.is_cts_poll();
    }
    return runs;
}

size_t count_frames(const std::vector<SpiFrame>& frames, const std::string& mosi) {
    return std::count_if(frames.begin(), frames.end(), [&](const SpiFrame& f) { return hex(f.mosi) == mosi; });
}

// POWER_UP as the variant's table sends it: the first frame of every bring-up.
std::string power_up_frame(Variant v) { return hex(info(v).table.front()); }

class CtsWait : public ::testing::TestWithParam<Variant> {};

TEST_P(CtsWait, AReadyRadioCostsExactlyOnePoll) {
    DriverRig rig(GetParam());
    rig.bring_up();
    rig.idle(kMillisecond);
    rig.call("SI446x_Wait_Cts", {});
    ASSERT_EQ(rig.tap().frames().size(), 1u);
    EXPECT_TRUE(rig.tap().frames()[0].is_cts_poll());
    EXPECT_EQ(rig.tap().frames()[0].miso[1], 0xFF);
}

INSTANTIATE_TEST_SUITE_P(BothVariants, CtsWait, ::testing::ValuesIn(kBothVariants), variant_name);

// A radio that answers busy for a while before it is ready: the unbounded
// wait polls on however long it takes; the bounded one evaluates polls 1 to
// 1000, and if none read ready makes a 1001st poll, ignores it, brings the
// radio up again and returns.
struct LateReadyCase {
    Variant variant;
    size_t ready_on_poll;  // every poll before this one reads busy
    bool brings_up;        // the wait gave up and brought the radio up again
    uint64_t budget;       // cycles the call may take
};
constexpr LateReadyCase kLateReadyCases[] = {
    {Variant::Xtal30UnboundedCts, 5001, false, 100'000'000},
    {Variant::Xtal30UnboundedCts, 1001, false, 100'000'000},
    {Variant::Xtal26BoundedCts, 1000, false, 100'000'000},
    {Variant::Xtal26BoundedCts, 1001, true, kBringUpCall},
};

TEST(CtsWait, ALateRadioIsWaitedForUpToTheVariantsBound) {
    for (const LateReadyCase& c : kLateReadyCases) {
        SCOPED_TRACE(testing::Message() << info(c.variant).name << ", ready on poll " << c.ready_on_poll);
        DriverRig rig(c.variant);
        rig.bring_up();
        rig.idle(kMillisecond);
        const uint64_t resets = rig.radio().counters().resets;
        const uint64_t power_ups = rig.radio().counters().power_ups;
        rig.tap().answer_busy(c.ready_on_poll - 1);
        rig.call("SI446x_Change_Status", {3}, c.budget);

        const std::vector<SpiFrame>& frames = rig.tap().frames();
        ASSERT_GT(frames.size(), c.ready_on_poll);
        for (size_t i = 0; i < c.ready_on_poll; ++i) {
            ASSERT_TRUE(frames[i].is_cts_poll()) << "frame " << i;
        }
        EXPECT_EQ(frames[c.ready_on_poll - 1].miso[1], 0xFF) << "the last poll read ready";
        EXPECT_EQ(rig.radio().counters().resets, resets + (c.brings_up ? 1 : 0));
        EXPECT_EQ(rig.radio().counters().power_ups, power_ups + (c.brings_up ? 2 : 0));
        const std::vector<SpiFrame> rest(frames.begin() + static_cast<std::ptrdiff_t>(c.ready_on_poll), frames.end());
        const std::vector<std::string> after_wait = fold_cts(rest);
        if (!c.brings_up) {
            EXPECT_EQ(cts_runs(frames), std::vector<size_t>{c.ready_on_poll});
            EXPECT_EQ(after_wait, std::vector<std::string>{"34 03"});
            continue;
        }
        // A whole bring-up (its shutdown pulse before the next frame), and
        // only then the command the caller was sending.
        EXPECT_GE(frames[c.ready_on_poll].start - frames[c.ready_on_poll - 1].end, 10 * kMillisecond);
        ASSERT_GE(after_wait.size(), 4u);
        EXPECT_EQ(after_wait[0], "cts") << "the bring-up's first wait";
        EXPECT_EQ(after_wait[1], power_up_frame(c.variant));
        // The wait returns straight after the bring-up's START_RX, with no poll.
        EXPECT_EQ(after_wait[after_wait.size() - 2], "32 00 00 00 00 00 00 03");
        EXPECT_EQ(after_wait.back(), "34 03");
    }
}

TEST(CtsWaitBounded, AHungRadioIsResetByTheRecoveryAndTheCommandReachesIt) {
    DriverRig rig(Variant::Xtal26BoundedCts);
    rig.bring_up();
    rig.idle(kMillisecond);
    // The next command hangs the chip until its shutdown line is pulsed.
    rig.spi_faults().cts_stop_after(0);
    const uint32_t buf = rig.buffer();
    rig.write(buf, {'p', 'i', 'n', 'g'});
    rig.call("SI446x_Send_Packet", {buf, 4, 0, 0}, kBringUpCall);
    rig.idle(kMillisecond);

    // FIFO_INFO hung the chip; START_TX's wait gave up after 1001 polls and
    // brought it up again (the shutdown pulse clears the hang).
    const std::vector<SpiFrame>& frames = rig.tap().frames();
    const std::vector<std::string> folded = fold_cts(frames);
    ASSERT_GE(folded.size(), 4u);
    EXPECT_EQ(folded[0], "cts");
    EXPECT_EQ(folded[1], "15 01");
    EXPECT_EQ(folded[2], "66 04 70 69 6E 67");
    ASSERT_GT(frames.size(), 3 + 1001u);
    for (size_t i = 3; i < 3 + 1001; ++i) {
        ASSERT_TRUE(frames[i].is_cts_poll()) << "frame " << i;
    }
    EXPECT_GE(frames[3 + 1001].start - frames[3 + 1000].end, 10 * kMillisecond);
    EXPECT_EQ(count_frames(frames, power_up_frame(Variant::Xtal26BoundedCts)), 2u);
    EXPECT_EQ(folded.back(), "31 00 00 00 05") << "the caller's command still goes out";

    // The radio is configured and listening again, and the next packet goes on air.
    EXPECT_EQ(rig.radio().property(si::PKT_LEN), 0x2A);
    const uint64_t sent = rig.radio().counters().packets_sent;
    rig.call("SI446x_Send_Packet", {buf, 4, 0, 0});
    rig.idle(200 * kMillisecond);
    EXPECT_EQ(rig.radio().counters().packets_sent, sent + 1);
}

// RAM below the stack is filled with a pattern; the deepest word that
// changed shows how far the stack went.
struct StackProbe {
    static constexpr uint8_t kPattern = 0xA5;
    uint32_t sp = 0;
    uint32_t floor = 0;
    uint32_t stack_limit = 0;

    explicit StackProbe(DriverRig& rig) {
        sp = rig.module().cpu().reg(13);
        floor = rig.symbol("__bss_end__");
        stack_limit = rig.symbol("__StackLimit");
        rig.fill(floor, sp - floor, kPattern);
    }
    // Bytes of stack used below the caller's SP.
    uint32_t used(DriverRig& rig) const {
        const Bytes ram = rig.read(floor, sp - floor);
        for (uint32_t i = 0; i < ram.size(); ++i) {
            if (ram[i] != kPattern) {
                return sp - (floor + i);
            }
        }
        return 0;
    }
};

TEST(CtsWaitBounded, ADeadRadioLeavesStackUseBoundedAndTheNodeRecoversWhenItAnswers) {
    DriverRig rig(Variant::Xtal26BoundedCts);
    rig.bring_up();
    rig.idle(kMillisecond);

    // Stack of a bring-up on a radio that answers, for comparison.
    StackProbe normal(rig);
    rig.call("SI446x_Init", {}, kBringUpCall);
    const uint32_t normal_depth = normal.used(rig);

    rig.spi_faults().cts_never(true);
    rig.tap().clear();
    const uint64_t resets = rig.radio().counters().resets;
    StackProbe dead(rig);
    rig.call("SI446x_Change_Status", {3}, 2'000'000'000);
    const uint32_t dead_depth = dead.used(rig);
    RecordProperty("stack_bytes_normal_bring_up", static_cast<int>(normal_depth));
    RecordProperty("stack_bytes_dead_radio", static_cast<int>(dead_depth));
    std::printf("stack below the caller: bring-up %u bytes, dead radio %u bytes\n", normal_depth, dead_depth);

    // One recovery, and inside it every wait gives up after 1001 polls
    // without starting another bring-up.
    // (The outer wait's polls and the first inner wait's polls meet across
    // the shutdown pulse, so runs are whole multiples of 1001.)
    const std::vector<SpiFrame>& frames = rig.tap().frames();
    ASSERT_GT(frames.size(), 1001u);
    const std::vector<size_t> runs = cts_runs(frames);
    EXPECT_EQ(runs.front(), 2002u);
    EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](size_t n) { return n % 1001 == 0; }));
    EXPECT_GE(frames[1001].start - frames[1000].end, 10 * kMillisecond);
    EXPECT_EQ(rig.radio().counters().resets, resets + 1) << "exactly one shutdown pulse";
    EXPECT_EQ(count_frames(frames, power_up_frame(Variant::Xtal26BoundedCts)), 2u) << "one bring-up";
    // The wait for RX_TUNE is bounded as well.
    EXPECT_EQ(count_frames(frames, "33"), 20u);
    EXPECT_EQ(hex(frames.back().mosi), "34 03");
    // Nesting is one bring-up deep: the stack stays inside its 256 bytes.
    EXPECT_GE(dead.sp - dead_depth, dead.stack_limit);
    EXPECT_LT(dead_depth, 2 * normal_depth);

    // The radio answers again, but unconfigured: the recovery never reached
    // it. The next command's wait sees it ready, brings it up once more (a
    // normal bring-up this time) and then the command goes out.
    rig.spi_faults().cts_never(false);
    ASSERT_NE(rig.radio().power(), hc32sim::Si4463::Power::Up);
    rig.tap().clear();
    rig.call("SI446x_Change_Status", {3}, kBringUpCall);
    const std::vector<std::string> folded = fold_cts(rig.tap().frames());
    for (const std::string& f : folded) {
        EXPECT_NE(f, "cts-gave-up");
    }
    ASSERT_GE(folded.size(), 3u);
    EXPECT_EQ(folded[0], "cts");
    EXPECT_EQ(folded[1], power_up_frame(Variant::Xtal26BoundedCts)) << "brought up again";
    EXPECT_EQ(folded.back(), "34 03");
    rig.idle(kMillisecond);
    EXPECT_EQ(rig.radio().property(si::PKT_LEN), 0x2A);
    // Once done, a ready radio costs one poll again.
    rig.tap().clear();
    rig.call("SI446x_Wait_Cts", {});
    EXPECT_EQ(rig.tap().frames().size(), 1u);

    const uint64_t resets_after = rig.radio().counters().resets;
    rig.tap().answer_busy(1000);
    rig.call("SI446x_Wait_Cts", {}, kBringUpCall);
    EXPECT_EQ(rig.radio().counters().resets, resets_after + 1) << "recovery no longer blocked";
}

// A radio dead for the first part of a recovery only: it revives (in boot
// mode, its POWER_UP lost) while the recovery's table is being sent.
void interrupt_a_recovery(DriverRig& rig) {
    rig.bring_up();
    rig.idle(kMillisecond);
    rig.spi_faults().cts_never(true);
    rig.module().scheduler().after(300 * kMillisecond, [&rig] { rig.spi_faults().cts_never(false); });
    rig.call("SI446x_Change_Status", {3}, 2'000'000'000);
    rig.idle(kMillisecond);
}

TEST(CtsWaitBounded, AnInterruptedRecoveryIsCompletedWhenTheRadioAnswersAgain) {
    DriverRig rig(Variant::Xtal26BoundedCts);
    interrupt_a_recovery(rig);
    ASSERT_NE(rig.radio().power(), hc32sim::Si4463::Power::Up) << "the revived radio missed its POWER_UP";

    // The node's next command finds it answering and brings it up properly.
    rig.tap().clear();
    const uint32_t buf = rig.buffer();
    rig.call("SI446x_Interrupt_Status", {buf}, kBringUpCall);
    rig.idle(kMillisecond);
    EXPECT_EQ(rig.radio().power(), hc32sim::Si4463::Power::Up);
    EXPECT_EQ(rig.radio().state(), hc32sim::si446x::State::Rx);
    EXPECT_EQ(rig.radio().property(si::PKT_LEN), 0x2A);
    EXPECT_EQ(hex(rig.tap().transfers().front().mosi), power_up_frame(Variant::Xtal26BoundedCts));
}

TEST(CtsWaitBounded, ABringUpTheApplicationStartsAfterAnInterruptedRecoveryIsTheOnlyOne) {
    DriverRig rig(Variant::Xtal26BoundedCts);
    interrupt_a_recovery(rig);
    ASSERT_NE(rig.radio().power(), hc32sim::Si4463::Power::Up) << "the recovery was cut short";

    // The application re-initialises the radio itself (as the receiver does
    // after an idle spell): that bring-up replaces the pending redo.
    rig.tap().clear();
    const uint64_t resets = rig.radio().counters().resets;
    rig.call("SI446x_Init", {}, kBringUpCall);
    EXPECT_EQ(rig.radio().counters().resets, resets + 1) << "one shutdown pulse";
    EXPECT_EQ(count_frames(rig.tap().frames(), "02 01 00 01 8C BA 80"), 2u)
        << "one bring-up: its own POWER_UP and the table's";
    rig.idle(kMillisecond);
    EXPECT_EQ(rig.radio().property(si::PKT_LEN), 0x2A);

    // Nothing is left pending either: a ready radio costs one poll.
    rig.tap().clear();
    rig.call("SI446x_Wait_Cts", {});
    EXPECT_EQ(rig.tap().frames().size(), 1u);
}

}  // namespace
}  // namespace radio_driver_test
