#include "hc32sim/si4463_facts.hpp"

#include <array>

namespace hc32sim::si446x {

namespace {

// Reset values after the shutdown reset. The values the radio settings and
// the packet handler are decoded from are the chip's documented defaults; the
// receiver-tuning values (filters, clock recovery, AGC) are carried so that a
// read gives a plausible number, but nothing in the model interprets them.
constexpr std::array<uint8_t, 10> kGlobal = {0x40, 0x00, 0x18, 0x20, 0x00, 0x00, 0x01, 0x60, 0x00, 0x00};
constexpr std::array<uint8_t, 4> kIntCtl = {0x04, 0x00, 0x00, 0x04};
constexpr std::array<uint8_t, 4> kFrrCtl = {0x01, 0x02, 0x09, 0x00};
constexpr std::array<uint8_t, 14> kPreamble = {0x08, 0x14, 0x00, 0x0F, 0x21, 0x00, 0x00,
                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr std::array<uint8_t, 5> kSync = {0x01, 0x2D, 0xD4, 0x2D, 0xD4};
constexpr std::array<uint8_t, 0x35> kPkt = [] {
    std::array<uint8_t, 0x35> v{};
    v[0x01] = 0x01;  // PKT_WHT_POLY_15_8
    v[0x02] = 0x08;  // PKT_WHT_POLY_7_0
    v[0x03] = 0xFF;  // PKT_WHT_SEED_15_8
    v[0x04] = 0xFF;  // PKT_WHT_SEED_7_0
    v[0x0B] = 0x30;  // PKT_TX_THRESHOLD
    v[0x0C] = 0x30;  // PKT_RX_THRESHOLD
    return v;
}();
constexpr std::array<uint8_t, 0x60> kModem = [] {
    std::array<uint8_t, 0x60> v{};
    v[0x00] = 0x02;  // MODEM_MOD_TYPE: 2FSK from the packet handler
    v[0x01] = 0x80;  // MODEM_MAP_CONTROL
    v[0x02] = 0x07;  // MODEM_DSM_CTRL
    v[0x03] = 0x0F;  // MODEM_DATA_RATE = 1,000,000
    v[0x04] = 0x42;
    v[0x05] = 0x40;
    v[0x06] = 0x01;  // MODEM_TX_NCO_MODE: TXOSR 0, NCOMOD 30,000,000
    v[0x07] = 0xC9;
    v[0x08] = 0xC3;
    v[0x09] = 0x80;
    v[0x0C] = 0x00;  // MODEM_FREQ_DEV = 0
    constexpr uint8_t tx_filter[9] = {0x67, 0x60, 0x4D, 0x36, 0x21, 0x11, 0x08, 0x03, 0x01};
    for (int i = 0; i < 9; ++i) v[0x0F + i] = tx_filter[i];
    v[0x18] = 0x01;  // MODEM_TX_RAMP_DELAY
    v[0x1A] = 0x08;  // MODEM_IF_CONTROL
    v[0x1B] = 0x03;  // MODEM_IF_FREQ
    v[0x1C] = 0xC0;
    v[0x1E] = 0x10;  // MODEM_DECIMATION_CFG1
    v[0x1F] = 0x20;  // MODEM_DECIMATION_CFG0
    v[0x22] = 0x00;  // MODEM_BCR_OSR
    v[0x23] = 0x4B;
    v[0x24] = 0x06;  // MODEM_BCR_NCO_OFFSET
    v[0x25] = 0xD3;
    v[0x26] = 0xA0;
    v[0x27] = 0x06;  // MODEM_BCR_GAIN
    v[0x28] = 0xD3;
    v[0x29] = 0x02;  // MODEM_BCR_GEAR
    v[0x2A] = 0xC0;  // MODEM_BCR_MISC1
    v[0x2D] = 0x23;  // MODEM_AFC_WAIT
    v[0x2E] = 0x83;  // MODEM_AFC_GAIN
    v[0x2F] = 0x69;
    v[0x31] = 0x40;  // MODEM_AFC_LIMITER
    v[0x32] = 0xA0;  // MODEM_AFC_MISC
    v[0x35] = 0xE0;  // MODEM_AGC_CONTROL
    v[0x38] = 0x11;  // MODEM_AGC_WINDOW_SIZE
    v[0x39] = 0x10;  // MODEM_AGC_RFPD_DECAY
    v[0x3A] = 0x10;  // MODEM_AGC_IFPD_DECAY
    v[0x3B] = 0x0B;  // MODEM_FSK4_GAIN1
    v[0x3C] = 0x1C;  // MODEM_FSK4_GAIN0
    v[0x3D] = 0x40;  // MODEM_FSK4_TH
    v[0x40] = 0x2B;  // MODEM_OOK_PDTC
    v[0x41] = 0x0C;  // MODEM_OOK_BLOPK
    v[0x42] = 0xA4;  // MODEM_OOK_CNT1
    v[0x43] = 0x23;  // MODEM_OOK_MISC
    v[0x44] = 0xD6;  // MODEM_RAW_SEARCH
    v[0x45] = 0x03;  // MODEM_RAW_CONTROL
    v[0x47] = 0xA3;  // MODEM_RAW_EYE
    v[0x48] = 0x02;  // MODEM_ANT_DIV_MODE
    v[0x49] = 0x80;  // MODEM_ANT_DIV_CONTROL
    v[0x4A] = 0xFF;  // MODEM_RSSI_THRESH
    v[0x4B] = 0x0C;  // MODEM_RSSI_JUMP_THRESH
    v[0x4C] = 0x01;  // MODEM_RSSI_CONTROL
    v[0x4E] = 0x32;  // MODEM_RSSI_COMP
    v[0x51] = 0x08;  // MODEM_CLKGEN_BAND: SY_SEL 1, band 0
    return v;
}();
constexpr std::array<uint8_t, 0x24> kChflt = {0xFF, 0xBA, 0x0F, 0x51, 0xCF, 0xA9, 0xC9, 0xFC, 0x1B, 0x1E, 0x0F, 0x01,
                                              0xFC, 0xFD, 0x15, 0xFF, 0x00, 0x0F, 0xFF, 0xBA, 0x0F, 0x51, 0xCF, 0xA9,
                                              0xC9, 0xFC, 0x1B, 0x1E, 0x0F, 0x01, 0xFC, 0xFD, 0x15, 0xFF, 0x00, 0x0F};
constexpr std::array<uint8_t, 6> kPa = {0x08, 0x7F, 0x00, 0x5D, 0x80, 0x23};
constexpr std::array<uint8_t, 8> kSynth = {0x2C, 0x0E, 0x0B, 0x04, 0x0C, 0x73, 0x03, 0x05};
constexpr std::array<uint8_t, 12> kMatch = {};
constexpr std::array<uint8_t, 8> kFreqControl = {0x3C, 0x08, 0x00, 0x00, 0x00, 0x00, 0x20, 0xFF};
constexpr std::array<uint8_t, 0x42> kRxHop = [] {
    std::array<uint8_t, 0x42> v{};
    v[0x00] = 0x04;  // RX_HOP_CONTROL
    v[0x01] = 0x01;  // RX_HOP_TABLE_SIZE
    for (int i = 0; i < 0x40; ++i) v[0x02 + i] = static_cast<uint8_t>(i);
    return v;
}();

constexpr std::array<PropertyGroup, 13> kGroups = {{
    {0x00, kGlobal, "GLOBAL"},
    {0x01, kIntCtl, "INT_CTL"},
    {0x02, kFrrCtl, "FRR_CTL"},
    {0x10, kPreamble, "PREAMBLE"},
    {0x11, kSync, "SYNC"},
    {0x12, kPkt, "PKT"},
    {0x20, kModem, "MODEM"},
    {0x21, kChflt, "MODEM_CHFLT"},
    {0x22, kPa, "PA"},
    {0x23, kSynth, "SYNTH"},
    {0x30, kMatch, "MATCH"},
    {0x40, kFreqControl, "FREQ_CONTROL"},
    {0x50, kRxHop, "RX_HOP"},
}};

}  // namespace

std::span<const PropertyGroup> property_groups() { return kGroups; }

const PropertyGroup* find_group(uint8_t group) {
    for (const auto& g : kGroups) {
        if (g.group == group) return &g;
    }
    return nullptr;
}

}  // namespace hc32sim::si446x
