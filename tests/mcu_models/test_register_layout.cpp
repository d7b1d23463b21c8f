/*
 * Checks the helpers that describe registers: moving a bit field into and out of a word, and the
 * checks that reject conflicting field lists, register tables or board pins. No simulated chip is
 * involved; literal cases go straight into the functions. fields_fit judges the fields of one
 * word, while layout_fits also looks at offsets and the block size.
 */
#include <gtest/gtest.h>

#include <vector>

#include "hc32sim/chip_map.hpp"
#include "hc32sim/register_layout.hpp"

namespace hc32sim::test {
namespace {

TEST(RegisterLayout, FieldMaskGetPutAndWithAgree) {
    struct Case {
        Field field;
        uint32_t mask;
        uint32_t reg;   // a register word
        uint32_t got;   // field value in `reg`
        uint32_t put;   // value placed ...
        uint32_t with;  // ... into `reg`
    };
    // For MID, bits 4 to 6 of 0xA5 hold 2; clearing them leaves 0x85, and 5 << 4 = 0x50 makes
    // 0xD5. WORD is the limit case: its mask cannot come from shifting a 32-bit one by 32, which
    // C++ leaves undefined.
    constexpr Case kCases[] = {
        {{"BIT0", 0, 1}, 0x00000001, 0xFFFFFFFE, 0, 1, 0xFFFFFFFF},
        {{"MID", 4, 3}, 0x00000070, 0x000000A5, 2, 5, 0x000000D5},
        {{"TOP", 30, 2}, 0xC0000000, 0x80000000, 2, 1, 0x40000000},
        {{"WORD", 0, 32}, 0xFFFFFFFF, 0x12345678, 0x12345678, 0xCAFEF00D, 0xCAFEF00D},
        {{"HIGH", 16, 16}, 0xFFFF0000, 0xFA050000, 0xFA05, 0x5FA, 0x05FA0000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.field.name);
        EXPECT_EQ(c.field.mask(), c.mask);
        EXPECT_EQ(c.field.get(c.reg), c.got);
        EXPECT_EQ(c.field.with(c.reg, c.put), c.with);
        EXPECT_EQ(c.field.put(c.field.get(c.reg)), c.reg & c.mask);
    }
    // Bits beyond the field's width are dropped, never spilled into neighbours.
    EXPECT_EQ((Field{"SM", 6, 2}.put(7)), 0xC0u);
    // Bit 0, bits 4 and 5 (0x30) and bit 31 combine to 0x80000031.
    EXPECT_EQ((mask_of({{"A", 0, 1}, {"B", 4, 2}, {"C", 31, 1}})), 0x80000031u);
}

TEST(RegisterLayout, FieldListsMustFitAndNotOverlap) {
    struct Case {
        const char* name;
        std::vector<Field> fields;
        bool fits;
    };
    // In "overlap" A covers bits 0 to 3 and B bits 3 and 4, so bit 3 is claimed twice. An empty
    // list fits, but a field of zero width does not.
    const Case kCases[] = {
        {"disjoint", {{"A", 0, 4}, {"B", 4, 4}, {"C", 31, 1}}, true},
        {"whole word", {{"W", 0, 32}}, true},
        {"none", {}, true},
        {"overlap", {{"A", 0, 4}, {"B", 3, 2}}, false},
        {"same bit twice", {{"A", 6, 1}, {"B", 6, 1}}, false},
        {"past bit 31", {{"A", 30, 3}}, false},
        {"no width", {{"A", 5, 0}}, false},
    };
    for (const Case& c : kCases) EXPECT_EQ(fields_fit(c.fields), c.fits) << c.name;
}

TEST(RegisterLayout, RegisterTablesMustHaveDistinctAlignedOffsetsInTheirBlock) {
    static constexpr Field kGood[] = {{"A", 0, 8}};
    static constexpr Field kOverlapping[] = {{"A", 0, 8}, {"B", 7, 2}};
    struct Case {
        const char* name;
        std::vector<RegisterDef> registers;
        uint32_t block_size;
        bool fits;
    };
    // A block of 0x10 bytes has its last word at 0xC. Gaps are allowed, as at 0x8 in the good
    // table, and the repeated 0x4 is not next to its twin, so comparing neighbours alone would
    // miss it.
    const Case kCases[] = {
        {"good", {{0x0, "R0", 0, 0xFF, kGood}, {0x4, "R1", 0, 0}, {0xC, "R3", 0, 0}}, 0x10, true},
        {"unaligned", {{0x0, "R0", 0, 0}, {0x6, "R1", 0, 0}}, 0x10, false},
        {"same offset twice", {{0x4, "R1", 0, 0}, {0x8, "R2", 0, 0}, {0x4, "R1b", 0, 0}}, 0x10, false},
        {"last word outside the block", {{0x0, "R0", 0, 0}, {0x10, "R4", 0, 0}}, 0x10, false},
        {"overlapping fields", {{0x0, "R0", 0, 0xFF, kOverlapping}}, 0x10, false},
    };
    for (const Case& c : kCases) EXPECT_EQ(layout_fits(c.registers, c.block_size), c.fits) << c.name;
}

TEST(RegisterLayout, BoardTableCheckRejectsTwoDriversOnOnePin) {
    // The compile-time check holds for the table as built ...
    EXPECT_TRUE(chip::board_table_fits());
    // ... and its rule is the one that keeps P33 legal: only inputs share a pin.
    const chip::BoardPin& button = chip::board_pin(chip::BoardSignal::Button);
    const chip::BoardPin& gpio0 = chip::board_pin(chip::BoardSignal::RadioGpio0);
    EXPECT_EQ(button.at, gpio0.at);
    // Turning either signal into an output would break the sharing rule for this pin.
    EXPECT_EQ(button.direction, chip::PinDirection::Input);
    EXPECT_EQ(gpio0.direction, chip::PinDirection::Input);
    EXPECT_EQ(gpio0.trace, nullptr);
}

}  // namespace
}  // namespace hc32sim::test
