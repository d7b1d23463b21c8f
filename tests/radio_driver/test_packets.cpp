// The packet layer: what the radio's FIFOs receive, what goes on air, and
// what a receiving node stores, including length bytes its buffer cannot hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "driver_rig.hpp"

namespace radio_driver_test {
namespace {

using hc32sim::kMillisecond;

const Bytes kTovrelka = {'t', 'o', 'v', 'r', 'e', 'l', 'k', 'a'};

// Two driver test images on one medium, both brought up and listening.
struct Link {
    hc32sim::World world;
    DriverRig* tx = nullptr;
    DriverRig* rx = nullptr;

    Link(Variant tx_variant, Variant rx_variant) {
        tx = &world.add(std::make_unique<DriverRig>(tx_variant, "tx"));
        rx = &world.add(std::make_unique<DriverRig>(rx_variant, "rx"));
        tx->bring_up();
        rx->bring_up();
        settle(5 * kMillisecond);
    }
    // Runs both nodes together from the later of their clocks, for `d`.
    void settle(hc32sim::SimTime d) {
        world.run_until(std::max(tx->now(), rx->now()));
        world.run_for(d);
    }
    // Sends `payload` from tx and waits until it has been on air.
    void send(const Bytes& payload) {
        tx->write(tx->buffer(), payload);
        tx->call("SI446x_Send_Packet", {tx->buffer(), static_cast<uint32_t>(payload.size()), 0, 0});
        // 8 preamble and 2 sync bytes, the length byte and the payload at 1 kbit/s.
        settle((11 + payload.size()) * 8 * kMillisecond + 10 * kMillisecond);
    }
    // The receiver's packet-received flag, polled as the receiver node does.
    bool rx_has_packet() {
        const uint32_t status = rx->buffer() + 200;
        rx->call("SI446x_Interrupt_Status", {status});
        return rx->read(status, 9)[3] & si::kPhPacketRx;
    }
};

TEST(Packets, SendPacketLoadsLengthAndPayloadIntoTheTransmitFifoAndStartsSending) {
    DriverRig rig(Variant::Xtal26BoundedCts);
    rig.bring_up();
    rig.write(rig.buffer(), kTovrelka);
    rig.call("SI446x_Send_Packet", {rig.buffer(), 8, 0, 0});
    const auto& fifo = rig.radio().fifo_transfers();
    ASSERT_FALSE(fifo.empty());
    EXPECT_TRUE(fifo.back().tx);
    Bytes image = {8};
    image.insert(image.end(), kTovrelka.begin(), kTovrelka.end());
    EXPECT_EQ(fifo.back().bytes, image);
    EXPECT_EQ(hex(rig.radio().commands().back().bytes), "31 00 00 00 09");
    // The call returns before the packet has left; PACKET_SENT follows its air time.
    rig.idle(kMillisecond);
    EXPECT_EQ(rig.radio().state(), hc32sim::si446x::State::Tx);
    rig.idle(200 * kMillisecond);
    EXPECT_EQ(rig.radio().counters().packets_sent, 1u);
}

class PacketLink : public ::testing::TestWithParam<std::pair<Variant, Variant>> {};

TEST_P(PacketLink, APacketSentByOneNodeIsReadByTheOther) {
    Link link(GetParam().first, GetParam().second);
    link.send(kTovrelka);
    ASSERT_TRUE(link.rx_has_packet());

    DriverRig& rx = *link.rx;
    const uint32_t buf = rx.buffer();
    rx.fill(buf, 64, 0xEE);
    EXPECT_EQ(rx.call("SI446x_Read_Packet", {buf}), 8u);
    const Bytes stored = rx.read(buf, 9);
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 8), kTovrelka) << "payload only, no length byte";
    EXPECT_EQ(stored[8], 0xEE);
    EXPECT_TRUE(rx.radio().rx_fifo().empty());

    // On air: the length byte, then the payload, nothing else.
    const auto& log = link.world.medium().log();
    ASSERT_EQ(log.size(), 1u);
    Bytes on_air = {8};
    on_air.insert(on_air.end(), kTovrelka.begin(), kTovrelka.end());
    EXPECT_EQ(log[0].frame.bytes, on_air);
}

