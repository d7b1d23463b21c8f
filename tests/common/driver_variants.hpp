// The two builds of the radio driver: variant A (26 MHz crystal table,
// bounded CTS wait with recovery) and variant B (30 MHz crystal table,
// unbounded CTS wait), the images built on each, and where each one's table
// tunes the radio. Tests that run for both take their list from here.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "radio_tables.hpp"

namespace hc32sim::test {

enum class Variant { Xtal26BoundedCts, Xtal30UnboundedCts };

struct VariantInfo {
    const char* name;       // for messages
    const char* test_name;  // for the names of parameterised tests
    uint32_t xtal_hz;
    const char* driver_test_image;  // in HC32_FW_DIR/tests
    const char* transmitter_image;  // the shipped transmitter node, HC32_FW_DIR/<name>.elf
    const std::vector<radio_tables::Bytes>& table;
    uint64_t carrier_hz;  // channel 0
    uint32_t channel_step_hz;
    uint32_t deviation_hz;
};
const VariantInfo& info(Variant v);

inline constexpr Variant kBothVariants[] = {Variant::Xtal26BoundedCts, Variant::Xtal30UnboundedCts};

// For INSTANTIATE_TEST_SUITE_P(..., ::testing::ValuesIn(kBothVariants), variant_name).
std::string variant_name(const ::testing::TestParamInfo<Variant>& p);
inline void PrintTo(Variant v, std::ostream* os) { *os << info(v).name; }

}  // namespace hc32sim::test
