// A radio that stops answering (CTS never rises) for a few seconds and then
// answers again. The 26 MHz images bring their radio up again by themselves
// (bounded CTS wait with re-initialisation); the 30 MHz images wait in the
// unbounded CTS wait for as long as the radio is silent and go on where they
// were once it answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "node_fixture.hpp"

namespace nodes {
namespace {

using ::testing::IsEmpty;

constexpr SimTime kOutageFrom = 5 * kSecond;
constexpr SimTime kOutageTo = 8 * kSecond;

// First serial byte the receiver writes at or after `t`, kNever if none.
SimTime first_output_after(RadioModule& rx, SimTime t) {
    for (const auto& f : rx.module().board().serial().frames()) {
        if (f.start >= t) {
            return f.start;
        }
    }
    return kNever;
}

struct Outage26 {
    const char* name;
    bool receiver_radio;  // which module's radio goes silent
};

void PrintTo(const Outage26& o, std::ostream* os) { *os << o.name; }

class Outage26MHz : public ::testing::TestWithParam<Outage26> {};

TEST_P(Outage26MHz, LinkResumesOnItsOwn) {
    Air air;
    RadioModule& tx = air.add("tx", "radio_tx_26m", k26MHz);
    RadioModule& rx = air.add("rx", "radio_rx_26m", k26MHz);
    RamGuard tx_ram(tx.module());
    RamGuard rx_ram(rx.module());
    Si4463SpiFaults& silent = GetParam().receiver_radio ? rx.spi_faults() : tx.spi_faults();
    ASSERT_EQ(air.run_until(kOutageFrom), "");
    silent.cts_never(true);
    ASSERT_EQ(air.run_until(kOutageTo), "");
    silent.cts_never(false);
    ASSERT_EQ(air.run_until(kOutageTo + 8 * kSecond), "");

    // Beacons reach the receiver's serial port again, and keep coming.
    const SimTime resumed = first_output_after(rx, kOutageTo);
    ASSERT_NE(resumed, kNever) << "no beacon arrived after the radio answered again";
    std::cout << GetParam().name << ": beacons on the receiver's serial port again "
              << static_cast<double>(resumed - kOutageTo) / kMillisecond << " ms after the radio answered\n";
    ::testing::Test::RecordProperty("resume_ms", std::to_string((resumed - kOutageTo) / kMillisecond));
    EXPECT_LT(resumed - kOutageTo, 6 * kSecond);
    size_t delivered_late = 0;
    for (const Medium::Record* r : frames_from(air.medium(), tx.radio())) {
        if (r->frame.start > air.now() - 3 * kSecond && r->frame.end < air.now()) {
            EXPECT_EQ(reception_at(*r, rx.radio()), Reception::Delivered);
            delivered_late++;
        }
    }
    EXPECT_GE(delivered_late, 2u);
    // The recoveries nest without bound neither on the stack nor elsewhere.
    EXPECT_THAT(tx_ram.stray_writes(), IsEmpty());
    EXPECT_THAT(rx_ram.stray_writes(), IsEmpty());
    EXPECT_LE(tx_ram.stack_used(), tx_ram.stack_size());
    EXPECT_LE(rx_ram.stack_used(), rx_ram.stack_size());
}

INSTANTIATE_TEST_SUITE_P(Link, Outage26MHz,
                         ::testing::Values(Outage26{"ReceiverRadio", true}, Outage26{"TransmitterRadio", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Link, ReceiverResumesWhenItsRadioFallsSilentDuringTheReArm) {
    // The radio stops answering while the receiver writes a beacon out, so
    // the re-arm that follows waits for RX_TUNE on a radio that the CTS wait
    // keeps re-initialising.
    Air air;
    RadioModule& tx = air.add("tx", "radio_tx_26m", k26MHz);
    RadioModule& rx = air.add("rx", "radio_rx_26m", k26MHz);
    RamGuard rx_ram(rx.module());
    (void)tx;
    const auto& out = rx.module().board().serial().frames();
    while (out.empty() && air.now() < 5 * kSecond) {
        ASSERT_EQ(air.run_until(air.now() + 100 * kMicrosecond), "");
    }
    ASSERT_FALSE(out.empty());
    rx.spi_faults().cts_never(true);
    const SimTime silent_until = air.now() + 2 * kSecond;
    ASSERT_EQ(air.run_until(silent_until), "");
    rx.spi_faults().cts_never(false);
    ASSERT_EQ(air.run_until(silent_until + 8 * kSecond), "");

    const SimTime resumed = first_output_after(rx, silent_until);
    ASSERT_NE(resumed, kNever) << "the receiver never came back";
    std::cout << "receiver silenced during the re-arm: beacons again "
              << static_cast<double>(resumed - silent_until) / kMillisecond << " ms after the radio answered\n";
    EXPECT_LT(resumed - silent_until, 6 * kSecond);
    EXPECT_THAT(rx_ram.stray_writes(), IsEmpty());
    EXPECT_LE(rx_ram.stack_used(), rx_ram.stack_size());
}

struct Outage30 {
    const char* image;
    SimTime resume_within;  // first frame after the radio answers again
    bool bring_up_per_pass;
};

void PrintTo(const Outage30& o, std::ostream* os) { *os << o.image; }

class Outage30MHz : public ::testing::TestWithParam<Outage30> {};

TEST_P(Outage30MHz, NodeWaitsWhileTheRadioIsSilentThenGoesOn) {
    Air air;
    RadioModule& tx = air.add("tx", GetParam().image, k30MHz);
    ASSERT_EQ(air.run_until(kOutageFrom), "");
    const size_t resets_before = tx.radio().counters().resets;
    tx.spi_faults().cts_never(true);
    ASSERT_EQ(air.run_until(kOutageTo), "");
    const size_t resets_during = tx.radio().counters().resets - resets_before;
    tx.spi_faults().cts_never(false);
    ASSERT_EQ(air.run_until(kOutageTo + 4 * kSecond), "");

    // While the radio is silent the node hangs in the CTS wait: no frame, no
    // LED change, no bring-up of its own.
    Board& board = tx.module().board();
    SimTime stalled_from = kOutageFrom;
    for (const Medium::Record* r : frames_from(air.medium(), tx.radio())) {
        if (r->frame.start < kOutageFrom) {
            stalled_from = std::max(stalled_from, r->frame.start + 1 * kSecond);
        }
    }
    std::vector<const Medium::Record*> during, after;
    for (const Medium::Record* r : frames_from(air.medium(), tx.radio())) {
        if (r->frame.start > stalled_from && r->frame.start < kOutageTo) {
            during.push_back(r);
        } else if (r->frame.start >= kOutageTo) {
            after.push_back(r);
        }
    }
    EXPECT_THAT(during, IsEmpty());
    EXPECT_THAT(changes_between(board.led1(), stalled_from + 10 * kMillisecond, kOutageTo), IsEmpty());
    // At most the bring-up that the silence then stalls (the transmit test
    // pulses SDN before its first command).
    EXPECT_LE(resets_during, GetParam().bring_up_per_pass ? 1u : 0u) << "bring-ups while the radio is silent";

    // Once it answers, the node carries on with its next frame at once.
    ASSERT_FALSE(after.empty());
    const SimTime resumed = after.front()->frame.start - kOutageTo;
    std::cout << GetParam().image << ": hung in the CTS wait during the outage; first frame "
              << static_cast<double>(resumed) / kMillisecond << " ms after the radio answered\n";
    EXPECT_LT(resumed, GetParam().resume_within);
    // The transmitter never brings its radio up again; the transmit test
    // does so before every packet, as before the outage.
    const size_t resets_after = tx.radio().counters().resets - resets_before;
    if (GetParam().bring_up_per_pass) {
        EXPECT_GE(resets_after + 1, after.size());
    } else {
        EXPECT_EQ(resets_after, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Link, Outage30MHz,
                         ::testing::Values(Outage30{"radio_tx_30m", 1100 * kMillisecond, false},
                                           Outage30{"radio_txtest_30m", 300 * kMillisecond, true}),
                         [](const auto& info) { return std::string(info.param.image); });

}  // namespace
}  // namespace nodes
