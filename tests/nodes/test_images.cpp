// What each shipped node image is built from: its files, the board support it
// links and leaves out, and the radio configuration its driver variant
// brings up.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver_variants.hpp"
#include "hc32sim/elf_image.hpp"
#include "node_fixture.hpp"

namespace nodes {
namespace {

using ::testing::IsEmpty;

// One row per image. The name serves as file stem, node image and test name suffix, so it must
// keep to letters, digits and underscores.
struct ImageCase {
    const char* name;
    test::Variant variant;  // of the radio driver it links
    // linked and left_out have the same type and are filled by position, so swapping them in a row
    // still compiles and turns the checks round.
    std::vector<const char*> linked;
    std::vector<const char*> left_out;
};

// gtest finds this through the namespace of ImageCase; without it a failing parameter is printed
// as raw bytes.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

// The transmitter is the same program on either variant.
const std::vector<const char*> kTransmitterLinks = {
    "main",     "SystemClkConfig", "drv_uart_init", "drv_uart_rx_bytes", "drv_button_check",
    "g_TxMode", "g_UartRxBuffer",  "g_Tovrelka"};
// Each of these names is in the linked list of another image, so a misspelt one fails there
// instead of passing here unnoticed.
const std::vector<const char*> kTransmitterLeavesOut = {"drv_uart_tx_bytes", "g_SI4463RxBuffer", "test_buf"};

class NodeImage : public ::testing::TestWithParam<ImageCase> {};

// Checks the files and symbols first, without running anything, then runs the image. The symbol
// checks use EXPECT, so one run reports every mismatch.
TEST_P(NodeImage, LinksItsPartsAndBringsUpItsCrystalsConfiguration) {
    const ImageCase& c = GetParam();
    for (const char* ext : {".elf", ".hex", ".bin", ".map"}) {
        EXPECT_TRUE(std::filesystem::exists(std::string(HC32_FW_DIR) + "/" + c.name + ext)) << ext;
    }
    const ElfImage image = ElfImage::load(image_path(c.name));
    for (const char* s : c.linked) {
        EXPECT_TRUE(image.symbol(s).has_value()) << s;
    }
    for (const char* s : c.left_out) {
        EXPECT_FALSE(image.symbol(s).has_value()) << s;
    }

    Air air;
    const test::VariantInfo& variant = test::info(c.variant);
    // The crystal comes from the same variant entry as the expected values below, so the image
    // runs at the frequency it is judged by.
    RadioModule& node = air.add("node", c.name, variant.xtal_hz);
    // Has to be an ASSERT: after a stopped node the radio settings would say nothing about the
    // configuration. The text compared names the node and its stop reason.
    ASSERT_EQ(air.run_until(200 * kMillisecond), "");
    EXPECT_EQ(node.radio().power(), Si4463::Power::Up);
    const RadioSettings s = node.radio().settings();
    EXPECT_EQ(s.xo_hz, variant.xtal_hz);
    EXPECT_EQ(s.carrier_hz(0), variant.carrier_hz);
    // The rate is the same for all images, whereas crystal and carrier follow the variant.
    EXPECT_EQ(s.data_rate_bps(), 1000.0);
    EXPECT_THAT(node.radio().warnings(), IsEmpty());
}

// The last argument names each case after its image, giving for example
// Shipped/NodeImage.LinksItsPartsAndBringsUpItsCrystalsConfiguration/radio_tx_26m.
INSTANTIATE_TEST_SUITE_P(
    Shipped, NodeImage,
    ::testing::Values(
        ImageCase{"radio_tx_26m", test::Variant::Xtal26BoundedCts, kTransmitterLinks, kTransmitterLeavesOut},
        ImageCase{"radio_tx_30m", test::Variant::Xtal30UnboundedCts, kTransmitterLinks, kTransmitterLeavesOut},
        ImageCase{
            "radio_rx_26m",
            test::Variant::Xtal26BoundedCts,
            {"main", "SystemClkConfig", "drv_uart_init", "drv_uart_tx_bytes", "g_SI4463ItStatus", "g_SI4463RxBuffer"},
            {"drv_button_init", "drv_button_check", "drv_uart_rx_bytes", "g_TxMode", "test_buf"}},
        ImageCase{"radio_txtest_30m",
                  test::Variant::Xtal30UnboundedCts,
                  {"main", "test_buf"},
                  {"SystemClkConfig", "drv_uart_init", "drv_uart_tx_bytes", "drv_uart_rx_bytes", "drv_button_init",
                   "drv_button_check", "g_UartRxBuffer"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nodes
