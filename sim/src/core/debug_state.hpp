// What the core keeps while a debugger is attached (Cpu::attach_debugger).
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "hc32sim/cpu.hpp"
#include "hc32sim/debug.hpp"

namespace hc32sim::core {

struct DebugState {
    struct Watch {
        uint32_t address;
        uint32_t length;
        WatchKind kind;
        uc_hook hook;  // on flash and RAM; peripheral registers are checked in the page callbacks
    };
    // A watched access happens inside Unicorn, which stops only at the end
    // of the block: the registers and RAM from before the access are put
    // back afterwards, and no peripheral access of the rest of the block
    // reaches the bus.
    struct Undo {
        uint32_t regs[15];
        uint32_t insn;
        std::vector<uint8_t> ram;
    };

    std::map<uint32_t, uc_hook> breakpoints;
    std::vector<Watch> watches;
    uint32_t step_over = kNoAddress;      // breakpoint at the resume PC, passed once
    uint32_t watch_pass_pc = kNoAddress;  // the instruction a watch halted at, passed once on resume
    unsigned watch_pass_entries = 0;      // blocks entered since the resume
    bool halted_at_watch = false;
    bool halted_before_charge = false;  // halted in the block hook: the block was not charged
    bool stepping = false;
    unsigned step_entries = 0;    // blocks entered by the step in progress
    std::optional<Undo> undo;
    DebugHalt halt;
};

}  // namespace hc32sim::core
