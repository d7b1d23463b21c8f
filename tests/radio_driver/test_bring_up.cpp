// SI446x_Init as a whole: what reaches the radio, in which order, what the
// radio holds afterwards, and what the MCU's radio pins are left as.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "driver_rig.hpp"
#include "hc32sim/radio_module.hpp"
#include "radio_tables.hpp"

namespace radio_driver_test {
namespace {

using hc32sim::kMillisecond;
using hc32sim::SimTime;

// GPIO register offsets of port `p` (chip facts).
constexpr uint32_t dir(int p) { return 0x100 + 0x40 * p + 0x00; }
constexpr uint32_t out(int p) { return 0x100 + 0x40 * p + 0x08; }
constexpr uint32_t pu(int p) { return 0x100 + 0x40 * p + 0x18; }
constexpr uint32_t pd(int p) { return 0x100 + 0x40 * p + 0x1C; }
constexpr uint32_t od(int p) { return 0x100 + 0x40 * p + 0x24; }

// Frames of one bring-up, CTS runs folded: everything before the
// REQUEST_DEVICE_STATE polls, and everything after them.
std::pair<std::vector<std::string>, std::vector<std::string>> expected_bring_up(Variant v) {
    std::vector<std::string> head;
    const Bytes& power_up = info(v).table.front();
    head.insert(head.end(), {"cts", hex(power_up)});
    for (const Bytes& record : info(v).table) {
        head.insert(head.end(), {"cts", hex(record)});
    }
    for (const char* p : {"11 12 01 06 00", "11 12 01 00 00", "11 12 01 09 01", "11 12 01 08 2A", "11 12 01 0A 00",
                          "11 12 01 0D 00", "11 12 01 0E 01", "11 12 01 0F 00", "11 12 01 10 00", "11 12 01 11 00",
                          "11 12 01 12 20", "11 12 01 13 00", "11 12 01 14 00"}) {
        head.insert(head.end(), {"cts", p});
    }
    head.insert(head.end(), {"cts", "13 00 00 61 60 00 00 00", "cts", "44 FF FF FF FF FF FF FF FF"});
    head.insert(head.end(), {"cts", "11 22 01 01 7F", "cts", "34 06"});
    std::vector<std::string> tail = {"cts", "15 02", "cts", "15 01", "cts", "32 00 00 00 00 00 00 03"};
    return {head, tail};
}

// Level changes of a net, with their times.
struct LevelLog {
    std::vector<std::pair<SimTime, bool>> changes;
    void attach(hc32sim::Scheduler& s, hc32sim::Net& n) {
        n.watch([this, &s](bool high) { changes.emplace_back(s.now(), high); });
    }
};

class BringUp : public ::testing::TestWithParam<Variant> {};

TEST_P(BringUp, SendsPowerUpTheTableThePacketFormatAndStartsReceiving) {
    DriverRig rig(GetParam());
    rig.call("SI446x_Init", {}, kBringUpCall);

    std::vector<std::string> frames = fold_cts(rig.tap().frames());
    EXPECT_EQ(rig.tap().stray_bytes(), 0u) << "bytes exchanged outside a frame";
    auto [head, tail] = expected_bring_up(GetParam());
    ASSERT_GE(frames.size(), head.size() + 4 + tail.size());
    EXPECT_EQ(std::vector<std::string>(frames.begin(), frames.begin() + head.size()), head);
    EXPECT_EQ(std::vector<std::string>(frames.end() - tail.size(), frames.end()), tail);
    // Between them only REQUEST_DEVICE_STATE with its reply, until RX_TUNE.
    const std::vector<std::string> polls(frames.begin() + head.size(), frames.end() - tail.size());
    ASSERT_EQ(polls.size() % 4, 0u);
    for (size_t i = 0; i < polls.size(); i += 4) {
        EXPECT_EQ(std::vector<std::string>(polls.begin() + i, polls.begin() + i + 4),
                  (std::vector<std::string>{"cts", "33", "cts", "44 FF FF FF"}));
    }
    EXPECT_LE(polls.size() / 4, 100u);
    const std::vector<SpiFrame> transfers = rig.tap().transfers();
    const SpiFrame& last_state_reply = transfers[transfers.size() - 1 - 3];
    EXPECT_EQ(last_state_reply.miso[2] & 0x0F, 6) << "stopped polling before RX_TUNE";

    // The radio took every command (none sent while it was busy) and ended listening.
    const auto& commands = rig.radio().commands();
    const size_t power_ups =
        std::count_if(commands.begin(), commands.end(), [](const auto& c) { return c.bytes.at(0) == 0x02; });
    EXPECT_EQ(power_ups, 2u);
    for (const auto& c : commands) {
        EXPECT_EQ(c.outcome, hc32sim::Si4463::Command::Outcome::Accepted) << hex(c.bytes);
    }
    rig.idle(kMillisecond);  // START_RX was the last command: the radio tunes in
    EXPECT_EQ(rig.radio().state(), hc32sim::si446x::State::Rx);
    EXPECT_EQ(rig.radio().channel(), 0);
    EXPECT_TRUE(rig.radio().rx_fifo().empty());
    EXPECT_TRUE(rig.radio().tx_fifo().empty());
    EXPECT_TRUE(rig.radio().warnings().empty()) << rig.radio().warnings().front();
}

TEST_P(BringUp, LeavesTheSystemsPacketFormatWhateverTheTableHeld) {
    DriverRig rig(GetParam());
    rig.call("SI446x_Init", {}, kBringUpCall);
    const std::pair<uint16_t, uint8_t> expected[] = {{si::PKT_LEN, 0x2A},
                                                     {si::PKT_FIELD_2_LENGTH_7_0, 0x20},
                                                     {si::PKT_CRC_CONFIG, 0x00},
                                                     {si::PA_PWR_LVL, 0x7F},
                                                     {si::PKT_CONFIG1, 0x00},
                                                     {si::PKT_LEN_FIELD_SOURCE, 0x01},
                                                     {si::PKT_FIELD_1_LENGTH_7_0, 0x01}};
    for (auto [id, value] : expected) {
        SCOPED_TRACE(testing::Message() << "property 0x" << std::hex << id);
        EXPECT_EQ(rig.radio().property(id), value);
        // Read back through the driver as well.
        EXPECT_EQ(rig.call("SI446x_Get_Property_1", {id}) & 0xFF, value);
    }
}

TEST_P(BringUp, PulsesShutdownForTenMillisecondsAndEndsDeselected) {
    DriverRig rig(GetParam());
    // The start-up bring-up takes SDN from a floating input to a driven
    // output; the one measured is a later one, with the pin set up.
    rig.bring_up();
    hc32sim::Net& sdn = rig.module().mcu().pin(3, 4);
    hc32sim::Net& nsel = rig.module().mcu().pin(1, 4);
    // Start from a selected link, as if a frame had been cut off.
    rig.call("Gpio_SetIO", {1, 4, 0});
    ASSERT_FALSE(nsel.level());
    rig.tap().clear();

    LevelLog sdn_log;
    sdn_log.attach(rig.module().scheduler(), sdn);
    rig.call("SI446x_Init", {}, kBringUpCall);

    std::vector<std::pair<SimTime, bool>> edges;
    for (auto c : sdn_log.changes) {
        if (edges.empty() || edges.back().second != c.second) {
            edges.push_back(c);
        }
    }
    ASSERT_EQ(edges.size(), 2u) << "one high pulse on SDN";
    EXPECT_TRUE(edges[0].second);
    EXPECT_FALSE(edges[1].second);
    const SimTime pulse = edges[1].first - edges[0].first;
    EXPECT_GE(pulse, 10 * kMillisecond);
    EXPECT_LT(pulse, 10 * kMillisecond + kMillisecond / 2);
    EXPECT_FALSE(sdn.level());
    // No radio traffic while the radio is held off.
    for (const SpiFrame& f : rig.tap().frames()) {
        EXPECT_TRUE(f.end <= edges[0].first || f.start >= edges[1].first);
    }
    EXPECT_TRUE(nsel.level());
    for (const SpiFrame& f : rig.tap().frames()) {
        EXPECT_NE(f.end, hc32sim::kNever);
    }
}

TEST_P(BringUp, SetsUpTheRadioPinsAndOnlyTheLatchOfTheSharedButtonPin) {
    // GPIO0 (P33) is the push-button input too: input with latch 1 before,
    // as the button set-up leaves it; output with latch 1 as the other case.
    for (uint32_t p33_direction_in : {1u, 0u}) {
        SCOPED_TRACE(p33_direction_in ? "P33 input" : "P33 output");
        DriverRig rig(GetParam());
        rig.call("Gpio_InitIOExt", {3, 3, p33_direction_in, 1, 0, 0, 0});
        rig.call("Gpio_SetIO", {3, 3, 1});
        ASSERT_TRUE(rig.gpio_register(out(3)) & (1u << 3));
        rig.call("SI446x_Init", {}, kBringUpCall);

        EXPECT_FALSE(rig.gpio_register(out(3)) & (1u << 3)) << "P33 latch cleared";
        EXPECT_EQ((rig.gpio_register(dir(3)) >> 3) & 1u, p33_direction_in) << "P33 direction kept";
        // SDN P34: output with pull-up, not open drain, latch low after the pulse.
        EXPECT_FALSE(rig.gpio_register(dir(3)) & (1u << 4));
        EXPECT_TRUE(rig.gpio_register(pu(3)) & (1u << 4));
        EXPECT_FALSE(rig.gpio_register(od(3)) & (1u << 4));
        EXPECT_FALSE(rig.gpio_register(out(3)) & (1u << 4));
        // nIRQ P26, GPIO1 P32, GPIO2 P15, GPIO3 P03: inputs, pull-up, open-drain flag, latch 1.
        const int inputs[][2] = {{2, 6}, {3, 2}, {1, 5}, {0, 3}};
        for (auto [port, pin] : inputs) {
            SCOPED_TRACE(testing::Message() << "P" << port << pin);
            const uint32_t bit = 1u << pin;
            EXPECT_TRUE(rig.gpio_register(dir(port)) & bit);
            EXPECT_TRUE(rig.gpio_register(pu(port)) & bit);
            EXPECT_FALSE(rig.gpio_register(pd(port)) & bit);
            EXPECT_TRUE(rig.gpio_register(od(port)) & bit);
            EXPECT_TRUE(rig.gpio_register(out(port)) & bit);
        }
    }
}

TEST_P(BringUp, FromTransmittingOrReceivingEndsListeningOnChannelZeroWithEmptyFifos) {
    DriverRig rig(GetParam());
    rig.bring_up();
    const uint32_t buf = rig.buffer();
    rig.write(buf, Bytes(20, 0x5A));
    // Mid-transmission: a 20-byte packet takes about 250 ms at 1 kbit/s.
    rig.call("SI446x_Send_Packet", {buf, 20, 0, 0});
    rig.idle(20 * kMillisecond);
    ASSERT_EQ(rig.radio().state(), hc32sim::si446x::State::Tx);
    rig.call("SI446x_Init", {}, kBringUpCall);
    rig.idle(kMillisecond);
    EXPECT_EQ(rig.radio().state(), hc32sim::si446x::State::Rx);
    EXPECT_EQ(rig.radio().channel(), 0);
    EXPECT_TRUE(rig.radio().tx_fifo().empty());
    EXPECT_TRUE(rig.radio().rx_fifo().empty());

    // Receiving on another channel, with bytes left in the transmit FIFO.
    rig.call("SI446x_Write_TxFifo", {buf, 5});
    rig.call("SI446x_Start_Rx", {3, 0, 0, 0, 0, 3});
    ASSERT_EQ(rig.radio().channel(), 3);
    rig.call("SI446x_Init", {}, kBringUpCall);
    rig.idle(kMillisecond);
    EXPECT_EQ(rig.radio().state(), hc32sim::si446x::State::Rx);
    EXPECT_EQ(rig.radio().channel(), 0);
    EXPECT_TRUE(rig.radio().tx_fifo().empty());
}

TEST_P(BringUp, TunesTheRadioToThe433MHzLinkWithItsCrystal) {
    DriverRig rig(GetParam());
    rig.call("SI446x_Init", {}, kBringUpCall);
    const hc32sim::RadioSettings s = rig.radio().settings();
    const hc32sim::test::VariantInfo& v = info(GetParam());
    EXPECT_EQ(s.xo_hz, v.xtal_hz);
    EXPECT_EQ(s.carrier_hz(0), v.carrier_hz);
    EXPECT_EQ(s.channel_step_hz(), v.channel_step_hz);
    EXPECT_EQ(s.deviation_hz(), v.deviation_hz);
    EXPECT_DOUBLE_EQ(s.data_rate_bps(), 1000.0);
    EXPECT_EQ(s.sync, (Bytes{0xB4, 0x2B}));
    EXPECT_EQ(s.preamble_bits, 64u);
}

TEST_P(BringUp, StopsWaitingForRxTuneAfterTwentyPollsAndStartsReceivingAnyway) {
    DriverRig rig(GetParam());
    rig.bring_up();
    // MISO stuck high: every CTS poll reads ready, every state reads 15.
    rig.spi_faults().miso_stuck(0xFF);
    rig.call("SI446x_Init", {}, kBringUpCall);
    const std::vector<std::string> frames = fold_cts(rig.tap().frames());
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "33"), 20);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), "32 00 00 00 00 00 00 03");
    rig.spi_faults().miso_stuck(std::nullopt);
}

