// Stack use of the running firmware against its stack section: the deepest
// SP since reset, and the first write below the section.
//
// SP only goes down through push and `sub sp, #imm`, and both are known when
// a block is translated: the block records how far below its entry SP it
// reaches (stack_dip), and the core reports SP at the start of every block
// that lowers it. That gives the exact deepest SP at the cost of one compare
// per such block. (SP loaded from a register, as alloca would, is not
// followed; the firmware of this system has none.)
//
// Writes below the section are caught by a memory hook that is installed only
// once SP has gone below the section, so a run that stays inside pays nothing.
#pragma once

#include <capstone/capstone.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "hc32sim/cpu.hpp"

struct uc_struct;

namespace hc32sim::core {

// [__StackLimit, __StackTop) of the image, else its ".stack" section.
std::optional<StackSection> stack_section_of(const ElfImage& image);

// Bytes below their entry SP that the instructions reach at their deepest.
uint32_t stack_dip(std::span<const cs_insn> insns);

class StackWatch {
public:
    // Gives the pc of the instruction making a write (Cpu::locate).
    using LocateWrite = std::function<uint32_t(uint32_t address, unsigned width)>;

    StackWatch(uc_struct* uc, LocateWrite locate);
    StackWatch(const StackWatch&) = delete;
    StackWatch& operator=(const StackWatch&) = delete;

    // The stack section [limit, top); none: the use is not reported.
    void set_section(std::optional<StackSection> section) { section_ = section; }
    // Starts a new measurement from the SP of a reset.
    void reset(uint32_t sp);
    // At the start of the block at `pc`, whose instructions go `dip` bytes below `sp`.
    void enter(uint32_t pc, uint32_t sp, uint32_t dip) {
        if (sp - dip < deepest_) deeper(pc, sp - dip);
    }
    // The core stacked an exception frame at `frame` from `sp` (at `pc`).
    void stacked(uint32_t pc, uint32_t sp, uint32_t frame);
    std::optional<StackUse> use() const;

private:
    static void on_write(uc_struct*, int type, uint64_t address, int size, int64_t value, void* self);
    void deeper(uint32_t pc, uint32_t sp);

    uc_struct* uc_;
    LocateWrite locate_;
    std::optional<StackSection> section_;
    uint32_t deepest_ = UINT32_MAX;
    uint32_t deepest_pc_ = 0;
    std::optional<StackWrite> below_;
    bool hooked_ = false;
};

}  // namespace hc32sim::core