TEST_P(PacketLink, AnEmptyPacketCarriesOnlyItsLengthByte) {
    Link link(GetParam().first, GetParam().second);
    link.send({});
    const auto& log = link.world.medium().log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].frame.bytes, Bytes{0});
    ASSERT_TRUE(link.rx_has_packet());
    const uint32_t buf = link.rx->buffer();
    link.rx->fill(buf, 8, 0xEE);
    EXPECT_EQ(link.rx->call("SI446x_Read_Packet", {buf}), 0u);
    EXPECT_EQ(link.rx->read(buf, 8), Bytes(8, 0xEE));
}

INSTANTIATE_TEST_SUITE_P(Crystals, PacketLink,
                         ::testing::Values(std::pair{Variant::Xtal26BoundedCts, Variant::Xtal26BoundedCts},
                                           std::pair{Variant::Xtal30UnboundedCts, Variant::Xtal26BoundedCts},
                                           std::pair{Variant::Xtal26BoundedCts, Variant::Xtal30UnboundedCts}),
                         [](const auto& p) {
                             auto n = [](Variant v) {
                                 return std::to_string(hc32sim::test::info(v).xtal_hz / 1'000'000);
                             };
                             return "From" + n(p.param.first) + "MHzTo" + n(p.param.second) + "MHz";
                         });

// A length byte beyond the buffer: the buffer is filled, the rest of the
// packet is read out of the FIFO and dropped, and the count stored returned.
TEST(Packets, ReadPacketNeverStoresMoreThanTheReceiverBufferWhateverTheLengthByte) {
    for (Variant v : kBothVariants) {
        SCOPED_TRACE(info(v).name);
        DriverRig rig(v);
        rig.bring_up();
        const uint32_t buf = rig.buffer();
        rig.fill(buf, 256, 0x3C);
        // MISO stuck high: the CTS wait sees ready and the length byte reads 255.
        rig.spi_faults().miso_stuck(0xFF);
        rig.tap().clear();
        EXPECT_EQ(rig.call("SI446x_Read_Packet", {buf}), 64u);
        const Bytes ram = rig.read(buf, 256);
        EXPECT_EQ(Bytes(ram.begin(), ram.begin() + 64), Bytes(64, 0xFF));
        EXPECT_EQ(Bytes(ram.begin() + 64, ram.end()), Bytes(192, 0x3C)) << "written past the 64-byte buffer";
        // The whole packet was clocked out: READ_RX_FIFO, the length byte, 255 bytes.
        const SpiFrame& frame = rig.tap().frames().back();
        EXPECT_EQ(frame.mosi.size(), 2u + 255u);
        EXPECT_EQ(frame.mosi[0], 0x77);
        rig.spi_faults().miso_stuck(std::nullopt);
    }
}

TEST(Packets, ALongerPacketThanTheBufferLeavesTheFifoCleanForTheNext) {
    Link link(Variant::Xtal26BoundedCts, Variant::Xtal26BoundedCts);
    DriverRig& rx = *link.rx;
    const uint32_t buf = rx.buffer();
    Bytes payload(30);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(0x40 + i);
    }
    link.send(payload);
    ASSERT_TRUE(link.rx_has_packet());
    ASSERT_EQ(rx.radio().rx_fifo().size(), 31u);
    rx.fill(buf, 64, 0xEE);
    EXPECT_EQ(rx.call("SI446x_Read_Packet_Bounded", {buf, 16}), 16u);
    const Bytes ram = rx.read(buf, 32);
    EXPECT_EQ(Bytes(ram.begin(), ram.begin() + 16), Bytes(payload.begin(), payload.begin() + 16));
    EXPECT_EQ(Bytes(ram.begin() + 16, ram.end()), Bytes(16, 0xEE));
    EXPECT_TRUE(rx.radio().rx_fifo().empty()) << "the rest of the packet is dropped from the FIFO";

    // Still listening: the next packet is read from its own length byte.
    link.send(kTovrelka);
    ASSERT_TRUE(link.rx_has_packet());
    EXPECT_EQ(rx.call("SI446x_Read_Packet_Bounded", {buf, 16}), 8u);
    EXPECT_EQ(rx.read(buf, 8), kTovrelka);
}

}  // namespace
}  // namespace radio_driver_test
