// Translation of one block of code, done once when the core first runs it:
// decode, cycle cost and loop shape together, so that a later check of the
// instructions has one place to go.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/decoder.hpp"
#include "core/poll_analysis.hpp"
#include "hc32sim/cpu.hpp"

namespace hc32sim::core {

// One instruction of a block as far as locating its memory accesses needs it.
struct InsnInfo {
    uint32_t address;
    uint8_t size;
    uint8_t width;  // bytes per access, 0: no memory access
    bool store;
    uint8_t count;  // registers moved by push/pop/ldm/stm (0: single access)
    int8_t base = -1;
    int8_t index = -1;
    int32_t disp = 0;
    uint32_t cycles;
};

// A memory access of a block, in the order the core makes them: the time
// into the block at which it happens (the end of its instruction, counted
// from the block's start) and the instruction that makes it.
struct AccessPoint {
    uint32_t at;
    uint32_t insn;  // index into Block::insns
};

// Cost and shape of one translated block.
struct Block {
    uint32_t address = 0;
    uint32_t size = 0;
    uint32_t cycles = 0;                 // with a final conditional branch not taken
    uint32_t taken_target = kNoAddress;  // target of a final conditional branch
    bool parks = false;                  // a lone branch to itself
    uint32_t back_branch = kNoAddress;   // target of a final unconditional branch back (a loop's head)
    uint32_t stack_dip = 0;              // bytes below the entry SP the block reaches
    std::vector<InsnInfo> insns;
    // One entry per access (PUSH/POP/LDM/STM one per register): ARMv6-M
    // executes every instruction of a block but the final branch
    // unconditionally, so the n-th access the core makes is entry n.
    std::vector<AccessPoint> accesses;
    uint32_t outside_armv6m = kNoAddress;  // first instruction a Cortex-M0+ would refuse
    const char* outside_why = nullptr;
    std::optional<PollLoop> poll;
    std::optional<CounterHead> counter;
    uint16_t regs_used = 0xFFFF;  // R0..R15 any instruction reads or writes
    bool plain = false;           // only register, memory and branch work: no system instructions
    bool sets_event = false;      // runs a SEV (before any WFE, at which Unicorn stops)
};

class Translator {
public:
    // The block of `size` bytes at `address`; `code` holds its bytes, or is
    // empty when they cannot be read (the core faults on such a block).
    std::unique_ptr<Block> translate(uint32_t address, uint32_t size, std::span<const uint8_t> code) const;
    // The instructions of block `b` again, from its bytes `code`, for an analysis.
    DecodedBlock decode(const Block& b, std::span<const uint8_t> code) const;
    const ThumbDecoder& decoder() const { return decoder_; }

private:
    ThumbDecoder decoder_;
};

}  // namespace hc32sim::core