// The shipped images from power-on, where SDN starts as a floating input:
// the first thing SDN does is the 10 ms reset pulse, with no high glitch
// while the pin is being set up.
TEST(BringUpFromPowerOn, RaisesShutdownFirstForTheResetPulse) {
    const std::pair<const char*, uint32_t> images[] = {{"radio_tx_26m.elf", 26'000'000},
                                                       {"radio_rx_26m.elf", 26'000'000},
                                                       {"radio_tx_30m.elf", 30'000'000},
                                                       {"radio_txtest_30m.elf", 30'000'000}};
    for (auto [image, xtal_hz] : images) {
        SCOPED_TRACE(image);
        hc32sim::Module module;
        hc32sim::Si4463 radio(module.scheduler(), xtal_hz, "radio");
        hc32sim::attach_radio(radio, module.mcu());
        LevelLog sdn_log;
        sdn_log.attach(module.scheduler(), module.mcu().pin(3, 4));
        module.load_elf(std::string(HC32_FW_DIR) + "/" + image);
        ASSERT_TRUE(module.run_for(30 * kMillisecond).ok());

        ASSERT_GE(sdn_log.changes.size(), 2u);
        EXPECT_TRUE(sdn_log.changes[0].second);
        EXPECT_FALSE(sdn_log.changes[1].second);
        const SimTime first_high = sdn_log.changes[1].first - sdn_log.changes[0].first;
        EXPECT_GE(first_high, 10 * kMillisecond) << "SDN high before the reset pulse";
        EXPECT_LT(first_high, 10 * kMillisecond + kMillisecond / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(BothVariants, BringUp, ::testing::ValuesIn(kBothVariants), variant_name);

}  // namespace
}  // namespace radio_driver_test
