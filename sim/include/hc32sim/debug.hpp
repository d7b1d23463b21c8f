// What a debugger needs from the core beyond registers and memory: why the
// core halted for it, and the kinds of watchpoint. The calls themselves are
// on the Cpu (attach_debugger() and after), implemented in
// sim/src/core/debug.cpp; while no debugger is attached the core consults
// none of it, so a run without one is as fast as before.
#pragma once

#include <cstdint>

namespace hc32sim {

enum class WatchKind : uint8_t { Write, Read, Access };

// Registers beyond R0-R15 that the core has (ARMv6-M).
enum class SystemReg : uint8_t { Xpsr, Msp, Psp, Primask, Control };

// Why the last run ended with CpuStop::DebugHalt.
struct DebugHalt {
    enum class Kind : uint8_t {
        Step,        // step() ran its one instruction
        Breakpoint,  // about to execute an instruction with a breakpoint
        Watchpoint,  // about to make an access a watchpoint covers; the access is not done
    };
    Kind kind = Kind::Step;
    uint32_t pc = 0;
    uint32_t data_address = 0;  // Watchpoint: the address accessed
    WatchKind watch = WatchKind::Write;
};

}  // namespace hc32sim
