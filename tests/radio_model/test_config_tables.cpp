// The two configuration tables, loaded into the model over SPI, decode into
// the link settings by the Si446x formulas.
#include <gtest/gtest.h>

#include "radio_bench.hpp"

using namespace radio_test;

namespace {

struct TableCase {
    const char* name;
    const Bytes& (*table)();
    uint32_t xo_hz;
    size_t records;
    uint64_t carrier_hz;
    uint32_t step_hz;
    uint32_t deviation_hz;
};

// The two carriers lie 2 Hz apart and the channel steps 5 Hz, so the builds are expected to land
// on nearly the same channel 0 although each table is worked out for its own crystal.
const TableCase kTables[] = {
    {"26MHz", table_26mhz, 26'000'000, 32, 432'999'990, 250'001, 19'998},
    {"30MHz", table_30mhz, 30'000'000, 31, 432'999'988, 249'996, 19'999},
};

// Found by GoogleTest through argument-dependent lookup, so a failing case is reported by its name
// and not as a dump of the struct's bytes.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class Si4463ConfigTable : public ::testing::TestWithParam<TableCase> {
protected:
    Scheduler s;
};

TEST_P(Si4463ConfigTable, FixtureHasTheRecordLayout) {
    const Bytes& t = GetParam().table();
    size_t records = 0, j = 0;
    for (; t.at(j) != 0; j += 1 + t[j]) {
        ++records;
        // In a SET_PROPERTY record t[j + 3] is the property count, behind the command and the
        // group. Command, group, count and start index make 4 bytes, so the most, 12 properties,
        // gives 4 + 12 = 16, the limit checked for each record.
        if (t[j + 1] == 0x11) {
            EXPECT_EQ(t[j], 4 + t[j + 3]) << "record at " << j;
            EXPECT_LE(t[j + 3], 12);
        }
        EXPECT_LE(t[j], 16);
    }
    EXPECT_EQ(records, GetParam().records);
    // j rests on the closing 0, so a size of 363 means that nothing follows the terminator at
    // index 362.
    EXPECT_EQ(j, 362u);
    EXPECT_EQ(t.size(), 363u);
}

TEST_P(Si4463ConfigTable, DecodesIntoTheLinkSettings) {
    const TableCase& c = GetParam();
    Si4463 radio{s, c.xo_hz};
    SpiHost host{s, radio};
    bring_up(host, radio, c.table(), c.xo_hz);
    // The log covers the whole of bring_up, so one command refused anywhere in the table or after
    // it fails here with its opcode.
    for (const auto& cmd : radio.commands()) {
        EXPECT_EQ(cmd.outcome, Si4463::Command::Outcome::Accepted) << "command 0x" << std::hex << int(cmd.bytes[0]);
    }
    EXPECT_TRUE(radio.warnings().empty());
    RadioSettings st = radio.settings();
    EXPECT_EQ(st.outdiv, 8u);
    EXPECT_EQ(st.npresc, 2u);
    EXPECT_EQ(st.carrier_hz(0), c.carrier_hz);
    EXPECT_EQ(st.channel_step_hz(), c.step_hz);
    EXPECT_EQ(st.carrier_hz(1) - st.carrier_hz(0), c.step_hz);
    EXPECT_EQ(st.deviation_hz(), c.deviation_hz);
    EXPECT_DOUBLE_EQ(st.data_rate_bps(), 1000.0);
    EXPECT_EQ(st.bit_time(), kMillisecond);
    EXPECT_EQ(st.modulation, 2);  // 2FSK
    EXPECT_EQ(st.preamble_bits, 64u);
    EXPECT_EQ(st.sync, (Bytes{0xB4, 0x2B}));
    EXPECT_EQ(st.preamble_threshold_bits, 20u);
    // 8 preamble, 2 sync, 1 length and 8 payload bytes.
    EXPECT_EQ(st.air_time(9), 152 * kMillisecond);
    // The packet handler as rewritten after the table.
    EXPECT_EQ(radio.property(0x1208), 0x2A);
    EXPECT_EQ(radio.property(0x1212), 0x20);
    EXPECT_EQ(radio.property(0x1200), 0x00);
    EXPECT_EQ(radio.property(0x2201), 0x7F);
    // bring_up ends by sending START_RX and does not wait for it to finish; the state is read only
    // once CTS is back.
    ASSERT_NE(host.wait_cts(), kNever);
    EXPECT_EQ(radio.state(), si446x::State::Rx);
}

INSTANTIATE_TEST_SUITE_P(Tables, Si4463ConfigTable, ::testing::ValuesIn(kTables),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Si4463ConfigTables, OnlyThe30MHzTableWritesThe4FskProperties) {
    Scheduler s;
    Si4463 r26{s, 26'000'000}, r30{s, 30'000'000};
    SpiHost h26{s, r26}, h30{s, r30};
    bring_up(h26, r26, table_26mhz(), 26'000'000);
    bring_up(h30, r30, table_30mhz(), 30'000'000);
    const uint8_t reset[] = {0x0B, 0x1C, 0x40, 0x00, 0x00};
    const uint8_t table30[] = {0x00, 0x02, 0xFF, 0xFF, 0x00};
    // Reads 0x203B to 0x203F in both radios: the 26 MHz one must still hold the reset values,
    // which shows that its table leaves them alone.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r26.property(uint16_t(0x203B + i)), reset[i]);
        EXPECT_EQ(r30.property(uint16_t(0x203B + i)), table30[i]);
    }
}

TEST(Si4463ConfigTables, ATableOnTheWrongCrystalIsOffFrequencyAndReported) {
    Scheduler s;
    Si4463 radio{s, 26'000'000};
    SpiHost host{s, radio};
    bring_up(host, radio, table_30mhz(), 30'000'000);
    ASSERT_FALSE(radio.warnings().empty());
    EXPECT_NE(radio.warnings().front().find("XO_FREQ"), std::string::npos);
    uint64_t carrier = radio.settings().carrier_hz(0);
    // The synthesizer runs from the real 26 MHz crystal: 26/30 of 433 MHz.
    EXPECT_NEAR(static_cast<double>(carrier), 432'999'988.0 * 26 / 30, 2.0);
    // Copied from the radio's own setting with only the carrier changed, so the refusal can come
    // from nothing but the frequency: about 375 MHz against 433 MHz.
    AirSetting right = radio.settings().air(0);
    right.carrier_hz = 433'000'000;
    EXPECT_FALSE(radio.settings().air(0).receives(right));
}

}  // namespace
