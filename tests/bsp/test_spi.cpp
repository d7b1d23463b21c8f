// drv_spi: set-up of pins and peripheral, the byte exchange, the chip select.
#include "bsp_rig.hpp"

#include "hc32sim/spi_device.hpp"

namespace bsp {
namespace {

// Answers each byte with a scripted reply, while P14 selects it.
class ScriptedDevice : public hc32sim::SpiDevice {
public:
    // Keeps a reference to the select net, so the net must outlive the device; the replies are
    // taken over by value.
    ScriptedDevice(hc32sim::Net& nss, std::vector<uint8_t> replies) : nss_(nss), replies_(std::move(replies)) {}
    // Hands out the replies in order, one per call, and answers 0x00 once the script has run out.
    std::optional<uint8_t> byte_out() override { return next_ < replies_.size() ? replies_[next_++] : 0x00; }
    void byte_in(uint8_t mosi) override { received.push_back(mosi); }
    // The select line is active low: a low level on the net means selected.
    bool selected() const override { return !nss_.level(); }
    std::vector<uint8_t> received;

private:
    hc32sim::Net& nss_;
    std::vector<uint8_t> replies_;
    size_t next_ = 0;
};

TEST(BspSpi, InitLeavesAnEnabledMode0MasterDeselected) {
    Rig rig("bsp_22m");
    // Recording has to start before the init call, because the STAT check below looks at the
    // writes made during it.
    rig.record();
    rig.call("drv_spi_init");

    // 0xD0 has bits 7, 6 and 4 set; it is the decimal 208 that the step-order test sees as the
    // last control write.
    EXPECT_EQ(rig.peek(reg::kSpiCr), 0xD0u);
    EXPECT_EQ(rig.peek(reg::kSpiSsn) & 1u, 1u);
    // Checked through the recorded writes, since a peek that returns 0 could not show that the
    // register was written at all.
    EXPECT_EQ(rig.values(reg::kSpiStat), std::vector<uint32_t>{0u}) << "STAT written 0 once";
    EXPECT_TRUE(rig.pin(1, 4)) << "P14 drives high";
    EXPECT_EQ(rig.mcu().gpio().output_drive(1, 4).strength, hc32sim::Strength::Strong);

    // The low three bits of a select register choose the pin's function; P14 keeps function 0
    // because the driver moves it through the port output register.
    EXPECT_EQ(rig.peek(reg::sel(2, 3)) & 7u, 5u);
    EXPECT_EQ(rig.peek(reg::sel(2, 4)) & 7u, 5u);
    EXPECT_EQ(rig.peek(reg::sel(2, 5)) & 7u, 1u);
    EXPECT_EQ(rig.peek(reg::sel(1, 4)) & 7u, 0u);
    const uint32_t p2dir = rig.peek(reg::dir(2));
    EXPECT_EQ((p2dir >> 3) & 1u, 1u) << "P23 input";
    EXPECT_EQ((p2dir >> 4) & 1u, 0u) << "P24 output";
    EXPECT_EQ((p2dir >> 5) & 1u, 0u) << "P25 output";
    EXPECT_EQ((rig.peek(reg::dir(1)) >> 4) & 1u, 0u) << "P14 output";
    // The mask 0x38 covers bits 3, 4 and 5, one for each of the three pins.
    EXPECT_EQ(rig.peek(reg::ads(2)) & 0x38u, 0u) << "P23..P25 digital";
    EXPECT_EQ((rig.peek(reg::kGpioCtrl1) >> 13) & 1u, 0u) << "HCLK_EN";
    EXPECT_EQ((rig.peek(reg::kClockPeriClken) >> 6) & 1u, 1u) << "SPI clock gate";

    EXPECT_FALSE(rig.mcu().nvic().enabled(kSpiIrq));
    EXPECT_FALSE(rig.mcu().nvic().pending(kSpiIrq));
    EXPECT_EQ(rig.mcu().nvic().priority(kSpiIrq), 3);
}

// The fourteen steps as separate writes in their order: gate, the three pin
// functions field by field, deselect, then the control register one field
// per write with the enable last.
TEST(BspSpi, InitPerformsItsStepsOneWriteEachInOrder) {
    Rig rig("bsp_22m");
    rig.record();
    rig.call("drv_spi_init");
    // Gives each register of interest a short name; writes to other registers are left out of the
    // compared sequence.
    const std::vector<std::pair<uint32_t, std::string>> named = {
        {reg::kClockPeriClken, "gate"}, {reg::ads(2), "p2ads"},
        {reg::dir(2), "p2dir"},         {reg::sel(2, 3), "p23sel"},
        {reg::sel(2, 4), "p24sel"},     {reg::sel(2, 5), "p25sel"},
        {reg::kGpioCtrl1, "ctrl1"},     {reg::out(1), "p14"},
        {reg::kSpiSsn, "ssn"},          {reg::kSpiCr, "cr"},
        {reg::kSpiStat, "stat"},
    };
    std::vector<std::string> steps;
    for (const auto& a : rig.accesses()) {
        for (const auto& [address, name] : named) {
            if (a.write && a.address == address) {
                // Control register writes carry their value, since the order of its fields shows
                // only in how the value grows: 16, then 144 (16 + 128), then 208 (144 + 64).
                steps.push_back(name == "cr" ? "cr=" + std::to_string(a.value) : name);
            }
        }
    }
    // The repeated cr=16 entries are writes that leave the value unchanged. They must still
    // appear, so merging fields into one write fails here even if the final register value is the
    // same.
    const std::vector<std::string> expected = {
        "gate",  "p2ads",  "p23sel", "p2dir",  // MISO
        "p2ads", "p24sel", "p2dir",  "ctrl1",  // MOSI
        "p2ads", "p25sel", "p2dir",            // SCK
        "p14",   "ssn",                        // deselect
        "cr=0",  "cr=16",  "cr=16",  "cr=16", "cr=144", "stat", "cr=208",
    };
    EXPECT_EQ(steps, expected);
}

TEST(BspSpi, ExchangeReturnsTheByteOfThatVeryExchange) {
    Rig rig("bsp_22m");
    rig.call("drv_spi_init");
    // Three different replies make a shift visible: a driver returning the byte of the previous
    // exchange would not yield A1, B2, C3.
    ScriptedDevice radio(rig.mcu().pin(1, 4), {0xA1, 0xB2, 0xC3});
    rig.mcu().spi().attach(&radio);
    // Pulls P14 low so that the device counts as selected during the exchanges; the exchange calls
    // below do not include a select step of their own.
    rig.call("bsp_nss_low");
    std::vector<uint8_t> replies;
    for (uint32_t tx : {0x11u, 0x22u, 0xFFu}) {
        replies.push_back(static_cast<uint8_t>(rig.call("drv_spi_read_write_byte", {tx}).r0));
    }
    rig.call("bsp_nss_high");
    // Detaches the device while it still exists, so the SPI model is not left with a pointer to a
    // destroyed local.
    rig.mcu().spi().attach(nullptr);
    EXPECT_EQ(replies, (std::vector<uint8_t>{0xA1, 0xB2, 0xC3}));
    EXPECT_EQ(radio.received, (std::vector<uint8_t>{0x11, 0x22, 0xFF}));
}

TEST(BspSpi, ExchangeWhoseSpifNeverSetsEndsAfterExactly65535StatusReads) {
    Rig rig("bsp_22m");
    rig.call("drv_spi_init");
    // Set after init, so only the exchange under test meets a flag that never comes.
    rig.mcu().spi().set_spif_stuck(true);
    rig.record();
    const auto r = rig.call("drv_spi_read_write_byte", {0x5A}, 100'000'000);
    EXPECT_EQ(rig.values(reg::kSpiStat, false).size(), 65535u);
    // Even after the timeout DATA is read exactly once, and the call hands back what that read
    // gave instead of an error code.
    const auto data_reads = rig.values(reg::kSpiData, false);
    ASSERT_EQ(data_reads.size(), 1u);
    EXPECT_EQ(r.r0, data_reads[0] & 0xFFu) << "returns the low byte of DATA";
    EXPECT_EQ(rig.values(reg::kSpiData), std::vector<uint32_t>{0x5A});
}

// Select and deselect: P14 first, then SSN, every time, even unchanged.
TEST(BspSpi, ChipSelectWritesPinThenSsnOnEveryCall) {
    Rig rig("bsp_22m");
    rig.call("drv_spi_init");
    // Starts after init, which deselects the device itself; its P14 and SSN writes would otherwise
    // head the list.
    rig.record();
    // Each call appears twice in a row, so the second one finds the lines already at their target.
    // Four calls with two writes each give the eight entries expected below.
    const char* calls[] = {"bsp_nss_low", "bsp_nss_low", "bsp_nss_high", "bsp_nss_high"};
    std::vector<std::pair<bool, bool>> levels;  // (P14, SSN) after each call
    for (const char* c : calls) {
        rig.call(c);
        levels.emplace_back(rig.pin(1, 4), rig.peek(reg::kSpiSsn) & 1u);
    }
    std::vector<std::string> order;
    for (const auto& a : rig.accesses()) {
        if (a.write && a.address == reg::out(1)) order.push_back("p14=" + std::to_string((a.value >> 4) & 1u));
        if (a.write && a.address == reg::kSpiSsn) order.push_back("ssn=" + std::to_string(a.value & 1u));
    }
    const std::vector<std::string> expected = {"p14=0", "ssn=0", "p14=0", "ssn=0", "p14=1", "ssn=1", "p14=1", "ssn=1"};
    EXPECT_EQ(order, expected);
    const std::vector<std::pair<bool, bool>> expected_levels = {
        {false, false}, {false, false}, {true, true}, {true, true}};
    EXPECT_EQ(levels, expected_levels);
}

}  // namespace
}  // namespace bsp
