// Radios sharing one medium on one clock: delivery, settings, collisions,
// cut-short frames and injected faults.
#include <gtest/gtest.h>

#include <memory>

#include "hc32sim/si4463_faults.hpp"
#include "radio_bench.hpp"

using namespace radio_test;

namespace {

constexpr uint32_t kXo26 = 26'000'000;
constexpr uint32_t kXo30 = 30'000'000;
const Bytes kBeacon = {'t', 'o', 'v', 'r', 'e', 'l', 'k', 'a'};
// 8 preamble + 2 sync + length + 8 payload bytes at 1 kbit/s.
constexpr SimTime kBeaconAir = 152 * kMillisecond;

// The radio is declared before the host because the host keeps a reference to it; joining the
// medium is what lets it hear and be heard by the other stations.
struct Station {
    Station(Scheduler& s, Medium& m, std::string name, uint32_t xo) : radio(s, xo, std::move(name)), host(s, radio) {
        radio.join(m);
    }
    Si4463 radio;
    SpiHost host;
};

// One clock, one medium and the radios on them; rebuilt whole between cases.
struct Air {
    Scheduler s;
    Medium medium{&s, 7};
    std::vector<std::unique_ptr<Station>> stations;  // last: destroyed first
};

// Everything on the air hangs from one pointer, so a test with several cases can start each on a
// new clock with an empty log.
class MediumAir : public ::testing::Test {
protected:
    std::unique_ptr<Air> air = std::make_unique<Air>();

    // References returned by add() and records taken from the log dangle after this call, so each
    // case has to add its stations again.
    void fresh() { air = std::make_unique<Air>(); }

