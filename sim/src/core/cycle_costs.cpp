/*
 * Prices a single decoded instruction from its Capstone id, and from its operands where a register
 * list or a write to PC changes the cost. It reads in.detail without a check, so the instruction
 * must come from a handle with CS_OPT_DETAIL on, as ThumbDecoder sets it.
 */
#include "core/cycle_costs.hpp"

namespace hc32sim::core {

uint32_t insn_cycles(const cs_insn& in) {
    const cs_arm& a = in.detail->arm;
    switch (in.id) {
        case ARM_INS_LDR:
        case ARM_INS_LDRB:
        case ARM_INS_LDRH:
        case ARM_INS_LDRSB:
        case ARM_INS_LDRSH:
            // A load into PC is a branch as well.
            return a.op_count > 0 && a.operands[0].type == ARM_OP_REG && a.operands[0].reg == ARM_REG_PC ? 4 : 2;
        case ARM_INS_STR:
        case ARM_INS_STRB:
        case ARM_INS_STRH:
            return 2;
        // Capstone lists each pushed register as an operand, so push {r4, r5, lr} costs 1 + 3 = 4.
        case ARM_INS_PUSH:
            return 1 + a.op_count;
        case ARM_INS_POP: {
            bool pc = false;
            for (int i = 0; i < a.op_count; ++i)
                pc |= a.operands[i].type == ARM_OP_REG && a.operands[i].reg == ARM_REG_PC;
            // Loading PC adds the refill: pop {r4, pc} costs 1 + 2 + 2 = 5.
            return 1 + a.op_count + (pc ? 2 : 0);
        }
        case ARM_INS_LDM:
        case ARM_INS_STM:
            // Operand 0 is the base register, not a transfer: ldm r0!, {r1, r2} has three operands
            // and costs 1 + 2 = 3.
            return 1 + (a.op_count > 0 ? a.op_count - 1 : 0);
        case ARM_INS_BL:
            return 3;
        case ARM_INS_BX:
        case ARM_INS_BLX:
            return 2;
        case ARM_INS_B:
            return a.cc == ARM_CC_AL || a.cc == ARM_CC_INVALID ? 2 : 1;
        case ARM_INS_MRS:
        case ARM_INS_MSR:
        case ARM_INS_DMB:
        case ARM_INS_DSB:
        case ARM_INS_ISB:
            return 3;
        case ARM_INS_WFI:
        case ARM_INS_WFE:
            return 2;  // ASSUMED (docs/chip-facts.md); the sleep itself is not counted
        case ARM_INS_MUL:
            return 1;  // ASSUMED: the fast multiplier (the small one takes 32)
        default:
            // MOV/ADD into PC branch.
            if (a.op_count > 0 && a.operands[0].type == ARM_OP_REG && a.operands[0].reg == ARM_REG_PC) return 2;
            return 1;
    }
}

}  // namespace hc32sim::core
