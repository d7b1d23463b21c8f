// Cortex-M0+ cycle costs by instruction class, for memory without wait
// states (the HC32L110's flash and RAM at the clocks this system runs).
// The table and its sources are in docs/chip-facts.md (core timing).
#pragma once

#include <capstone/capstone.h>

#include <cstdint>

namespace hc32sim::core {

// Cycles of one instruction, a conditional branch counted as not taken.
uint32_t insn_cycles(const cs_insn& in);

// A taken conditional branch refills the pipeline: one cycle more than not taken.
constexpr uint32_t kTakenBranchExtraCycles = 1;

// Cost charged for `bytes` of a block that do not decode (the core faults
// there) or cannot be read: a cycle per halfword begun, at least one.
constexpr uint32_t undecoded_cycles(uint32_t bytes) { return bytes == 0 ? 1 : (bytes + 1) / 2; }

}  // namespace hc32sim::core
