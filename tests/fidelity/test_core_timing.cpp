// SysTick differences across short code paths, measured by firmware on the
// emulated module, against the Cortex-M0+ cycle counts (docs/chip-facts.md,
// core timing). Each ct_* function of the core_timing image reads VAL, runs
// its sequence and reads VAL again: the difference is the sequence's cycles
// plus the two of the second load.
#include <gtest/gtest.h>

#include <string>

#include "hc32sim/module.hpp"

namespace hc32sim {
namespace {

constexpr uint64_t kSecondLoad = 2;

struct Path {
    const char* function;
    uint32_t cycles;  // of the sequence, from the reference timings
    const char* why;
};
constexpr Path kPaths[] = {
    {"ct_nothing", 0, "two loads back to back"},
    {"ct_nops", 3, "NOP 1 each"},
    {"ct_alu", 4, "MOVS, ADDS, MULS (single-cycle multiplier), LSLS: 1 each"},
    {"ct_ram_load_store", 4, "LDR and STR on RAM: 2 each"},
    {"ct_literal_load", 2, "LDR literal 2"},
    {"ct_push_pop", 10, "PUSH and POP of four: 1+N each"},
    {"ct_branch", 2, "B 2"},
    {"ct_conditional_taken", 3, "CMP 1, B<cc> taken 2"},
    {"ct_conditional_not_taken", 2, "CMP 1, B<cc> not taken 1"},
    {"ct_call_bx", 5, "BL 3, BX 2"},
    {"ct_call_pop", 9, "BL 3, PUSH {lr} 2, POP {pc} 3+N"},
    {"ct_special_registers", 6, "MRS 3, MSR 3"},
    {"ct_barriers", 9, "DMB, DSB, ISB: 3 each"},
    {"ct_cps", 2, "CPSID, CPSIE: 1 each"},
};

TEST(CoreTiming, SysTickMeasuresTheCortexM0PlusCyclesOfShortCodePaths) {
    for (bool skipping : {true, false}) {
        Module module;
        module.load_elf(std::string(HC32_FW_DIR) + "/tests/core_timing.elf");
        module.cpu().set_poll_skipping(skipping);
        ASSERT_EQ(module.call("ct_start", {}, 1000).stop, CpuStop::Returned) << module.fault_message();
        for (const Path& p : kPaths) {
            Cpu::CallResult r = module.call(p.function, {}, 1000);
            ASSERT_EQ(r.stop, CpuStop::Returned) << p.function << ": " << module.fault_message();
            EXPECT_EQ(r.r0, p.cycles + kSecondLoad) << p.function << " (" << p.why << ")";
        }
    }
}

}  // namespace
}  // namespace hc32sim
