// What both hosts share: the report of a programming sequence, the read-back
// comparison and the stack measurement.
#include <algorithm>

#include <fmt/core.h>

#include "hc32sim/flash_hosts.hpp"

namespace hc32sim {

// The time and stack figures are added before the outcome is judged, so a failed call still counts
// in the totals. Only result bits inside result_mask are errors; a mask of 0 accepts whatever a
// completed call returns.
bool ProgramReport::add(const char* what, const FlashCall& call, bool work, uint32_t result_mask) {
    total_time += call.duration;
    if (work) work_time += call.duration;
    max_stack_used = std::max(max_stack_used, call.stack_used);
    if (!call.completed) {
        error = call.problem;
        return false;
    }
    if ((call.result & result_mask) != 0) {
        error = fmt::format("{} returned {}", what, call.result & result_mask);
        return false;
    }
    return true;
}

// Goes through the chunks in image order, so the address returned is the first in that order, not
// necessarily the lowest.
uint32_t first_mismatch(Cpu& cpu, const FlashImage& image) {
    for (const auto& c : image.chunks) {
        std::vector<uint8_t> read(c.bytes.size());
        cpu.read_memory(c.address, read.data(), read.size());
        const auto [ours, theirs] = std::mismatch(c.bytes.begin(), c.bytes.end(), read.begin());
        if (ours != c.bytes.end()) return c.address + static_cast<uint32_t>(ours - c.bytes.begin());
    }
    return kNoAddress;
}

void fill_stack(Cpu& cpu, uint32_t top, uint32_t size) {
    const std::vector<uint8_t> fill(size, kStackFill);
    cpu.write_memory(top - size, fill.data(), fill.size());
}

// Needs fill_stack() with the same top and size before the run. The stack grows down, so the
// lowest changed byte marks the depth: with size 256 and the first change at offset 200, 56 bytes
// were used.
uint32_t stack_used(const Cpu& cpu, uint32_t top, uint32_t size) {
    std::vector<uint8_t> stack(size);
    cpu.read_memory(top - size, stack.data(), stack.size());
    const auto touched = std::find_if(stack.begin(), stack.end(), [](uint8_t b) { return b != kStackFill; });
    return static_cast<uint32_t>(stack.end() - touched);
}

}  // namespace hc32sim
