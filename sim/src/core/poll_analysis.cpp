/*
 * Recognises, from decoded instructions, loops that poll through a single load, and the
 * down-counter blocks that may head them. The loop analysis first translates the body into PollOps
 * and collects the written registers, then walks the ops again to reject a register or flag
 * carried over from an earlier iteration. The counter analysis matches one fixed instruction
 * order. Both keep no state and return nothing for a shape they do not know.
 */
#include "core/poll_analysis.hpp"

#include <algorithm>
#include <iterator>

#include "core/decoder.hpp"

namespace hc32sim::core {

namespace {

// Flags a condition reads: bit 0 N, 1 Z, 2 C, 3 V.
unsigned flags_read(arm_cc cc) {
    switch (cc) {
        case ARM_CC_EQ:
        case ARM_CC_NE:
            return 2;
        case ARM_CC_HS:
        case ARM_CC_LO:
            return 4;
        case ARM_CC_MI:
        case ARM_CC_PL:
            return 1;
        case ARM_CC_VS:
        case ARM_CC_VC:
            return 8;
        case ARM_CC_HI:
        case ARM_CC_LS:
            return 4 | 2;
        case ARM_CC_GE:
        case ARM_CC_LT:
            return 1 | 8;
        case ARM_CC_GT:
        case ARM_CC_LE:
            return 1 | 2 | 8;
        default:
            // Conditions outside the list count as reading no flag; analyse_poll has already
            // turned away AL and INVALID.
            return 0;
    }
}

}  // namespace

std::optional<PollLoop> analyse_poll(std::span<const cs_insn> block) {
    const cs_insn* insn = block.data();
    const size_t count = block.size();
    if (count < 2) return std::nullopt;
    const uint32_t block_address = uint32_t(insn[0].address);
    const cs_insn& last = insn[count - 1];
    const cs_arm& br = last.detail->arm;
    // The block must end in a conditional branch to its own start or to a lower address. A lower
    // target is kept as the head, for the caller to match against a counter block.
    if (last.id != ARM_INS_B || br.cc == ARM_CC_AL || br.cc == ARM_CC_INVALID || br.op_count != 1 ||
        br.operands[0].type != ARM_OP_IMM || uint32_t(br.operands[0].imm) > block_address)
        return std::nullopt;

    PollLoop loop{};
    loop.head = uint32_t(br.operands[0].imm);
    loop.cc = br.cc;
    // written covers the whole body and is complete only after the first pass; written_now grows
    // during the second, so comparing them shows whether a value comes from this iteration.
    unsigned written = 0, written_now = 0, flags_set = 0, loads = 0;
    // First pass: which registers the loop writes at all.
    std::vector<PollOp> ops;
    for (size_t i = 0; i + 1 < count; ++i) {
        const cs_insn& in = insn[i];
        const cs_arm& a = in.detail->arm;
        auto reg = [&](int k) {
            // Gives -1 for a missing or non-register operand, which the cases below store or
            // reject.
            return k < a.op_count && a.operands[k].type == ARM_OP_REG ? reg_index(a.operands[k].reg) : -1;
        };
        auto is_imm = [&](int k) { return k < a.op_count && a.operands[k].type == ARM_OP_IMM; };
        PollOp op{};
        op.sets_flags = a.update_flags;
        switch (in.id) {
            case ARM_INS_LDR:
            case ARM_INS_LDRH:
            case ARM_INS_LDRB: {
                // An index register is refused, so the address is just base plus displacement.
                if (a.op_count != 2 || a.operands[1].type != ARM_OP_MEM || a.operands[1].mem.index != ARM_REG_INVALID)
                    return std::nullopt;
                int base = reg_index(a.operands[1].mem.base);
                if (base < 0 || base >= 13) return std::nullopt;
                op.kind = PollOp::Load;
                op.rd = int8_t(reg(0));
                op.rn = int8_t(base);
                loop.base = base;
                loop.disp = a.operands[1].mem.disp;
                loop.width = access_width(in.id);
                ++loads;
                break;
            }
            case ARM_INS_AND:
                op.kind = PollOp::And;
                if (a.op_count == 2) {
                    // In the two-operand form the destination is also the first source.
                    op.rd = op.rn = int8_t(reg(0));
                    op.rm = int8_t(reg(1));
                } else if (a.op_count == 3 && reg(2) >= 0) {
                    op.rd = int8_t(reg(0));
                    op.rn = int8_t(reg(1));
                    op.rm = int8_t(reg(2));
                } else return std::nullopt;
                if (op.rm < 0) return std::nullopt;
                break;
            case ARM_INS_LSL:
            case ARM_INS_LSR:
                if (a.op_count != 3 || !is_imm(2)) return std::nullopt;
                op.kind = in.id == ARM_INS_LSL ? PollOp::Lsl : PollOp::Lsr;
                op.rd = int8_t(reg(0));
                op.rn = int8_t(reg(1));
                op.imm = uint32_t(a.operands[2].imm);
                break;
            case ARM_INS_MOV:
                op.kind = PollOp::Mov;
                op.rd = int8_t(reg(0));
                // With an immediate, rm stays -1, which tells PollLoop::run to use imm instead.
                if (is_imm(1)) op.imm = uint32_t(a.operands[1].imm);
                else if ((op.rm = int8_t(reg(1))) < 0) return std::nullopt;
                break;
            case ARM_INS_CMP:
            case ARM_INS_CMN:
                op.kind = in.id == ARM_INS_CMP ? PollOp::Cmp : PollOp::Cmn;
                // Set here whatever the decoder reports, because the flags are a compare's only
                // result.
                op.sets_flags = true;
                op.rn = int8_t(reg(0));
                if (is_imm(1)) op.imm = uint32_t(a.operands[1].imm);
                else if ((op.rm = int8_t(reg(1))) < 0) return std::nullopt;
                break;
            case ARM_INS_TST:
                op.kind = PollOp::Tst;
                op.sets_flags = true;
                op.rn = int8_t(reg(0));
                if ((op.rm = int8_t(reg(1))) < 0) return std::nullopt;
                break;
            case ARM_INS_UXTB:
            case ARM_INS_UXTH:
                op.kind = in.id == ARM_INS_UXTB ? PollOp::Uxtb : PollOp::Uxth;
                op.rd = int8_t(reg(0));
                op.rn = int8_t(reg(1));
                break;
            default:
                return std::nullopt;  // anything else may have side effects
        }
        bool writes = op.kind != PollOp::Cmp && op.kind != PollOp::Cmn && op.kind != PollOp::Tst;
        // Writes to sp, lr and pc are refused, so the result masks only concern r0 to r12.
        if (writes && (op.rd < 0 || op.rd >= 13)) return std::nullopt;
        if (op.rn >= 13 || op.rm >= 13) return std::nullopt;
        if (writes) written |= 1u << op.rd;
        ops.push_back(op);
    }
    if (loads != 1) return std::nullopt;
    // Second pass: every register read is loop-invariant or produced earlier
    // in the same iteration, so all iterations behave alike.
    unsigned inputs = 0;
    for (const PollOp& op : ops) {
        for (int src : {int(op.rn), int(op.rm)}) {
            if (src < 0) continue;
            if (written & (1u << src)) {
                // The register is written later in the body, so this read would see the previous
                // iteration's value. For example, "lsls r1, r0, #2; ldr r0, [r2]" is refused
                // because r0 is read before its load.
                if (!(written_now & (1u << src))) return std::nullopt;
            } else {
                inputs |= 1u << src;
            }
        }
        bool writes = op.kind != PollOp::Cmp && op.kind != PollOp::Cmn && op.kind != PollOp::Tst;
        // Marked after the sources are checked, so an op that reads its own destination needs an
        // earlier write in the same iteration.
        if (writes) written_now |= 1u << op.rd;
        if (op.sets_flags) {
            flags_set |= 1 | 2;  // N, Z
            if (op.kind == PollOp::Cmp || op.kind == PollOp::Cmn) flags_set |= 4 | 8;
            // A left shift by 0 leaves the carry alone, so it does not count as setting it.
            if ((op.kind == PollOp::Lsl && op.imm) || op.kind == PollOp::Lsr) flags_set |= 4;
        }
    }
    // A base written before the load passes the check above, but the address must come from a
    // register the loop leaves untouched.
    if (written & (1u << loop.base)) return std::nullopt;
    // Each flag the branch reads must be set inside the body. After a lone tst, HI needs mask 6
    // but only 3 is set, so the carry would be stale and the loop is refused.
    if ((flags_read(loop.cc) & ~flags_set) != 0) return std::nullopt;
    const arm_cc ordered[] = {ARM_CC_HI, ARM_CC_HS, ARM_CC_LO, ARM_CC_LS, ARM_CC_GT, ARM_CC_GE, ARM_CC_LT, ARM_CC_LE};
    // EQ and NE are left out because equality can hold at one value with inequality on both sides,
    // which a bisection could miss. The load must be a full word, since a narrower one sees only
    // the low bits of a falling value.
    loop.threshold = ops.size() == 2 && ops[0].kind == PollOp::Load && ops[1].kind == PollOp::Cmp &&
                     ops[1].rn == ops[0].rd && ops[1].rm != ops[0].rd && loop.width == 4 &&
                     std::find(std::begin(ordered), std::end(ordered), loop.cc) != std::end(ordered);
    loop.ops = std::move(ops);
    loop.written = written;
    for (int r = 0; r < 13; ++r)
        if (inputs & (1u << r)) loop.inputs.push_back(r);
    return loop;
}

std::optional<CounterHead> analyse_counter(std::span<const cs_insn> block) {
    const cs_insn* insn = block.data();
    const size_t count = block.size();
    // Two to four instructions: the subtraction, an optional extension, an optional compare and
    // the branch.
    if (count < 2 || count > 4) return std::nullopt;
    const uint32_t block_end = uint32_t(insn[count - 1].address) + insn[count - 1].size;
    auto reg = [](const cs_arm& a, int k) {
        return k < a.op_count && a.operands[k].type == ARM_OP_REG ? reg_index(a.operands[k].reg) : -1;
    };
    auto imm = [](const cs_arm& a, int k) {
        return k < a.op_count && a.operands[k].type == ARM_OP_IMM ? std::optional<uint32_t>(uint32_t(a.operands[k].imm))
                                                                  : std::nullopt;
    };
    const cs_arm& sub = insn[0].detail->arm;
    CounterHead h{};
    h.reg = reg(sub, 0);
    // The two-operand form names the counter once, as both source and destination.
    int src = sub.op_count == 3 ? reg(sub, 1) : h.reg;
    if (insn[0].id != ARM_INS_SUB || !sub.update_flags || h.reg < 0 || h.reg >= 13 || src != h.reg ||
        imm(sub, sub.op_count - 1) != 1u)
        return std::nullopt;
    h.mask = 0xFFFFFFFFu;
    size_t i = 1;
    // Testing i + 1 < count keeps the last instruction for the branch check, here and for the
    // compare.
    if (i + 1 < count && (insn[i].id == ARM_INS_UXTB || insn[i].id == ARM_INS_UXTH)) {
        const cs_arm& a = insn[i].detail->arm;
        if (reg(a, 0) != h.reg || reg(a, 1) != h.reg) return std::nullopt;
        h.mask = insn[i].id == ARM_INS_UXTB ? 0xFFu : 0xFFFFu;
        ++i;
    }
    if (i + 1 < count && insn[i].id == ARM_INS_CMP) {
        const cs_arm& a = insn[i].detail->arm;
        auto k = imm(a, 1);
        if (a.op_count != 2 || reg(a, 0) != h.reg || !k) return std::nullopt;
        // Without a compare, imm keeps its initial 0, matching the zero flag that subs itself
        // leaves. With "subs r3, #1; uxtb r3, r3; cmp r3, #255; beq", mask is 0xFF and imm 255:
        // from 2 the counter goes to 1, 0, then 255, so two iterations go on and the third leaves.
        h.imm = *k;
        ++i;
    } else if (h.mask != 0xFFFFFFFFu) {
        return std::nullopt;  // the flags of subs describe the unmasked value
    }
    const cs_arm& br = insn[i].detail->arm;
    // i must have reached the last instruction, so an unmatched one in between rejects the block.
    if (i + 1 != count || insn[i].id != ARM_INS_B || br.op_count != 1 || br.operands[0].type != ARM_OP_IMM)
        return std::nullopt;
    uint32_t target = uint32_t(br.operands[0].imm);
    if (br.cc == ARM_CC_EQ) {  // leaves by the branch, goes on into the next block
        h.body = block_end;
        h.branches_to_body = false;
    } else if (br.cc == ARM_CC_NE && target != block_end) {
        // A target equal to block_end was excluded because both outcomes would then reach the same
        // block and the counter would decide nothing.
        h.body = target;
        h.branches_to_body = true;
    } else {
        return std::nullopt;
    }
    return h;
}

}  // namespace hc32sim::core