    // Bringing a station up moves the shared clock, so stations are added before the traffic under
    // test starts. Each one sits behind its own pointer, which keeps earlier references valid when
    // the vector grows. The CTS wait at the end lets the START_RX of bring_up finish.
    Station& add(const char* name, uint32_t xo = kXo26) {
        air->stations.push_back(std::make_unique<Station>(air->s, air->medium, name, xo));
        Station& st = *air->stations.back();
        bring_up(st.host, st.radio, xo == kXo26 ? table_26mhz() : table_30mhz(), xo);
        EXPECT_NE(st.host.wait_cts(), kNever);
        return st;
    }
    void run_for(SimTime d) { air->s.advance_to(air->s.now() + d); }
    // Needs at least one frame in the log. The reference is to the record itself, so a test that
    // holds it sees the end and the outcomes filled in as time runs.
    const Medium::Record& last_frame() { return air->medium.log().back(); }
    // Each record keeps one outcome per receiver, found by medium id. A receiver with no entry
    // fails the test; the Lost returned then is only there to have a value, so read the failure
    // message before the comparison that follows it.
    Reception outcome_at(const Medium::Record& r, const Station& st) {
        for (auto [id, got] : r.receptions) {
            if (id == st.radio.medium_id()) return got;
        }
        ADD_FAILURE() << "no outcome for " << st.radio.name();
        return Reception::Lost;
    }
    // Empties the RX FIFO through READ_RX_FIFO.
    Bytes read_fifo(Station& st) {
        // One byte for the command and one for each byte held, so an empty FIFO gives an empty
        // result. It is sent as a bare frame, with no CTS wait.
        Bytes out(1 + st.radio.rx_fifo().size(), 0xFF);
        out[0] = 0x77;
        Bytes in = st.host.frame(out);
        return Bytes(in.begin() + 1, in.end());
    }
};

TEST_F(MediumAir, DeliversWhenTheLastBitHasArrivedAcrossCrystals) {
    Station& tx = add("tx", kXo30);
    Station& rx26 = add("rx26");
    Station& rx30 = add("rx30", kXo30);
    send_packet(tx.host, kBeacon);
    ASSERT_NE(tx.host.wait_cts(), kNever);
    const Frame& f = last_frame().frame;
    EXPECT_EQ(f.sender, tx.radio.medium_id());
    EXPECT_EQ(f.setting.carrier_hz, 432'999'988u);
    EXPECT_EQ(f.planned_air_time(), kBeaconAir);
    // Stops 1 us short of the delivery, where no receiver may show the packet yet; the 2 us run
    // further down ends 1 us past it.
    air->s.advance_to(f.start + kBeaconAir + Medium::kDeliveryLatency - kMicrosecond);
    EXPECT_FALSE(rx26.radio.ph_pend() & si446x::ph::kPacketRx);
    EXPECT_EQ(f.end, f.start + kBeaconAir);
    run_for(2 * kMicrosecond);
    for (Station* rx : {&rx26, &rx30}) {
        EXPECT_TRUE(rx->radio.ph_pend() & si446x::ph::kPacketRx) << rx->radio.name();
        EXPECT_EQ(outcome_at(last_frame(), *rx), Reception::Delivered);
        // The modem saw preamble and sync word and latched the signal strength.
        Bytes modem = rx->host.query({0x22, 0x00}, 8);
        EXPECT_EQ(modem[0] & 0x03, si446x::modem::kPreambleDetect | si446x::modem::kSyncDetect);
        EXPECT_GT(modem[3], modem[2]);  // latched RSSI above the quiet channel's
        // The zero mask in the GET_MODEM_STATUS query kept nothing, so the pending flags are gone
        // once its reply has been read.
        EXPECT_EQ(rx->radio.modem_pend(), 0);
        // GET_PH_STATUS keeps what its mask keeps.
        EXPECT_TRUE(rx->host.query({0x21, uint8_t(~si446x::ph::kPacketRx)}, 2)[0] & si446x::ph::kPacketRx);
        // The reply shows the flags as they stood before the clear, which is why PACKET_RX is seen
        // in it and is gone here.
        EXPECT_FALSE(rx->radio.ph_pend() & si446x::ph::kPacketRx);
        EXPECT_EQ(rx->host.query({0x16, 0, 0, 0, 0, 0}, 2), (Bytes{0, 8}));  // PACKET_INFO
        Bytes got = read_fifo(*rx);
        Bytes want = {8};
        want.insert(want.end(), kBeacon.begin(), kBeacon.end());
        EXPECT_EQ(got, want);
        EXPECT_EQ(rx->radio.state(), si446x::State::Rx);  // RXVALID_STATE 0: stays
    }
    EXPECT_EQ(last_frame().frame.bytes.size(), 9u);
    EXPECT_EQ(tx.radio.counters().packets_sent, 1u);
}

TEST_F(MediumAir, OnlyACompatibleListeningReceiverGetsTheFrame) {
    struct Case {
        const char* what;
        std::function<void(Station&)> setup;
        Reception expected;
    };
    const Case cases[] = {
        {"same setting", [](Station&) {}, Reception::Delivered},
        {"channel 1", [](Station& r) { start_rx(r.host, 1); }, Reception::OtherSetting},
        {"other sync word",
         [](Station& r) {
             r.host.set_property(0x1102, 0x2C);
             start_rx(r.host);
         },
         Reception::OtherSetting},
        {"2 kbit/s",
         [](Station& r) {
             r.host.command({0x11, 0x20, 0x03, 0x03, 0x00, 0x4E, 0x20});
             start_rx(r.host);
         },
         Reception::OtherSetting},
        {"carrier 5 kHz off (inside the band)",
         [](Station& r) {
             // FRAC + 403 steps of 2 x 26 MHz / (8 x 2^19) Hz ~ 5 kHz
             r.host.command({0x11, 0x40, 0x03, 0x01, 0x0C, 0xED, 0xE1});
             start_rx(r.host);
         },
         Reception::Delivered},
        {"carrier 15 kHz off",
         [](Station& r) {
             // 0x0CF107 is 806 steps above the 0x0CEDE1 of the 5 kHz case, so 403 + 806 = 1209
             // steps above the table's value. At about 12.4 Hz a step that is 15 kHz.
             r.host.command({0x11, 0x40, 0x03, 0x01, 0x0C, 0xF1, 0x07});
             start_rx(r.host);
         },
         Reception::OtherSetting},
        {"in READY",
         [](Station& r) {
             r.host.command({0x34, 0x03});
         },
         Reception::NotListening},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        Station& tx = add("tx");
        Station& rx = add("rx");
        c.setup(rx);
        // Lets the last command of the setup take effect before the frame starts; otherwise the
        // receiver could still be changing state when the preamble arrives.
        ASSERT_NE(rx.host.wait_cts(), kNever);
        send_packet(tx.host, kBeacon);
        run_for(kBeaconAir + 2 * kMillisecond);
        EXPECT_EQ(outcome_at(last_frame(), rx), c.expected);
        // The packet flag has to agree with the medium's verdict: set for a delivered frame and
        // for no other outcome in the list.
        EXPECT_EQ(bool(rx.radio.ph_pend() & si446x::ph::kPacketRx), c.expected == Reception::Delivered);
    }
}

// With 1 ms a bit, a receiver that starts at 30 ms still hears about 34 of the 64 preamble bits,
// more than the 20 it needs. One that starts at 50 ms hears about 14, and stays deaf to the frame
// although the sync word is still to come.
TEST_F(MediumAir, AReceiverMustHearThePreambleThresholdBeforeTheSyncWord) {
    struct Case {
        SimTime rx_start_after_tx;  // START_RX this long after the frame began
        Reception expected;
    };
    // Preamble 64 bits; the receiver needs its last 20 before the sync word.
    const Case cases[] = {{30 * kMillisecond, Reception::Delivered}, {50 * kMillisecond, Reception::NotListening}};
    for (const Case& c : cases) {
        fresh();
        Station& tx = add("tx");
        Station& rx = add("rx");
        // Takes the receiver out of the RX that bring_up left it in, so that the later START_RX
        // alone decides how much preamble it hears.
        rx.host.command({0x34, 0x03});
        send_packet(tx.host, kBeacon);
        ASSERT_NE(tx.host.wait_cts(), kNever);
        air->s.advance_to(last_frame().frame.start + c.rx_start_after_tx);
        // START_RX is sent by itself, since start_rx() would put two FIFO resets in front of it
        // and shift the start time being tested.
        rx.host.command({0x32, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03});  // RX 150 us later
        run_for(kBeaconAir);
        EXPECT_EQ(outcome_at(last_frame(), rx), c.expected) << c.rx_start_after_tx / kMillisecond << " ms";
    }
}

TEST_F(MediumAir, OverlappingFramesOnOneChannelCollide) {
    Station& a = add("a");
    Station& b = add("b");
    Station& rx = add("rx");
    send_packet(a.host, kBeacon);
    run_for(50 * kMillisecond);
    send_packet(b.host, kBeacon);
    // The second frame starts about 50 ms into the first, which lasts 152 ms. This wait runs to
    // the end of the later one, so both have their verdicts when the log is read.
    run_for(kBeaconAir + 2 * kMillisecond);
    ASSERT_EQ(air->medium.log().size(), 2u);
    for (const auto& r : air->medium.log()) EXPECT_EQ(outcome_at(r, rx), Reception::Collided);
    EXPECT_FALSE(rx.radio.ph_pend() & si446x::ph::kPacketRx);
    EXPECT_TRUE(rx.radio.rx_fifo().empty());
    // One after the other: both arrive, one after the other in the RX FIFO.
    send_packet(a.host, {1});
    // A one-byte payload is on air for (8 + 2 + 1 + 1) x 8 = 96 ms, so 152 ms leaves the channel
    // quiet before the other station sends.
    run_for(kBeaconAir);
    send_packet(b.host, {2});
    run_for(kBeaconAir);
    EXPECT_EQ(outcome_at(air->medium.log()[2], rx), Reception::Delivered);
    EXPECT_EQ(outcome_at(air->medium.log()[3], rx), Reception::Delivered);
    // Two packets back to back, each with its length byte: 1, 1 from the first station and 1, 2
    // from the second. Nothing else marks where one ends.
    EXPECT_EQ(rx.radio.rx_fifo(), (std::deque<uint8_t>{1, 1, 1, 2}));
}

TEST_F(MediumAir, AReaderLetsGoOnlyOfFramesTheAirIsDoneWith) {
    Station& a = add("a");
    Station& b = add("b");
    Station& rx = add("rx");
    Medium& medium = air->medium;
    // end() is the id of the newest frame, 1 after the first, and forget_before keeps the id it is
    // given. Adding 1 offers the newest frame too, so whatever then stays in the log is held back
    // by the medium itself.
    auto forget_all = [&medium] { medium.forget_before(medium.records().end() + 1); };
    // A frame waiting for its delivery stays; once delivered it goes.
    send_packet(a.host, kBeacon);
    ASSERT_NE(a.host.wait_cts(), kNever);
    // The last bit has just left the sender, but the delivery latency has not passed, so the
    // receivers' outcome is still open.
    air->s.advance_to(last_frame().frame.start + kBeaconAir);
    forget_all();
    ASSERT_EQ(medium.log().size(), 1u) << "its delivery is still to run";
    run_for(2 * Medium::kDeliveryLatency);
    EXPECT_EQ(outcome_at(medium.log()[0], rx), Reception::Delivered);
    forget_all();
    EXPECT_TRUE(medium.log().empty());
    EXPECT_EQ(medium.records().end(), 1u);
    // A decided frame that a later one still on air overlaps stays for that
    // one's collision search.
    send_packet(a.host, kBeacon);
    run_for(50 * kMillisecond);
    send_packet(b.host, kBeacon);
    // Ends about 153 ms after the first frame began: that one is over and decided, while the
    // second has some 50 ms still to go.
    run_for(kBeaconAir - 50 * kMillisecond + kMillisecond);
    ASSERT_TRUE(medium.log().front().settled);
    forget_all();
    ASSERT_EQ(medium.log().size(), 2u);
    run_for(kBeaconAir);
    for (const auto& r : medium.log()) EXPECT_EQ(outcome_at(r, rx), Reception::Collided) << r.frame.id;
    forget_all();
    EXPECT_TRUE(medium.log().empty());
    // Frame after frame, let go after each: the ids go on, the log stays short.
    for (uint8_t i = 0; i < 10; i++) {
        send_packet(b.host, {i});
        run_for(kBeaconAir);
        // Three frames came before this loop, so ids run from 4 to 13; letting records go must not
        // make the numbering start again.
        EXPECT_EQ(last_frame().frame.id, 4u + i);
        EXPECT_EQ(outcome_at(last_frame(), rx), Reception::Delivered);
        forget_all();
        EXPECT_TRUE(medium.log().empty()) << int(i);
    }
    EXPECT_EQ(medium.records().end(), 13u);
    // Without a reader that lets go, every frame stays.
    medium.forget_before(medium.records().end());
    send_packet(a.host, kBeacon);
    run_for(kBeaconAir);
    medium.forget_before(medium.records().end());
    // After this frame end() is its own id, so forget_before(end()) covers only older frames and
    // the newest one remains.
    EXPECT_EQ(medium.log().size(), 1u) << "the id given is not let go";
}

TEST_F(MediumAir, AFrameCutShortPutsOnlyWhatWasSentOnAir) {
    // A frame cut before its data leaves no sync word to find. One cut later has already given the
    // receiver its length byte, so the receiver goes on to fill a whole packet.
    struct Case {
        const char* what;
        SimTime cut_after_start;
        bool by_shutdown;  // else CHANGE_STATE to READY
        size_t bytes_on_air;
        Reception expected;
    };
    // Data starts 80 ms after the first preamble bit; a byte takes 8 ms.
    const Case cases[] = {
        {"shutdown in the preamble", 40 * kMillisecond, true, 0, Reception::NoSync},
        {"shutdown after 4 bytes", 80 * kMillisecond + 36 * kMillisecond, true, 4, Reception::Truncated},
        {"state change after 6 bytes", 80 * kMillisecond + 50 * kMillisecond, false, 6, Reception::Truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        Station& tx = add("tx");
        Station& rx = add("rx");
        send_packet(tx.host, kBeacon);
        ASSERT_NE(tx.host.wait_cts(), kNever);
        SimTime start = last_frame().frame.start;
        // The later cuts fall inside a byte: 36 ms / 8 ms = 4.5 leaves 4 whole bytes, and 50 ms /
        // 8 ms = 6.25 leaves 6. The unfinished byte does not count as sent.
        air->s.advance_to(start + c.cut_after_start);
        if (c.by_shutdown) {
            tx.radio.set_sdn(true);
        } else {
            // Sent as a bare frame, because command() would poll CTS first and move the clock on
            // from the chosen cut point.
            tx.host.frame({0x34, 0x03});
        }
        // Runs for the full air time and not just past the cut, as the receiver keeps clocking in
        // bytes until the announced length is reached.
        run_for(kBeaconAir);
        const Medium::Record& r = last_frame();
        EXPECT_TRUE(r.frame.cut);
        EXPECT_LT(r.frame.end, start + kBeaconAir);
        ASSERT_EQ(r.frame.bytes.size(), c.bytes_on_air);
        EXPECT_EQ(outcome_at(r, rx), c.expected);
        if (c.expected == Reception::Truncated) {
            // The packet handler read the real length byte and took noise for the rest.
            ASSERT_EQ(rx.radio.rx_fifo().size(), 9u);
            EXPECT_EQ(rx.radio.rx_fifo()[0], 8);
            // Only the payload bytes that were really sent are compared: with 4 bytes on air, the
            // length and then t, o, v. The noise behind them has no fixed value.
            for (size_t i = 1; i < c.bytes_on_air; ++i) EXPECT_EQ(rx.radio.rx_fifo()[i], kBeacon[i - 1]);
        } else {
            EXPECT_TRUE(rx.radio.rx_fifo().empty());
        }
    }
}

TEST_F(MediumAir, AStuckTransmitterJamsTheChannelUntilItIsReset) {
    Station& stuck = add("stuck");
    Station& other = add("other");
    Station& rx = add("rx");
    Si4463ChipFaults stuck_faults(stuck.radio);
    stuck_faults.tx_never_completes(true);
    send_packet(stuck.host, kBeacon);
    run_for(kBeaconAir * 2);
    EXPECT_EQ(stuck.radio.state(), si446x::State::Tx);
    EXPECT_FALSE(stuck.radio.ph_pend() & si446x::ph::kPacketSent);
    // All 9 bytes, length and payload, are still queued after twice the normal air time: the stuck
    // radio holds the channel without using up its FIFO.
    EXPECT_EQ(stuck.radio.tx_fifo().size(), 9u);
    send_packet(other.host, kBeacon);
    run_for(kBeaconAir + 2 * kMillisecond);
    ASSERT_EQ(air->medium.log().size(), 2u);
    EXPECT_EQ(outcome_at(air->medium.log()[1], rx), Reception::Collided);
    stuck.radio.set_sdn(true);  // the driver's recovery
    run_for(2 * kMillisecond);
    EXPECT_TRUE(air->medium.log()[0].frame.cut);
    // Although the carrier stood far longer than a whole packet takes, the record holds no data
    // bytes, so this frame could only disturb others.
    EXPECT_TRUE(air->medium.log()[0].frame.bytes.empty());
    EXPECT_EQ(outcome_at(air->medium.log()[0], rx), Reception::Collided);
    start_rx(rx.host);
    send_packet(other.host, kBeacon);
    run_for(kBeaconAir + 2 * kMillisecond);
    EXPECT_EQ(outcome_at(last_frame(), rx), Reception::Delivered);
}

TEST_F(MediumAir, InjectedLossAndCorruptionArePerReceiver) {
    Station& tx = add("tx");
    Station& rx = add("rx");
    Station& other = add("other");
    // The filter is asked with the receiver's id, so one frame can be lost at rx and still reach
    // other. It captures rx by reference and is taken out before the next stage.
    air->medium.set_drop_filter([&](const Frame&, int receiver) { return receiver == rx.radio.medium_id(); });
    send_packet(tx.host, kBeacon);
    run_for(kBeaconAir + 2 * kMillisecond);
    EXPECT_EQ(outcome_at(last_frame(), rx), Reception::Lost);
    EXPECT_EQ(outcome_at(last_frame(), other), Reception::Delivered);
    EXPECT_TRUE(rx.radio.rx_fifo().empty());
    air->medium.set_drop_filter(nullptr);

    air->medium.set_corruption(1.0);
    Bytes sent = {8};
    sent.insert(sent.end(), kBeacon.begin(), kBeacon.end());
    int single_flips = 0;
    for (int round = 0; round < 4; ++round) {
        // Both receivers are restarted in every round: a rejected packet leaves a radio in READY,
        // deaf to the next one, and the FIFO reset makes fifo[0] the length byte of this round's
        // packet.
        start_rx(rx.host);
        start_rx(other.host);
        send_packet(tx.host, kBeacon);
        run_for(kBeaconAir + 2 * kMillisecond);
        for (Station* st : {&rx, &other}) {
            Reception got = outcome_at(last_frame(), *st);
            Bytes fifo(st->radio.rx_fifo().begin(), st->radio.rx_fifo().end());
            // The length byte is 8, so flipping bit 0x20 gives 40, over the limit of 32, and
            // nothing is stored. Flipping bit 0x01 gives 9, which is accepted with the wrong
            // length.
            if (got == Reception::Rejected) continue;  // the flip raised the length byte above 32
            ASSERT_EQ(got, Reception::Corrupted) << st->radio.name();
            ASSERT_FALSE(fifo.empty());
            // A changed length also changes how many bytes are stored: 8 with bit 0x08 flipped is
            // 0, a FIFO of one byte. The comparison below indexes all 9 bytes and needs the length
            // intact.
            if (fifo[0] != 8) continue;  // the flip changed the length
            int flipped = 0;
            // XOR leaves a 1 where a bit differs, and the sum over the length and payload bytes
            // counts the flips.
            for (size_t i = 0; i < sent.size(); ++i) flipped += __builtin_popcount(fifo[i] ^ sent[i]);
            EXPECT_EQ(flipped, 1) << st->radio.name();
            ++single_flips;
        }
    }
    // Both continue branches skip the flip count, so without this check a run in which every flip
    // hit the length byte would pass having compared nothing.
    EXPECT_GT(single_flips, 0);
    air->medium.set_corruption(0);
    air->medium.set_loss(1.0);
    start_rx(rx.host);
    send_packet(tx.host, kBeacon);
    run_for(kBeaconAir + 2 * kMillisecond);
    EXPECT_EQ(outcome_at(last_frame(), rx), Reception::Lost);
    EXPECT_EQ(outcome_at(last_frame(), other), Reception::Lost);
    EXPECT_TRUE(rx.radio.rx_fifo().empty());
}

TEST_F(MediumAir, ThePacketHandlerJudgesTheLengthByte) {
    Station& tx = add("tx");
    Station& rx = add("rx");
    {
        // 33 payload bytes: above the field 2 maximum of 32.
        Bytes fifo(2 + 33, 0x5A);
        fifo[0] = 0x66;
        fifo[1] = 33;
        tx.host.command({0x15, 0x01});
        tx.host.frame(fifo);  // 34 bytes fit the 64-byte FIFO
        tx.host.command({0x31, 0x00, 0x00, 0x00, 34});
    }
    // 80 ms of preamble and sync, then 34 bytes of 8 ms each, 352 ms in all, and 2 ms for the
    // verdict.
    run_for(80 * kMillisecond + 34 * 8 * kMillisecond + 2 * kMillisecond);
    EXPECT_EQ(outcome_at(last_frame(), rx), Reception::Rejected);
    EXPECT_TRUE(rx.radio.ph_pend() & si446x::ph::kCrcError);
    EXPECT_FALSE(rx.radio.ph_pend() & si446x::ph::kPacketRx);
    EXPECT_TRUE(rx.radio.rx_fifo().empty());
    run_for(kMillisecond);
    EXPECT_EQ(rx.radio.state(), si446x::State::Ready);  // RXINVALID_STATE 3
    // Length 0: a packet of the length byte alone.
    start_rx(rx.host);
    send_packet(tx.host, {});
    // The length byte alone takes 8 ms after the 80 ms of preamble and sync. The rejected packet
    // had left the receiver in READY, so it was restarted before this one.
    run_for(88 * kMillisecond + 2 * kMillisecond);
    EXPECT_EQ(outcome_at(last_frame(), rx), Reception::Delivered);
    EXPECT_EQ(rx.radio.rx_fifo(), (std::deque<uint8_t>{0}));
    // Without IN_FIFO the length byte stays out of the FIFO.
    rx.host.set_property(0x1208, 0x22);
    // 0x22 is the 0x2A of bring_up without bit 0x08. The length byte still rules how much is
    // received, but only the two payload bytes are stored.
    start_rx(rx.host);
    send_packet(tx.host, {7, 7});
    run_for(104 * kMillisecond + 2 * kMillisecond);
    EXPECT_EQ(rx.radio.rx_fifo(), (std::deque<uint8_t>{7, 7}));
}

TEST_F(MediumAir, AReceiverThatLeavesRxBeforeTheVerdictGetsNothing) {
    Station& tx = add("tx");
    Station& rx = add("rx");
    send_packet(tx.host, kBeacon);
    ASSERT_NE(tx.host.wait_cts(), kNever);
    // The frame is complete but its verdict is not: a quarter of the delivery latency has passed
    // when the receiver is told to leave RX.
    air->s.advance_to(last_frame().frame.start + kBeaconAir + Medium::kDeliveryLatency / 4);
    // A bare frame again, since CTS polls ahead of it would use up part of the latency that is
    // left.
    rx.host.frame({0x34, 0x03});
    run_for(2 * kMillisecond);
    EXPECT_EQ(outcome_at(last_frame(), rx), Reception::ReceiverLeft);
    EXPECT_TRUE(rx.radio.rx_fifo().empty());
}

TEST_F(MediumAir, AFullRxFifoOverflows) {
    Station& tx = add("tx");
    Station& rx = add("rx");
    const Bytes full(32, 0x33);
    send_packet(tx.host, full);
    run_for(80 * kMillisecond + 33 * 8 * kMillisecond + 2 * kMillisecond);
    // The first packet is deliberately left unread. Each takes 33 bytes with its length byte, and
    // 33 + 33 = 66 is 2 more than the 64 the FIFO holds, so the second one overflows and the FIFO
    // stays full.
    send_packet(tx.host, full);
    run_for(80 * kMillisecond + 33 * 8 * kMillisecond + 2 * kMillisecond);
    EXPECT_EQ(outcome_at(air->medium.log()[0], rx), Reception::Delivered);
    EXPECT_EQ(outcome_at(air->medium.log()[1], rx), Reception::Overflow);
    EXPECT_EQ(rx.radio.rx_fifo().size(), 64u);
    EXPECT_TRUE(rx.radio.chip_pend() & si446x::chip::kFifoUnderflowOverflow);
}

}  // namespace
