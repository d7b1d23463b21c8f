/*
 * Keeps one fixed record per driver build and draws parameterised test names from those same
 * records.
 */
#include "driver_variants.hpp"

namespace hc32sim::test {

const VariantInfo& info(Variant v) {
    // Function-local statics, so the returned references stay valid between calls; the table
    // member refers to the shared vector and copies nothing.
    static const VariantInfo k26{"26 MHz, bounded CTS wait",
                                 "Xtal26MHzBoundedCts",
                                 26'000'000,
                                 "radio_driver_26m_a.elf",
                                 "radio_tx_26m",
                                 radio_tables::kTable26MHz,
                                 432'999'990,
                                 250'001,
                                 19'998};
    static const VariantInfo k30{"30 MHz, unbounded CTS wait",
                                 "Xtal30MHzUnboundedCts",
                                 30'000'000,
                                 "radio_driver_30m_b.elf",
                                 "radio_tx_30m",
                                 radio_tables::kTable30MHz,
                                 432'999'988,
                                 249'996,
                                 19'999};
    // Every value but Xtal26BoundedCts gets the 30 MHz record, so a new enumerator needs its own
    // case here.
    return v == Variant::Xtal26BoundedCts ? k26 : k30;
}

// Uses test_name because GoogleTest names allow no spaces or commas, which name contains.
std::string variant_name(const ::testing::TestParamInfo<Variant>& p) { return info(p.param).test_name; }

}  // namespace hc32sim::test
