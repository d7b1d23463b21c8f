/*
 * Holds the register values of a peripheral and serves bus accesses that stay within one word. A
 * table maps word offsets to registers; bus_read passes the whole value through on_read before
 * cutting out the lanes, and bus_write stores the writable bits before calling on_write. Derived
 * models add their behaviour in those two hooks, while peek looks at stored values without them.
 */
#include "hc32sim/peripheral.hpp"

#include <cstring>
#include <fmt/core.h>

namespace hc32sim {

namespace {
uint32_t lane_mask(uint32_t byte_offset, unsigned width) {
    // A full word is a case of its own, since shifting a 32-bit value by 32 is undefined. Width 1
    // at byte 2 gives 0xFF0000.
    uint32_t m = width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
    return m << (8 * byte_offset);
}
}  // namespace

Peripheral::Peripheral(SimContext ctx, std::string name, uint32_t base, uint32_t size,
                       std::span<const RegisterDef> registers)
    : ctx_(ctx), name_(std::move(name)), base_(base), size_(size), registers_(registers), values_(registers.size()) {
    for (size_t i = 0; i < registers_.size(); ++i) {
        uint32_t word = registers_[i].offset / 4;
        if (registers_[i].offset % 4 != 0)
            throw std::logic_error(fmt::format("{}: register {} at unaligned offset {:#x}", name_, registers_[i].name,
                                               registers_[i].offset));
        if (word >= slot_by_word_.size()) slot_by_word_.resize(word + 1, -1);
        // When two entries share an offset, the first one holds the slot.
        if (slot_by_word_[word] < 0) slot_by_word_[word] = int16_t(i);
    }
    reset();
}

const RegisterDef* Peripheral::find(uint32_t offset) const {
    int i = slot(offset);
    return i < 0 ? nullptr : &registers_[size_t(i)];
}

void Peripheral::reset() {
    for (size_t i = 0; i < registers_.size(); ++i) values_[i] = registers_[i].reset;
}

void Peripheral::no_register(uint32_t offset) const {
    throw std::logic_error(fmt::format("{}: no register at offset {:#x}", name_, offset));
}

uint32_t Peripheral::field(const char* reg, const char* fname) const {
    for (size_t i = 0; i < registers_.size(); ++i) {
        if (std::strcmp(registers_[i].name, reg) != 0) continue;
        for (const auto& f : registers_[i].fields)
            if (std::strcmp(f.name, fname) == 0) return f.get(values_[i]);
    }
    throw std::logic_error(fmt::format("{}: no field {}.{}", name_, reg, fname));
}

uint32_t Peripheral::peek(uint32_t offset) const {
    const RegisterDef* r = find(offset & ~3u);
    if (!r) return 0;
    uint32_t v = stored(r->offset);
    return v >> (8 * (offset & 3));
}

uint32_t Peripheral::bus_read(uint32_t offset, unsigned width) {
    const int i = slot(offset & ~3u);
    // An access may not cross into the next word: two bytes at offset 3 make 5 and fault.
    if (i < 0 || (offset & 3) + width > 4) {
        unmodelled(offset, width, false, 0);
        return 0;
    }
    uint32_t full = on_read(registers_[size_t(i)], values_[size_t(i)]);
    uint32_t shift = 8 * (offset & 3);
    return (full & lane_mask(offset & 3, width)) >> shift;
}

void Peripheral::bus_write(uint32_t offset, unsigned width, uint32_t value) {
    const int i = slot(offset & ~3u);
    if (i < 0 || (offset & 3) + width > 4) {
        unmodelled(offset, width, true, value);
        return;
    }
    const RegisterDef* r = &registers_[size_t(i)];
    uint32_t lanes = lane_mask(offset & 3, width);
    uint32_t& v = values_[size_t(i)];
    uint32_t old = v;
    uint32_t written = (old & ~lanes) | ((value << (8 * (offset & 3))) & lanes);
    // The stored value takes writable bits alone, while the hook is shown the full written word.
    // With old 0x1234, mask 0x00FF and byte 0xAB written at offset 1, written is 0xAB34 and the
    // stored value stays 0x1234.
    v = (old & ~(r->write_mask & lanes)) | (written & r->write_mask & lanes);
    on_write(*r, old, written, lanes);
}

void Peripheral::unmodelled(uint32_t offset, unsigned width, bool write, uint32_t value) {
    if (write) fault(fmt::format("unmodelled {}-bit write of {:#x} at {:#010x}", 8 * width, value, base_ + offset));
    else fault(fmt::format("unmodelled {}-bit read at {:#010x}", 8 * width, base_ + offset));
}

}  // namespace hc32sim
