// The receiver image (radio_rx_26m) on the emulated module, fed with frames
// from the host: serial output per payload, the idle re-initialisation and
// its counter, a seeded fuzz run of frames, and a radio answering garbage.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "node_fixture.hpp"

namespace nodes {
namespace {

using ::testing::Each;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr uint8_t kPowerUp = 0x02;
constexpr uint8_t kGetIntStatus = 0x20;
constexpr uint8_t kStartRx = 0x32;
constexpr SimTime kAfterStartUp = 3200 * kMillisecond;

// A receiver module, a host-side sender, and the receiver's bring-ups.
class Receiver {
public:
    Receiver() : rx_(air_.add("rx", "radio_rx_26m", k26MHz)), ram_(rx_.module()), injector_(air_) {}

    Air& air() { return air_; }
    RadioModule& rx() { return rx_; }
    const RamGuard& ram() const { return ram_; }
    // Start of each bring-up: its first POWER_UP (every bring-up sends two,
    // 15 ms apart; nothing else does).
    std::vector<SimTime> bring_ups() const {
        std::vector<SimTime> starts;
        SimTime last = 0;
        for (const Si4463::Command* c : commands_of(rx_.radio(), kPowerUp)) {
            if (starts.empty() || c->time > last + 100 * kMillisecond) {
                starts.push_back(c->time);
            }
            last = c->time;
        }
        return starts;
    }
    std::vector<uint8_t> serial() const { return rx_.module().board().serial().received(); }

    void run_until(SimTime t) { ASSERT_EQ(air_.run_until(t), ""); }

    // Sends one frame (length byte first) and runs until the receiver is
    // listening again: a START_RX after the frame, from the re-arm or, after a
    // refused frame, from the next idle re-initialisation.
    const Medium::Record& send(std::vector<uint8_t> bytes) {
        const size_t index = air_.medium().log().size();
        const SimTime end = injector_.send(rx_.radio().settings(), std::move(bytes));
        SimTime t = end;
        do {
            t += kMillisecond;
            run_until(t);
        } while (last_start_rx() < end && t < end + 5 * kSecond);
        run_until(t + 2 * kMillisecond);
        return air_.medium().log().at(index);
    }

    // Time of the latest START_RX the radio accepted. The radio keeps only
    // its latest commands, so new entries are found from the end, by time.
    SimTime last_start_rx() {
        const auto& log = rx_.radio().commands();
        SimTime newest = scanned_until_;
        for (auto c = log.rbegin(); c != log.rend() && c->time > scanned_until_; ++c) {
            if (c->outcome == Si4463::Command::Outcome::Accepted && !c->bytes.empty() && c->bytes[0] == kStartRx) {
                last_start_rx_ = std::max(last_start_rx_, c->time);
            }
            newest = std::max(newest, c->time);
        }
        scanned_until_ = newest;
        return last_start_rx_;
    }

