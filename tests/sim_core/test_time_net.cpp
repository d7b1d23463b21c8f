#include <gtest/gtest.h>

#include <vector>

#include "hc32sim/net.hpp"
#include "hc32sim/time.hpp"

using namespace hc32sim;

TEST(Scheduler, RunsEventsInTimeThenSchedulingOrder) {
    Scheduler s;
    std::vector<int> order;
    s.at(30, [&] { order.push_back(3); });
    s.at(10, [&] { order.push_back(1); });
    s.at(10, [&] { order.push_back(2); });
    auto cancelled = s.at(20, [&] { order.push_back(99); });
    s.cancel(cancelled);
    s.advance_to(25);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(s.now(), 25u);
    EXPECT_EQ(s.next_event_time(), 30u);
    s.advance_to(30);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Scheduler, EventSeesItsOwnTimeAndMayScheduleMore) {
    Scheduler s;
    std::vector<SimTime> seen;
    s.at(5, [&] {
        seen.push_back(s.now());
        s.after(5, [&] { seen.push_back(s.now()); });
    });
    s.advance_to(100);
    EXPECT_EQ(seen, (std::vector<SimTime>{5, 10}));
}

TEST(CoreClock, CarriesRemainderSoOddFrequenciesLoseNoTime) {
    Scheduler s;
    CoreClock c(s);
    c.set_frequencies(22'120'000, 22'120'000);
    for (int i = 0; i < 22'120; ++i) c.advance(1);  // 22,120 cycles one at a time
    EXPECT_EQ(s.now(), kMillisecond);
    EXPECT_EQ(c.cycles(), 22'120u);
    EXPECT_EQ(c.cycles_in(kMillisecond), 22'120u);
}

// advance() divides without a division instruction on its usual path; its
// time and carried remainder must match the exact 128-bit sum at every step.
TEST(CoreClock, AdvanceMatchesExactArithmeticAtAnyStepAndFrequency) {
    const uint32_t frequencies[] = {1,          3,          32'768,   4'000'000,      22'120'000,
                                    24'000'000, 26'000'000, 1u << 31, 4'294'967'291u, UINT32_MAX};
    const uint64_t narrow_edge = (UINT64_MAX - UINT32_MAX) / kSecond;
    const uint64_t steps[] = {1, 2, 7, 13, 999'999, narrow_edge, narrow_edge + 1, 1ull << 40};
    for (uint32_t hz : frequencies) {
        Scheduler s;
        CoreClock c(s);
        c.set_frequencies(hz, hz);
        unsigned __int128 exact_ps_times_hz = 0;  // picoseconds times hz, never rounded
        for (int round = 0; round < 3; ++round)
            for (uint64_t n : steps) {
                unsigned __int128 after = exact_ps_times_hz + static_cast<unsigned __int128>(n) * kSecond;
                if (after / hz >= (SimTime(1) << 62)) continue;  // beyond the range of SimTime
                c.advance(n);
                exact_ps_times_hz = after;
                ASSERT_EQ(s.now(), static_cast<SimTime>(exact_ps_times_hz / hz)) << hz << " Hz, step " << n;
                SimTime next = c.time_after(1);
                ASSERT_EQ(next, static_cast<SimTime>((exact_ps_times_hz + kSecond) / hz)) << hz << " Hz, step " << n;
            }
    }
}

TEST(Net, StrongBeatsPullAndContentionIsReported) {
    Net n("P33");
    int a, b, pull;
    int contentions = 0;
    std::vector<bool> changes;
    n.watch([&](bool h) { changes.push_back(h); });
    n.on_contention([&](const Net&) { ++contentions; });
    n.drive(&pull, Drive::pull(true));
    EXPECT_TRUE(n.level());
    n.drive(&a, Drive::strong(false));
    EXPECT_FALSE(n.level());
    n.drive(&b, Drive::strong(true));
    EXPECT_TRUE(n.contended());
    EXPECT_EQ(contentions, 1);
    n.drive(&a, Drive::off());
    n.drive(&b, Drive::off());
    EXPECT_TRUE(n.level());
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
}

// Any driver may leave, first, between or last to join: the others keep their drives.
TEST(Net, ADriverLeavingLeavesTheOthersAsTheyWere) {
    int up, low, down;
    const void* who[] = {&up, &low, &down};
    const Drive drive[] = {Drive::pull(true), Drive::strong(false), Drive::pull(false)};
    for (int leaving = 0; leaving < 3; ++leaving) {
        SCOPED_TRACE(leaving);
        Net n("P14");
        for (int i = 0; i < 3; ++i) n.drive(who[i], drive[i]);
        n.drive(who[leaving], Drive::off());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(n.drive_of(who[i]), i == leaving ? Drive::off() : drive[i]);
        // Only the strong low or the opposing pulls hold the net low.
        EXPECT_FALSE(n.level());
        n.drive(who[(leaving + 1) % 3], Drive::off());
        n.drive(who[(leaving + 2) % 3], Drive::off());
        EXPECT_TRUE(n.floating());
    }
}

// Watchers and probes hear of a change only: a drive given again as it is, or
// the removal of a driver that does not drive, tells nobody.
TEST(Net, ADriveGivenAgainTellsNobody) {
    Net n("P14");
    int a, b;
    int changes = 0, probes = 0;
    n.watch([&](bool) { ++changes; });
    n.probe([&](const Net&) { ++probes; });
    n.drive(&a, Drive::pull(true));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(probes, 1);
    n.drive(&a, Drive::pull(true));
    n.drive(&b, Drive::off());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(probes, 1);
    n.drive(&b, Drive::strong(false));
    n.drive(&b, Drive::strong(false));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(probes, 2);
    n.drive(&b, Drive::off());
    n.drive(&a, Drive::off());
    EXPECT_EQ(changes, 4);  // high again, then floating at kFloatingLevel (low)
    EXPECT_EQ(probes, 4);
}
