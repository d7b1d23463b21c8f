// Two shipped images on one emulated air: beacons and forwarded bursts
// from transmitter to receiver, across crystal builds, and radios that stop
// answering for a few seconds.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "driver_variants.hpp"
#include "node_fixture.hpp"

namespace nodes {
namespace {

using ::testing::IsEmpty;

const std::string kTovrelka = "tovrelka";

std::string text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += s;
    }
    return out;
}

// Adds one for each of the sender's frames whose outcome at this receiver is Delivered, since the
// comparison counts as 0 or 1. A result equal to the sender's frame count therefore means that no
// frame was lost.
size_t delivered_to(const Medium& medium, const Si4463& sender, const Si4463& receiver) {
    size_t n = 0;
    for (const Medium::Record* r : frames_from(medium, sender)) {
        n += reception_at(*r, receiver) == Reception::Delivered;
    }
    return n;
}

// The transmitter of either driver variant, the receiver of variant A.
class BeaconsAcrossBuilds : public ::testing::TestWithParam<test::Variant> {};

TEST_P(BeaconsAcrossBuilds, ArriveAsTovrelkaOnTheReceiversSerialPort) {
    Air air;
    const test::VariantInfo& variant = test::info(GetParam());
    RadioModule& tx = air.add("tx", variant.transmitter_image, variant.xtal_hz);
    RadioModule& rx = air.add("rx", "radio_rx_26m", k26MHz);
    ASSERT_EQ(air.run_until(9 * kSecond), "");

    const auto frames = frames_from(air.medium(), tx.radio());
    // Without this minimum, the comparisons below would also hold for a transmitter that sent
    // nothing.
    ASSERT_GE(frames.size(), 5u);
    EXPECT_EQ(delivered_to(air.medium(), tx.radio(), rx.radio()), frames.size());
    // The payloads come out back to back with no separator, so five frames must give exactly 40
    // bytes; a lost, doubled or damaged payload breaks the match.
    EXPECT_EQ(text(rx.module().board().serial().received()), repeat(kTovrelka, frames.size()));
    // LED 2 of the receiver: the greeting, then one toggle per payload.
    EXPECT_EQ(rx.module().board().led2().timeline().size(), 6 + frames.size());
    EXPECT_THAT(rx.radio().warnings(), IsEmpty());
    EXPECT_THAT(tx.radio().warnings(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Link, BeaconsAcrossBuilds, ::testing::ValuesIn(test::kBothVariants), test::variant_name);

TEST(Link, ForwardedBurstArrivesWholeSoonAfterItsAirTime) {
    Air air;
    RadioModule& tx = air.add("tx", "radio_tx_26m", k26MHz);
    RadioModule& rx = air.add("rx", "radio_rx_26m", k26MHz);
    // Held from 3.5 s to 5 s, so the press is over well before the counts are taken at 8 s. The
    // loop below allows exactly one new frame per line, so a beacon still going out there would
    // fail it.
    tx.module().board().button().press(3500 * kMillisecond, 1500 * kMillisecond);
    ASSERT_EQ(air.run_until(8 * kSecond), "");
    // The frame and serial logs keep growing through the test, so each round is checked against
    // these running totals.
    size_t sent = frames_from(air.medium(), tx.radio()).size();
    size_t output = rx.module().board().serial().received().size();

    for (const std::string line : {"a", "hello", "seventeen bytes!!"}) {
        SerialEndpoint& in = tx.module().board().serial();
        in.send_at(air.now() + 100 * kMillisecond, std::vector<uint8_t>(line.begin(), line.end()));
        const SimTime last_in = in.send_end_time();
        // One second is ample: the longest line, 17 bytes, is on the air for 224 ms.
        ASSERT_EQ(air.run_until(last_in + 1 * kSecond), "");

        const auto frames = frames_from(air.medium(), tx.radio());
        ASSERT_EQ(frames.size(), ++sent) << line;
        const Frame& f = frames.back()->frame;
        EXPECT_EQ(reception_at(*frames.back(), rx.radio()), Reception::Delivered) << line;
        const auto& out = rx.module().board().serial().frames();
        output += line.size();
        ASSERT_EQ(out.size(), output) << line;
        std::string got;
        // The size check above guarantees at least line.size() entries, so the unsigned
        // subtraction cannot wrap.
        for (size_t i = out.size() - line.size(); i < out.size(); i++) {
            got += static_cast<char>(out[i].byte);
        }
        EXPECT_EQ(got, line);
        // From the last byte in to the last byte out: the transmitter's
        // end-of-burst silence, the air time, the receiver's serial output.
        const SimTime last_out = out.back().start + kSerialFrame;
        const SimTime air_time = f.end - f.start;
        // Each byte takes 8 ms, with 11 bytes on top of the payload: "a" gives 12 * 8 = 96 ms,
        // "hello" 16 * 8 = 128 ms.
        EXPECT_EQ(air_time, (11 + line.size()) * 8 * kMillisecond) << line;
        EXPECT_GT(last_out - last_in, air_time) << line;
        // The margin over the air time is a fixed 60 ms plus two serial frames per payload byte,
        // so 34 of them for the longest line.
        EXPECT_LT(last_out - last_in, air_time + 60 * kMillisecond + line.size() * 2 * kSerialFrame) << line;
        std::cout << "burst of " << line.size() << " bytes: latency "
                  << static_cast<double>(last_out - last_in) / kMillisecond << " ms, air time "
                  << static_cast<double>(air_time) / kMillisecond << " ms\n";
        // The frame may start only once the whole line is in; an earlier start would mean the
        // burst was cut.
        EXPECT_GT(f.start, last_in) << line;
    }
}

}  // namespace
}  // namespace nodes