    // Status polls (GET_INT_STATUS) with from < time < to.
    size_t polls_between(SimTime from, SimTime to) const {
        size_t n = 0;
        for (const Si4463::Command* c : commands_of(rx_.radio(), kGetIntStatus)) {
            n += c->time > from && c->time < to;
        }
        return n;
    }

private:
    Air air_;
    RadioModule& rx_;
    RamGuard ram_;
    FrameInjector injector_;
    SimTime scanned_until_ = 0;
    SimTime last_start_rx_ = 0;
};

std::vector<uint8_t> frame_of(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f{static_cast<uint8_t>(payload.size())};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

TEST(Receiver, WritesExactlyEachPayloadAndIgnoresEmptyPackets) {
    Receiver r;
    r.run_until(kAfterStartUp);
    Board& board = r.rx().module().board();
    const size_t led1_changes = board.led1().timeline().size();
    EXPECT_EQ(led1_changes, 6u) << "LED1 changes only in the greeting";
    EXPECT_EQ(board.led2().timeline().size(), 6u);

    struct Case {
        std::vector<uint8_t> payload;
    };
    const std::vector<Case> cases = {
        {{0x11, 0x22, 0x00, 0xFF, 0x7E}}, {{'t', 'o', 'v', 'r', 'e', 'l', 'k', 'a'}}, {{}}, {{0x42}},
        {std::vector<uint8_t>(32, 0xA5)},
    };
    std::vector<uint8_t> expected;
    size_t led2_changes = board.led2().timeline().size();
    for (const Case& c : cases) {
        const size_t before = r.serial().size();
        const Medium::Record& rec = r.send(frame_of(c.payload));
        ASSERT_EQ(reception_at(rec, r.rx().radio()), Reception::Delivered) << c.payload.size();
        const std::vector<uint8_t> out = r.serial();
        EXPECT_THAT(std::vector<uint8_t>(out.begin() + static_cast<std::ptrdiff_t>(before), out.end()),
                    ElementsAreArray(c.payload))
            << "payload of " << c.payload.size();
        led2_changes += c.payload.empty() ? 0 : 1;
        EXPECT_EQ(board.led2().timeline().size(), led2_changes) << "payload of " << c.payload.size();
        expected.insert(expected.end(), c.payload.begin(), c.payload.end());
    }
    EXPECT_THAT(r.serial(), ElementsAreArray(expected)) << "nothing between packets";
    EXPECT_EQ(board.led1().timeline().size(), led1_changes);
    EXPECT_THAT(r.ram().stray_writes(), IsEmpty());
}

TEST(Receiver, ReinitialisesOnThe2995thEmptyPollThenEvery3001st) {
    Receiver r;
    r.run_until(16 * kSecond);
    const auto ups = r.bring_ups();
    ASSERT_GE(ups.size(), 4u) << "start-up and three idle re-initialisations";
    // Polls from the end of one bring-up (its START_RX) up to the next one.
    std::vector<size_t> polls;
    for (size_t i = 0; i + 1 < ups.size(); i++) {
        SimTime armed = 0;
        for (const Si4463::Command* c : commands_of(r.rx().radio(), kStartRx)) {
            if (c->time > ups[i] && c->time < ups[i + 1]) {
                armed = c->time;
            }
        }
        polls.push_back(r.polls_between(armed, ups[i + 1]));
    }
    EXPECT_EQ(polls[0], 2995u);
    for (size_t i = 1; i < polls.size(); i++) {
        EXPECT_EQ(polls[i], 3001u) << "re-initialisation " << i;
    }
    // Each empty poll is the 1 ms wait plus one status exchange over SPI.
    EXPECT_GT(ups[2] - ups[1], 3001 * kMillisecond);
    EXPECT_LT(ups[2] - ups[1], 4500 * kMillisecond);
}

TEST(Receiver, IdlePollsAreReplayedAndTheRunIsTheOneExecutingGives) {
    Receiver replayed, executed;
    executed.rx().module().cpu().set_loop_replay(false);
    for (Receiver* r : {&replayed, &executed}) {
        r->run_until(kAfterStartUp);
        // Frames break into the replay at different points of the poll.
        for (size_t n : {1u, 8u, 17u, 32u}) {
            r->send(frame_of(std::vector<uint8_t>(n, uint8_t(0x30 + n))));
            r->run_until(r->rx().module().now() + (431 + 97 * n) * kMicrosecond);
        }
        r->run_until(9 * kSecond);
    }
    Module& a = replayed.rx().module();
    Module& b = executed.rx().module();
    EXPECT_EQ(a.clock().cycles(), b.clock().cycles());
    EXPECT_EQ(replayed.serial(), executed.serial());
    EXPECT_EQ(a.board().led2().timeline(), b.board().led2().timeline());
    std::vector<SimTime> polls_a, polls_b;
    for (const Si4463::Command* c : commands_of(replayed.rx().radio(), kGetIntStatus)) polls_a.push_back(c->time);
    for (const Si4463::Command* c : commands_of(executed.rx().radio(), kGetIntStatus)) polls_b.push_back(c->time);
    EXPECT_EQ(polls_a, polls_b);
    EXPECT_GT(a.cpu().replayed_iterations(), 4000u) << "most of the idle polls since start-up";
    EXPECT_EQ(b.cpu().replayed_iterations(), 0u);
}

TEST(Receiver, CountRestartsFromThePacketLength) {
    Receiver r;
    r.run_until(7500 * kMillisecond);
    ASSERT_EQ(r.bring_ups().size(), 2u);

    // Each packet comes 2.9 s after a re-initialisation, when some 2250 empty
    // polls have gone by; the next re-initialisation then takes 3001 - L more.
    for (size_t length : {8u, 0u, 5u, 1u}) {
        const SimTime reinit = r.bring_ups().back();
        r.run_until(reinit + 2900 * kMillisecond);
        const Medium::Record& rec = r.send(frame_of(std::vector<uint8_t>(length, 'x')));
        ASSERT_EQ(reception_at(rec, r.rx().radio()), Reception::Delivered);
        const SimTime delivered = rec.frame.end;
        const size_t before = r.polls_between(reinit, delivered);
        const size_t ups = r.bring_ups().size();
        r.run_until(r.air().now() + 4500 * kMillisecond);
        ASSERT_EQ(r.bring_ups().size(), ups + 1) << "length " << length;
        // The poll that finds the packet is not empty; count from the read.
        SimTime read = 0;
        for (const auto& t : r.rx().radio().fifo_transfers()) {
            if (!t.tx && t.time > delivered) {
                read = t.time;
                break;
            }
        }
        ASSERT_NE(read, 0u);
        EXPECT_GT(before, 2000u);
        EXPECT_EQ(r.polls_between(read, r.bring_ups().back()), 3001 - length) << "length " << length;
    }
}

// Frames with seeded random length bytes up to `max_length` and random
// payloads: the serial output is exactly the payloads the radio stored, in
// order, and nothing outside the buffers and the stack is written.
void fuzz(uint64_t seed, size_t count, unsigned max_length) {
    Receiver r;
    r.run_until(kAfterStartUp);
    std::mt19937_64 rng(seed);
    std::vector<uint8_t> expected;
    size_t delivered_with_payload = 0;
    for (size_t i = 0; i < count; i++) {
        const unsigned length = std::uniform_int_distribution<unsigned>(0, max_length)(rng);
        // Past the 32-byte field maximum the packet handler refuses the frame
        // on its length byte; the frame need not carry more than that.
        const unsigned carried = length <= 32 ? length : std::uniform_int_distribution<unsigned>(0, 32)(rng);
        std::vector<uint8_t> bytes{static_cast<uint8_t>(length)};
        for (unsigned k = 0; k < carried; k++) {
            bytes.push_back(static_cast<uint8_t>(rng()));
        }
        const Medium::Record& rec = r.send(bytes);
        const auto outcome = reception_at(rec, r.rx().radio());
        ASSERT_TRUE(outcome.has_value()) << "frame " << i;
        if (length <= 32) {
            ASSERT_EQ(*outcome, Reception::Delivered) << "frame " << i << ", length " << length;
            expected.insert(expected.end(), bytes.begin() + 1, bytes.end());
            delivered_with_payload += length > 0;
        } else {
            ASSERT_EQ(*outcome, Reception::Rejected) << "frame " << i << ", length " << length;
        }
    }
    const std::vector<uint8_t> out = r.serial();
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected) << "serial output differs from the stored payloads";
    EXPECT_EQ(r.rx().module().board().led2().timeline().size(), 6 + delivered_with_payload);
    EXPECT_THAT(r.ram().stray_writes(), IsEmpty());
    EXPECT_LE(r.ram().stack_used(), r.ram().stack_size());
}

TEST(ReceiverFuzz, TwoThousandFramesOfLength0To32) { fuzz(0x7ab1e5, 2000, 32); }

TEST(ReceiverFuzz, FramesWithLengthBytes0To255) {
    // A refused frame leaves the radio in READY until the next idle
    // re-initialisation (about 3 s), so this run is shorter.
    fuzz(0x5eed, 120, 255);
}

TEST(Receiver, RadioAnsweringOnlyFFStoresAtMost64BytesPerRead) {
    // A radio whose SDO is stuck high reads as "packet received" with length
    // byte 255 on every poll: each read must stop at the 64-byte buffer.
    Receiver r;
    r.run_until(kAfterStartUp);
    r.rx().spi_faults().miso_stuck(0xFF);
    r.run_until(kAfterStartUp + 1 * kSecond);
    r.rx().spi_faults().miso_stuck(std::nullopt);
    r.run_until(kAfterStartUp + 1500 * kMillisecond);
    const std::vector<uint8_t> garbage = r.serial();
    ASSERT_FALSE(garbage.empty());
    EXPECT_EQ(garbage.size() % 64, 0u);
    EXPECT_THAT(garbage, Each(0xFF));
    EXPECT_THAT(r.ram().stray_writes(), IsEmpty());
    EXPECT_LE(r.ram().stack_used(), r.ram().stack_size());

    // With the radio answering again the node receives normally.
    const std::vector<uint8_t> payload = {'b', 'a', 'c', 'k'};
    const Medium::Record& rec = r.send(frame_of(payload));
    EXPECT_EQ(reception_at(rec, r.rx().radio()), Reception::Delivered);
    const std::vector<uint8_t> out = r.serial();
    EXPECT_THAT(std::vector<uint8_t>(out.begin() + static_cast<std::ptrdiff_t>(garbage.size()), out.end()),
                ElementsAreArray(payload));
}

}  // namespace
}  // namespace nodes
