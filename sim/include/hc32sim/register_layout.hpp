// How the emulator writes down a register map: each field once, as a
// descriptor from which its mask, its value in a register word and the field
// lists of the register tables all come. The layout checks are constexpr so
// that every table is checked where it is defined (static_assert), the way
// the firmware's device header checks its own.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

namespace hc32sim {

struct Field {
    const char* name;
    uint8_t lsb;
    uint8_t width;

    constexpr uint32_t mask() const { return (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << lsb; }
    // The field's value in `reg`, shifted down.
    constexpr uint32_t get(uint32_t reg) const { return (reg & mask()) >> lsb; }
    // `value` placed in the field; bits that do not fit are dropped.
    constexpr uint32_t put(uint32_t value) const { return (value << lsb) & mask(); }
    // `reg` with the field replaced by `value`.
    constexpr uint32_t with(uint32_t reg, uint32_t value) const { return (reg & ~mask()) | put(value); }
};

// Union of the fields' masks (for write masks made of whole fields).
constexpr uint32_t mask_of(std::initializer_list<Field> fields) {
    uint32_t m = 0;
    for (const Field& f : fields) m |= f.mask();
    return m;
}

struct RegisterDef {
    uint32_t offset;  // from the block base, a multiple of 4
    const char* name;
    uint32_t reset;       // value after reset
    uint32_t write_mask;  // bits a write changes; the others keep their value
    std::span<const Field> fields = {};
};

// Every field has a width and ends within bit 31, and no two fields of one
// register share a bit.
constexpr bool fields_fit(std::span<const Field> fields) {
    uint32_t used = 0;
    for (const Field& f : fields) {
        if (f.width == 0 || f.lsb + f.width > 32) return false;
        if (used & f.mask()) return false;
        used |= f.mask();
    }
    return true;
}

// Offsets word-aligned, distinct and inside a block of `block_size` bytes;
// every register's fields fit.
constexpr bool layout_fits(std::span<const RegisterDef> registers, uint32_t block_size) {
    for (size_t i = 0; i < registers.size(); ++i) {
        const RegisterDef& r = registers[i];
        if (r.offset % 4 != 0 || r.offset + 4 > block_size) return false;
        if (!fields_fit(r.fields)) return false;
        for (size_t j = 0; j < i; ++j)
            if (registers[j].offset == r.offset) return false;
    }
    return true;
}

}  // namespace hc32sim
