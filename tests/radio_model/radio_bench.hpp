// Test fixtures for the radio model: a host that talks to a Si4463 over its
// SPI interface the way a microcontroller would (chip-select edges, bytes,
// time passing per byte), and the two radio configuration tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hc32sim/si4463.hpp"
#include "hc32sim/spi_device.hpp"
#include "hc32sim/time.hpp"

namespace radio_test {

using namespace hc32sim;
using Bytes = std::vector<uint8_t>;

// SPI at 22.12 MHz / 32: about 11.6 us per byte.
constexpr SimTime kByteTime = 11'600 * kNanosecond;
constexpr SimTime kFrameGap = 2 * kMicrosecond;

class SpiHost {
public:
    // Bytes go to `bus` (a layer in front of the radio), chip select to the radio.
    SpiHost(Scheduler& s, Si4463& radio, SpiDevice& bus) : s_(s), radio_(radio), bus_(bus) {}
    SpiHost(Scheduler& s, Si4463& radio) : SpiHost(s, radio, radio) {}

    // One chip-select frame; returns what came back on MISO.
    Bytes frame(const Bytes& out) {
        radio_.set_nsel(false);
        Bytes in;
        for (uint8_t b : out) {
            in.push_back(bus_.exchange(b));
            pass(kByteTime);
        }
        radio_.set_nsel(true);
        pass(kFrameGap);
        return in;
    }
    // One CTS poll: READ_CMD_BUFF and one byte.
    bool cts() { return frame({0x44, 0xFF})[1] == 0xFF; }
    // Polls until CTS; returns the time it took, or kNever after `limit`.
    SimTime wait_cts(SimTime limit = 100 * kMillisecond) {
        SimTime start = s_.now();
        while (!cts()) {
            if (s_.now() - start > limit) return kNever;
        }
        return s_.now() - start;
    }
    void command(const Bytes& bytes) {
        ASSERT_NE(wait_cts(), kNever) << "no CTS before command 0x" << std::hex << int(bytes.at(0));
        frame(bytes);
    }
    // Reply fields after the CTS byte.
    Bytes reply(size_t fields) {
        EXPECT_NE(wait_cts(), kNever);
        Bytes out(fields + 2, 0xFF);
        out[0] = 0x44;
        Bytes in = frame(out);
        EXPECT_EQ(in[1], 0xFF);
        return Bytes(in.begin() + 2, in.end());
    }
    Bytes query(const Bytes& bytes, size_t fields) {
        command(bytes);
        return reply(fields);
    }
    uint8_t property(uint16_t id) { return query({0x12, uint8_t(id >> 8), 1, uint8_t(id)}, 1).at(0); }
    void set_property(uint16_t id, uint8_t v) { command({0x11, uint8_t(id >> 8), 1, uint8_t(id), v}); }
    // GET_CHIP_STATUS without clearing: CHIP_PEND, CHIP_STATUS, CMD_ERR_STATUS, CMD_ERR_CMD_ID.
    Bytes chip_status() { return query({0x23, 0xFF}, 4); }
    // GET_INT_STATUS with keep masks.
    Bytes int_status(uint8_t ph = 0xFF, uint8_t modem = 0xFF, uint8_t chip = 0xFF) {
        return query({0x20, ph, modem, chip}, 8);
    }
    uint8_t device_state() { return query({0x33}, 2).at(0) & 0x0F; }
    void pass(SimTime d) { s_.advance_to(s_.now() + d); }
    Scheduler& scheduler() { return s_; }

private:
    Scheduler& s_;
    Si4463& radio_;
    SpiDevice& bus_;
};

// The configuration tables of the two crystal builds: length-prefixed
// commands, ended by a 0 length.
const Bytes& table_26mhz();
const Bytes& table_30mhz();

// The bring-up the firmware performs, as chip-level commands: shutdown
// pulse, POWER_UP, the table, the packet handler for a length byte plus at
// most 32 payload bytes, GPIO2 RX_STATE / GPIO3 TX_STATE, RX on channel 0.
void bring_up(SpiHost& host, Si4463& radio, const Bytes& table, uint32_t xo_hz);
// Sends one packet: length byte and payload into the TX FIFO, START_TX.
void send_packet(SpiHost& host, const Bytes& payload, uint8_t channel = 0, uint8_t condition = 0);
// START_RX on `channel` with FIFOs cleared first; invalid packets end in READY.
void start_rx(SpiHost& host, uint8_t channel = 0);

}  // namespace radio_test
