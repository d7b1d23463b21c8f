// Thumb decoding (Capstone) for the translation of blocks: the instructions
// of one block with their operand details, as the analyses read them.
#pragma once

#include <capstone/capstone.h>

#include <cstdint>
#include <span>

namespace hc32sim::core {

// Capstone register id -> 0..15 (R0..R12, SP, LR, PC), or -1.
int reg_index(unsigned cs_reg);

// Bytes a single load or store moves (1, 2 or 4); 0 for other instructions.
unsigned access_width(unsigned id);
bool is_store(unsigned id);
// Instructions that change core state beyond R0-R15 and memory, or stop it.
bool is_system(unsigned id);

// The decoded instructions of one block; owns Capstone's array.
class DecodedBlock {
public:
    DecodedBlock() = default;
    DecodedBlock(cs_insn* insns, size_t count);
    ~DecodedBlock();
    DecodedBlock(DecodedBlock&& other) noexcept;
    DecodedBlock& operator=(DecodedBlock&& other) noexcept;

    std::span<const cs_insn> insns() const { return {insns_, count_}; }
    // Bytes from the start that decoded; decoding stops at the first it cannot read.
    uint32_t decoded_bytes() const;

private:
    cs_insn* insns_ = nullptr;
    size_t count_ = 0;
};

class ThumbDecoder {
public:
    ThumbDecoder();  // throws std::runtime_error if Capstone cannot open
    ~ThumbDecoder();
    ThumbDecoder(const ThumbDecoder&) = delete;
    ThumbDecoder& operator=(const ThumbDecoder&) = delete;

    DecodedBlock decode(std::span<const uint8_t> code, uint32_t address) const;

    // Mask of R0..R15 that the instructions read or write, implicitly or
    // not; all of them when Capstone cannot tell.
    uint16_t regs_used(std::span<const cs_insn> insns) const;

    // R0..R15 one instruction reads and writes, implicitly or not; false
    // when Capstone cannot tell.
    bool regs_access(const cs_insn& insn, uint16_t& read, uint16_t& written) const;

private:
    csh handle_ = 0;
};

}  // namespace hc32sim::core
