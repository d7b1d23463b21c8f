/*
 * Plays the host's part against the modelled radio: shutdown pulse, power-up, configuration table,
 * packet handler, then RX, and later single packets. Each command waits for CTS, while the FIFO
 * write goes out as a bare frame.
 */
#include "radio_bench.hpp"

#include "radio_tables.hpp"

namespace radio_test {

const Bytes& table_26mhz() {
    static const Bytes t = radio_tables::length_prefixed(radio_tables::kTable26MHz);
    return t;
}

const Bytes& table_30mhz() {
    static const Bytes t = radio_tables::length_prefixed(radio_tables::kTable30MHz);
    return t;
}

void bring_up(SpiHost& host, Si4463& radio, const Bytes& table, uint32_t xo_hz) {
    radio.set_nsel(true);
    radio.set_sdn(true);
    host.pass(10 * kMillisecond);
    radio.set_sdn(false);
    host.command({0x02, 0x01, 0x00, uint8_t(xo_hz >> 24), uint8_t(xo_hz >> 16), uint8_t(xo_hz >> 8), uint8_t(xo_hz)});
    // j moves from one length byte to the next: a record of length 7 at offset 0 puts the next at
    // 8. at() throws if the closing 0 is absent.
    for (size_t j = 0; table.at(j) != 0; j += 1 + table[j]) {
        host.command(Bytes(table.begin() + long(j) + 1, table.begin() + long(j) + 1 + table[j]));
    }
    const std::pair<uint16_t, uint8_t> packet_handler[] = {
        {0x1206, 0x00}, {0x1200, 0x00}, {0x1209, 0x01}, {0x1208, 0x2A}, {0x120A, 0x00}, {0x120D, 0x00}, {0x120E, 0x01},
        {0x120F, 0x00}, {0x1210, 0x00}, {0x1211, 0x00}, {0x1212, 0x20}, {0x1213, 0x00}, {0x1214, 0x00}};
    for (auto [id, v] : packet_handler) host.set_property(id, v);
    host.query({0x13, 0x00, 0x00, 0x61, 0x60, 0x00, 0x00, 0x00}, 7);
    host.set_property(0x2201, 0x7F);
    host.command({0x34, 0x06});
    // A failed ASSERT_LT returns from bring_up alone, before start_rx; the calling test runs on.
    for (int polls = 0; host.device_state() != 6; ++polls) ASSERT_LT(polls, 1000) << "radio never reached RX_TUNE";
    start_rx(host);
}

void send_packet(SpiHost& host, const Bytes& payload, uint8_t channel, uint8_t condition) {
    host.command({0x15, 0x01});
    Bytes fifo = {0x66, uint8_t(payload.size())};
    fifo.insert(fifo.end(), payload.begin(), payload.end());
    host.frame(fifo);
    // The length sent counts the length byte too: 8 payload bytes give 9.
    host.command({0x31, channel, condition, 0x00, uint8_t(payload.size() + 1)});
}

void start_rx(SpiHost& host, uint8_t channel) {
    host.command({0x15, 0x02});
    host.command({0x15, 0x01});
    host.command({0x32, channel, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03});
}

}  // namespace radio_test
