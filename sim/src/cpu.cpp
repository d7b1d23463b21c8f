/*
 * Runs Thumb firmware on Unicorn and keeps a cycle clock beside it, using Capstone to learn the
 * cost and shape of each block. run_loop starts the engine; the block hook fires on entry to a
 * block, checks the limits, charges the block's cycles in advance and may skip whole iterations of
 * a polling loop by moving the clock. The other hooks report back through stop_, faulted_,
 * pending_store_ and access_, which run_loop and current_pc read. Cached blocks are referred to by
 * raw pointers, so a change to code bytes has to go through forget_code.
 */
#include "hc32sim/cpu.hpp"

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace hc32sim {

namespace {

// The trampoline page is filled with this opcode, so a function started by call() that returns
// there raises an exception which interrupt() takes as the normal end of the call.
constexpr uint16_t kBkptOpcode = 0xBE00;
constexpr uint16_t kWfiOpcode = 0xBF30;
constexpr uint16_t kWfeOpcode = 0xBF20;
constexpr uint32_t kUntilNone = 0xFFFFFFFE;  // never executed: stands for "no stop address"
// Longest stretch one skip may cover, so that cycle sums cannot overflow.
constexpr uint64_t kMaxSkipCycles = uint64_t(1) << 40;
// A down-counter repeats after at most 2^24 counts; more iterations than a
// full period cannot change the loop's outcome.
constexpr uint64_t kMaxCounterScan = (uint64_t(1) << 25) + 2;
// Longest loop iteration the watcher follows, in blocks.
constexpr size_t kMaxWatchedBlocks = 64;

constexpr int kUcReg[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                            UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                            UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                            UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_PC};

// Capstone register id -> 0..15, or -1.
int reg_index(unsigned cs_reg) {
    if (cs_reg >= ARM_REG_R0 && cs_reg <= ARM_REG_R12) return int(cs_reg - ARM_REG_R0);
    if (cs_reg == ARM_REG_SP) return 13;
    if (cs_reg == ARM_REG_LR) return 14;
    if (cs_reg == ARM_REG_PC) return 15;
    return -1;
}

const char* exception_name(uint32_t intno) {
    switch (intno) {  // QEMU's EXCP_* numbers as Unicorn reports them
        case 1: return "undefined instruction";
        case 2: return "SVC";
        case 3: return "prefetch abort";
        case 4: return "data abort";
        case 5: return "IRQ";
        case 6: return "FIQ";
        case 8: return "exception return";
        case 16: return "semihosting call";
        case 17: return "coprocessor instruction";
        case 18: return "invalid state (branch to ARM code?)";
        case 22: return "unaligned access";
        default: return "unknown exception";
    }
}

unsigned load_width(unsigned id) {
    switch (id) {
        case ARM_INS_LDR: case ARM_INS_STR: return 4;
        case ARM_INS_LDRH: case ARM_INS_LDRSH: case ARM_INS_STRH: return 2;
        case ARM_INS_LDRB: case ARM_INS_LDRSB: case ARM_INS_STRB: return 1;
        default: return 0;
    }
}

bool is_store(unsigned id) {
    return id == ARM_INS_STR || id == ARM_INS_STRH || id == ARM_INS_STRB || id == ARM_INS_STM ||
           id == ARM_INS_PUSH;
}

bool condition_holds(arm_cc cc, bool n, bool z, bool c, bool v) {
    switch (cc) {
        case ARM_CC_EQ: return z;
        case ARM_CC_NE: return !z;
        case ARM_CC_HS: return c;
        case ARM_CC_LO: return !c;
        case ARM_CC_MI: return n;
        case ARM_CC_PL: return !n;
        case ARM_CC_VS: return v;
        case ARM_CC_VC: return !v;
        case ARM_CC_HI: return c && !z;
        case ARM_CC_LS: return !c || z;
        // N equal to V means signed greater-or-equal even when the subtraction overflowed:
        // 0x80000000 compared with 1 gives 0x7FFFFFFF, so N is 0 and V is 1, and LT holds as it
        // must for the lowest negative number.
        case ARM_CC_GE: return n == v;
        case ARM_CC_LT: return n != v;
        case ARM_CC_GT: return !z && n == v;
        case ARM_CC_LE: return z || n != v;
        default: return true;
    }
}

// Flags a condition reads: bit 0 N, 1 Z, 2 C, 3 V.
unsigned flags_read(arm_cc cc) {
    switch (cc) {
        case ARM_CC_EQ: case ARM_CC_NE: return 2;
        case ARM_CC_HS: case ARM_CC_LO: return 4;
        case ARM_CC_MI: case ARM_CC_PL: return 1;
        case ARM_CC_VS: case ARM_CC_VC: return 8;
        case ARM_CC_HI: case ARM_CC_LS: return 4 | 2;
        case ARM_CC_GE: case ARM_CC_LT: return 1 | 8;
        case ARM_CC_GT: case ARM_CC_LE: return 1 | 2 | 8;
        default: return 0;
    }
}

}  // namespace

const char* to_string(CpuStop s) {
    switch (s) {
        case CpuStop::TimeReached: return "time reached";
        case CpuStop::BudgetExhausted: return "cycle budget used up";
        case CpuStop::Returned: return "returned";
        case CpuStop::StopAddress: return "stop address reached";
        case CpuStop::Breakpoint: return "breakpoint";
        case CpuStop::StopRequested: return "stop requested";
        case CpuStop::Fault: return "fault";
    }
    return "?";
}

// One instruction of a block as far as locating accesses needs it.
struct InsnInfo {
    uint32_t address;
    uint8_t size;
    uint8_t width;    // bytes per access, 0: no memory access
    bool store;
    uint8_t count;    // registers moved by push/pop/ldm/stm (0: single access)
    int8_t base = -1;
    int8_t index = -1;
    int32_t disp = 0;
    uint32_t cycles;
};

// A pure polling loop: one peripheral load, flag-setting register work on
// the loaded value, and a conditional branch back to the loop head (the
// block start, or a counter block just before it: see CounterHead).
struct PollOp {
    enum Kind : uint8_t { Load, And, Lsl, Lsr, Mov, Cmp, Cmn, Tst, Uxtb, Uxth } kind;
    int8_t rd = -1, rn = -1, rm = -1;  // rm -1: immediate operand
    uint32_t imm = 0;
    bool sets_flags = false;
};

// Holds one iteration as a small program that can be evaluated for any loaded value without
// running the engine, which lets try_skip() ask what a later poll would decide. The answer stays
// valid from one iteration to the next because the loop never writes the registers listed in
// inputs.
struct PollLoop {
    uint32_t head;  // target of the branch back
    int base;
    int32_t disp;
    unsigned width;
    std::vector<PollOp> ops;
    arm_cc cc;
    std::vector<int> inputs;  // registers the loop reads but never writes
    unsigned written = 0;     // mask of the registers it writes
    // The loop is "load, compare the loaded word with a loop-invariant,
    // branch on an ordering": whether it goes on is monotone in the value.
    bool threshold = false;

    // Whether the loop branches back when its load returns `loaded`.
    bool continues(uint32_t loaded, const uint32_t (&in)[16]) const {
        uint32_t r[16];
        std::memcpy(r, in, sizeof r);
        return run(loaded, r);
    }

    // One iteration on the registers `r`: whether it branches back.
    bool run(uint32_t loaded, uint32_t (&r)[16]) const {
        // Starting with clear flags does not affect the result, because analyse_poll() accepts a
        // loop only if the flags its branch reads are set within the iteration.
        bool n = false, z = false, c = false, v = false;
        auto nz = [&](uint32_t x) { n = x >> 31; z = x == 0; };
        for (const PollOp& op : ops) {
            uint32_t b = op.rm >= 0 ? r[op.rm] : op.imm;
            switch (op.kind) {
                case PollOp::Load: r[op.rd] = loaded; break;
                case PollOp::And: r[op.rd] = r[op.rn] & b; if (op.sets_flags) nz(r[op.rd]); break;
                case PollOp::Lsl: {
                    uint32_t x = r[op.rn];
                    // The last bit shifted out becomes C, and a shift by 0 leaves C alone, as LSLS
                    // #0 does. With x = 0x80000001 and a shift of 1, C is 1 and the result is 2.
                    if (op.imm) c = (x >> (32 - op.imm)) & 1;
                    r[op.rd] = op.imm >= 32 ? 0 : x << op.imm;
                    if (op.sets_flags) nz(r[op.rd]);
                    break;
                }
                case PollOp::Lsr: {
                    uint32_t x = r[op.rn];
                    c = (op.imm >= 1 && op.imm <= 32) ? (x >> (op.imm - 1)) & 1 : c;
                    r[op.rd] = op.imm >= 32 ? 0 : x >> op.imm;
                    if (op.sets_flags) nz(r[op.rd]);
                    break;
                }
                case PollOp::Mov: r[op.rd] = b; if (op.sets_flags) nz(b); break;
                case PollOp::Uxtb: r[op.rd] = r[op.rn] & 0xFF; break;
                case PollOp::Uxth: r[op.rd] = r[op.rn] & 0xFFFF; break;
                case PollOp::Cmp: {
                    uint32_t a = r[op.rn], res = a - b;
                    // C means no borrow, so it is set when a >= b unsigned. V is set when the
                    // operands differ in sign and the result's sign differs from a's. Comparing 5
                    // with 7 gives N = 1, C = 0 and V = 0, so LO and LT both hold.
                    nz(res); c = a >= b; v = ((a ^ b) & (a ^ res)) >> 31;
                    break;
                }
                case PollOp::Cmn: {
                    uint32_t a = r[op.rn], res = a + b;
                    nz(res); c = res < a; v = (~(a ^ b) & (a ^ res)) >> 31;
                    break;
                }
                case PollOp::Tst: nz(r[op.rn] & b); break;
            }
        }
        return condition_holds(cc, n, z, c, v);
    }
};

// The head of a two-block polling loop: a down-counter that bounds the
// polls, "subs rc, #1 [; uxtb/uxth rc, rc] [; cmp rc, #imm]; beq/bne",
// going on into the poll block `body` while the counter differs from imm.
struct CounterHead {
    int reg;
    uint32_t mask;   // the counter's width
    // Value on which the head leaves the loop, compared after the decrement and the masking. It
    // stays 0 when the head has no cmp, since the Z flag of subs then tests for zero.
    uint32_t imm;
    uint32_t body;   // address of the poll block
    bool branches_to_body;  // the head's branch is taken to go on (else it falls through)

    // Iterations that go on from counter value `v` before one leaves at the head.
    uint64_t iterations_before_exit(uint32_t v) const {
        // A masked counter can never equal a larger immediate, so the head never ends the loop.
        if (imm > mask) return UINT64_MAX;
        // With v = 3, mask 0xFF and imm 0xFF the counter becomes 2, 1, 0, then 255: to_exit is (3
        // - 255) & 0xFF = 4, and 3 iterations go on. Starting at v == imm takes a full period to
        // get back there, which is why 0 stands for mask + 1.
        uint64_t to_exit = (v - imm) & mask;  // iteration to_exit leaves
        return (to_exit == 0 ? uint64_t(mask) + 1 : to_exit) - 1;
    }
};

// The cached facts about one block, filled once by translate() and constant afterwards.
// block_table_, last_block_ and the loop watcher point at these objects, so forget_code() drops
// those references when it erases one.
struct Cpu::Block {
    uint32_t address = 0;
    uint32_t size = 0;
    uint32_t cycles = 0;                  // with a final conditional branch not taken
    uint32_t taken_target = kNoAddress;   // target of a final conditional branch
    bool parks = false;                   // a lone branch to itself
    std::vector<InsnInfo> insns;
    std::optional<PollLoop> poll;
    std::optional<CounterHead> counter;
    uint16_t regs_used = 0xFFFF;  // R0..R15 any instruction reads or writes
    bool plain = false;           // only register, memory and branch work: no system instructions
};

namespace {

// Recognises a pure polling loop in the decoded block, branching back to
// the block itself or to a block before it, or gives nothing.
std::optional<PollLoop> analyse_poll(const cs_insn* insn, size_t count, uint32_t block_address) {
    if (count < 2) return std::nullopt;
    const cs_insn& last = insn[count - 1];
    const cs_arm& br = last.detail->arm;
    if (last.id != ARM_INS_B || br.cc == ARM_CC_AL || br.cc == ARM_CC_INVALID || br.op_count != 1 ||
        br.operands[0].type != ARM_OP_IMM || uint32_t(br.operands[0].imm) > block_address)
        return std::nullopt;

    PollLoop loop{};
    loop.head = uint32_t(br.operands[0].imm);
    loop.cc = br.cc;
    unsigned written = 0, written_now = 0, flags_set = 0, loads = 0;
    // First pass: which registers the loop writes at all.
    std::vector<PollOp> ops;
    for (size_t i = 0; i + 1 < count; ++i) {
        const cs_insn& in = insn[i];
        const cs_arm& a = in.detail->arm;
        auto reg = [&](int k) { return k < a.op_count && a.operands[k].type == ARM_OP_REG ? reg_index(a.operands[k].reg) : -1; };
        auto is_imm = [&](int k) { return k < a.op_count && a.operands[k].type == ARM_OP_IMM; };
        PollOp op{};
        op.sets_flags = a.update_flags;
        switch (in.id) {
            case ARM_INS_LDR: case ARM_INS_LDRH: case ARM_INS_LDRB: {
                if (a.op_count != 2 || a.operands[1].type != ARM_OP_MEM || a.operands[1].mem.index != ARM_REG_INVALID)
                    return std::nullopt;
                int base = reg_index(a.operands[1].mem.base);
                if (base < 0 || base >= 13) return std::nullopt;
                op.kind = PollOp::Load;
                op.rd = int8_t(reg(0));
                op.rn = int8_t(base);
                loop.base = base;
                loop.disp = a.operands[1].mem.disp;
                loop.width = load_width(in.id);
                ++loads;
                break;
            }
            case ARM_INS_AND:
                op.kind = PollOp::And;
                if (a.op_count == 2) { op.rd = op.rn = int8_t(reg(0)); op.rm = int8_t(reg(1)); }
                else if (a.op_count == 3 && reg(2) >= 0) { op.rd = int8_t(reg(0)); op.rn = int8_t(reg(1)); op.rm = int8_t(reg(2)); }
                else return std::nullopt;
                if (op.rm < 0) return std::nullopt;
                break;
            case ARM_INS_LSL: case ARM_INS_LSR:
                if (a.op_count != 3 || !is_imm(2)) return std::nullopt;
                op.kind = in.id == ARM_INS_LSL ? PollOp::Lsl : PollOp::Lsr;
                op.rd = int8_t(reg(0)); op.rn = int8_t(reg(1)); op.imm = uint32_t(a.operands[2].imm);
                break;
            case ARM_INS_MOV:
                op.kind = PollOp::Mov;
                op.rd = int8_t(reg(0));
                if (is_imm(1)) op.imm = uint32_t(a.operands[1].imm);
                else if ((op.rm = int8_t(reg(1))) < 0) return std::nullopt;
                break;
            case ARM_INS_CMP: case ARM_INS_CMN:
                op.kind = in.id == ARM_INS_CMP ? PollOp::Cmp : PollOp::Cmn;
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
            case ARM_INS_UXTB: case ARM_INS_UXTH:
                op.kind = in.id == ARM_INS_UXTB ? PollOp::Uxtb : PollOp::Uxth;
                op.rd = int8_t(reg(0)); op.rn = int8_t(reg(1));
                break;
            default:
                return std::nullopt;  // anything else may have side effects
        }
        bool writes = op.kind != PollOp::Cmp && op.kind != PollOp::Cmn && op.kind != PollOp::Tst;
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
                if (!(written_now & (1u << src))) return std::nullopt;
            } else {
                inputs |= 1u << src;
            }
        }
        bool writes = op.kind != PollOp::Cmp && op.kind != PollOp::Cmn && op.kind != PollOp::Tst;
        if (writes) written_now |= 1u << op.rd;
        if (op.sets_flags) {
            flags_set |= 1 | 2;  // N, Z
            if (op.kind == PollOp::Cmp || op.kind == PollOp::Cmn) flags_set |= 4 | 8;
            if ((op.kind == PollOp::Lsl && op.imm) || op.kind == PollOp::Lsr) flags_set |= 4;
        }
    }
    // The order test above would accept mov r1, r2 followed by ldr r0, [r1], but try_skip() takes
    // the load address from the registers at the loop head, where r1 need not hold it yet.
    if (written & (1u << loop.base)) return std::nullopt;
    // A branch on a flag that no instruction here sets would depend on state from before the loop.
    // BHI reads C and Z (6) while TST sets N and Z (3): 6 & ~3 = 4, so that pair is refused.
    if ((flags_read(loop.cc) & ~flags_set) != 0) return std::nullopt;
    const arm_cc ordered[] = {ARM_CC_HI, ARM_CC_HS, ARM_CC_LO, ARM_CC_LS, ARM_CC_GT, ARM_CC_GE, ARM_CC_LT, ARM_CC_LE};
    // try_skip() bisects instead of scanning when this holds. Equality tests are left out because
    // their outcome can flip twice while the value falls, and narrow loads because masking makes
    // the value wrap more often than the counter itself.
    loop.threshold = ops.size() == 2 && ops[0].kind == PollOp::Load && ops[1].kind == PollOp::Cmp &&
                     ops[1].rn == ops[0].rd && ops[1].rm != ops[0].rd && loop.width == 4 &&
                     std::find(std::begin(ordered), std::end(ordered), loop.cc) != std::end(ordered);
    loop.ops = std::move(ops);
    loop.written = written;
    for (int r = 0; r < 13; ++r)
        if (inputs & (1u << r)) loop.inputs.push_back(r);
    return loop;
}

// Recognises the counter head of a two-block polling loop, or gives nothing.
std::optional<CounterHead> analyse_counter(const cs_insn* insn, size_t count, uint32_t block_end) {
    if (count < 2 || count > 4) return std::nullopt;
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
    int src = sub.op_count == 3 ? reg(sub, 1) : h.reg;
    if (insn[0].id != ARM_INS_SUB || !sub.update_flags || h.reg < 0 || h.reg >= 13 || src != h.reg ||
        imm(sub, sub.op_count - 1) != 1u)
        return std::nullopt;
    h.mask = 0xFFFFFFFFu;
    size_t i = 1;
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
        h.imm = *k;
        ++i;
    } else if (h.mask != 0xFFFFFFFFu) {
        return std::nullopt;  // the flags of subs describe the unmasked value
    }
    const cs_arm& br = insn[i].detail->arm;
    if (i + 1 != count || insn[i].id != ARM_INS_B || br.op_count != 1 || br.operands[0].type != ARM_OP_IMM)
        return std::nullopt;
    uint32_t target = uint32_t(br.operands[0].imm);
    // BEQ jumps out on a match and falls through to the poll; BNE is the reverse. A BNE aimed at
    // the next block would reach the same place either way, so the counter would decide nothing.
    if (br.cc == ARM_CC_EQ) {  // leaves by the branch, goes on into the next block
        h.body = block_end;
        h.branches_to_body = false;
    } else if (br.cc == ARM_CC_NE && target != block_end) {
        h.body = target;
        h.branches_to_body = true;
    } else {
        return std::nullopt;
    }
    return h;
}

// Instructions that change core state beyond R0-R15 and memory, or stop it.
bool is_system(unsigned id) {
    switch (id) {
        case ARM_INS_MSR: case ARM_INS_MRS: case ARM_INS_CPS: case ARM_INS_SVC: case ARM_INS_BKPT:
        case ARM_INS_UDF: case ARM_INS_WFI: case ARM_INS_WFE: case ARM_INS_SEV:
            return true;
        default:
            return false;
    }
}

// Mask of R0..R15 that the instructions read or write, implicitly or not.
uint16_t regs_used(csh cs, const cs_insn* insn, size_t count) {
    uint16_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        cs_regs read, written;
        uint8_t n_read = 0, n_written = 0;
        if (cs_regs_access(cs, &insn[i], read, &n_read, written, &n_written) != CS_ERR_OK) return 0xFFFF;
        for (unsigned k = 0; k < n_read; ++k)
            if (int r = reg_index(read[k]); r >= 0) used |= uint16_t(1u << r);
        for (unsigned k = 0; k < n_written; ++k)
            if (int r = reg_index(written[k]); r >= 0) used |= uint16_t(1u << r);
    }
    return used;
}

// Value of a down-counter `n` cycles after it read `now`, wrapping from 0 to `reload`.
uint32_t counter_after(uint32_t now, uint32_t reload, uint64_t n) {
    // With now = 3 and reload = 9 the counter goes 3, 2, 1, 0, 9, 8: n = 3 still gives 0, while n
    // = 5 gives 9 - (1 % 10) = 8. The period is reload + 1, taken in 64 bits so that a reload of
    // 0xFFFFFFFF does not wrap to a zero divisor.
    if (n <= now) return uint32_t(now - n);
    return uint32_t(reload - ((n - now - 1) % (uint64_t(reload) + 1)));
}

// Prices a conditional branch as not taken; block() adds the extra cycle once it sees where
// control went.
uint32_t insn_cycles(const cs_insn& in) {
    const cs_arm& a = in.detail->arm;
    switch (in.id) {
        case ARM_INS_LDR: case ARM_INS_LDRB: case ARM_INS_LDRH: case ARM_INS_LDRSB: case ARM_INS_LDRSH:
            // A load into PC is a branch as well.
            return a.op_count > 0 && a.operands[0].type == ARM_OP_REG && a.operands[0].reg == ARM_REG_PC ? 4 : 2;
        case ARM_INS_STR: case ARM_INS_STRB: case ARM_INS_STRH:
            return 2;
        case ARM_INS_PUSH:
            return 1 + a.op_count;
        case ARM_INS_POP: {
            bool pc = false;
            for (int i = 0; i < a.op_count; ++i) pc |= a.operands[i].type == ARM_OP_REG && a.operands[i].reg == ARM_REG_PC;
            // One cycle plus one per register, and two more when PC is loaded: pop {r4, pc} costs
            // 1 + 2 + 2 = 5.
            return 1 + a.op_count + (pc ? 2 : 0);
        }
        case ARM_INS_LDM: case ARM_INS_STM:
            return 1 + (a.op_count > 0 ? a.op_count - 1 : 0);
        case ARM_INS_BL:
            return 3;
        case ARM_INS_BX: case ARM_INS_BLX:
            return 2;
        case ARM_INS_B:
            return a.cc == ARM_CC_AL || a.cc == ARM_CC_INVALID ? 2 : 1;
        default:
            // MOV/ADD into PC branch.
            if (a.op_count > 0 && a.operands[0].type == ARM_OP_REG && a.operands[0].reg == ARM_REG_PC) return 2;
            return 1;
    }
}

}  // namespace

// Unicorn's C callbacks, forwarding to the Cpu.
struct CpuHooks {
    static void block(uc_engine*, uint64_t address, uint32_t size, void* self) {
        static_cast<Cpu*>(self)->block(uint32_t(address), size);
    }
    static void interrupt(uc_engine*, uint32_t intno, void* self) { static_cast<Cpu*>(self)->interrupt(intno); }
    // Splits Unicorn's access type into the three facts invalid_access() needs. The false that
    // comes back tells Unicorn not to retry the access, so uc_emu_start ends with an error code.
    static bool invalid(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* self) {
        bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
        bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
        bool prot = type == UC_MEM_WRITE_PROT || type == UC_MEM_READ_PROT || type == UC_MEM_FETCH_PROT;
        return static_cast<Cpu*>(self)->invalid_access(fetch, write, prot, uint32_t(address), unsigned(size),
                                                       uint32_t(value));
    }
    // ARMv6-M has no unaligned accesses: the core would take a HardFault.
    static void aligned(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
        if ((address & uint64_t(size - 1)) == 0) return;
        auto& cpu = *static_cast<Cpu*>(self);
        bool write = type == UC_MEM_WRITE;
        // Set before fault(), because handling the report may involve current_pc(), which uses
        // access_ to find the instruction.
        cpu.access_ = Cpu::Access{uint32_t(address), unsigned(size), write};
        cpu.fault(fmt::format("unaligned {}-bit {} at {:#010x} (HardFault on a Cortex-M0+)", 8 * size,
                              write ? "write" : "read", uint32_t(address)));
        cpu.access_.reset();
    }
    static uint64_t mmio_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
        auto* page = static_cast<Cpu::Page*>(user);
        Cpu& cpu = *page->cpu;
        uint32_t address = page->base + uint32_t(offset);
        // While the bus serves the read, access_ describes it so that current_pc() can name the
        // instruction behind it. It has to be cleared afterwards, or a later query would be
        // answered from a stale access.
        cpu.access_ = Cpu::Access{address, size, false};
        uint32_t v = cpu.bus_.read(address, size);
        cpu.access_.reset();
        if (Cpu::Watch& w = cpu.watch_; w.active && w.reads++ == 0) {
            w.read_address = address;
            w.read_width = size;
            w.read_value = v;
        }
        return v;
    }
    static void mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
        auto* page = static_cast<Cpu::Page*>(user);
        Cpu& cpu = *page->cpu;
        uint32_t address = page->base + uint32_t(offset);
        cpu.access_ = Cpu::Access{address, size, true};
        // One peripheral write rules out the watched iteration, since its side effects cannot be
        // repeated by moving the clock. RAM writes need no such flag: watch_loop() compares the
        // contents.
        cpu.watch_.wrote = true;
        cpu.bus_.write(address, size, uint32_t(value));
        cpu.access_.reset();
    }
};

namespace {
void check(uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw std::runtime_error(fmt::format("unicorn: {}: {}", what, uc_strerror(e)));
}
}  // namespace

Cpu::Cpu(CoreClock& clock, Bus& bus, Diagnostics& diagnostics)
    : clock_(clock), bus_(bus), diagnostics_(diagnostics), flash_(kFlashSize, 0xFF),
      info_flash_(kInfoFlashSize, 0xFF), ram_(kRamSize, 0), trampoline_(kPageSize, 0),
      block_table_((kFlashSize + kRamSize) / 2, nullptr) {
    check(uc_open(UC_ARCH_ARM, uc_mode(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
    // Must come before the first mapping; the default M-class core is an M33.
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0), "cpu model");

    struct Trim { uint32_t address; uint16_t value; };
    for (Trim t : {Trim{chip::kTrimAddrRch24M, chip::kTrimRch24M}, Trim{chip::kTrimAddrRch22_12M, chip::kTrimRch22_12M},
                   Trim{chip::kTrimAddrRch16M, chip::kTrimRch16M}, Trim{chip::kTrimAddrRch8M, chip::kTrimRch8M},
                   Trim{chip::kTrimAddrRch4M, chip::kTrimRch4M}, Trim{chip::kTrimAddrRcl38_4K, chip::kTrimRcl38_4K},
                   Trim{chip::kTrimAddrRcl32768, chip::kTrimRcl32768}}) {
        info_flash_[t.address - kInfoFlashBase] = uint8_t(t.value);
        info_flash_[t.address - kInfoFlashBase + 1] = uint8_t(t.value >> 8);
    }
    for (size_t i = 0; i < trampoline_.size(); i += 2) std::memcpy(&trampoline_[i], &kBkptOpcode, 2);

    // Unicorn works directly on the storage of these vectors, so they must keep their size and
    // address while the engine is open. Flash and info flash are mapped without write permission,
    // which sends firmware stores to invalid_access(); host writes go straight to the vectors and
    // are not affected.
    check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "map flash");
    check(uc_mem_map_ptr(uc_, kInfoFlashBase, kInfoFlashSize, UC_PROT_READ, info_flash_.data()), "map info flash");
    check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.data()), "map RAM");
    check(uc_mem_map_ptr(uc_, kTrampoline, kPageSize, UC_PROT_READ | UC_PROT_EXEC, trampoline_.data()),
          "map trampoline");
    for (uint32_t base : kPeripheralPages) {
        // Each page is allocated on its own because its address is handed to Unicorn as user data;
        // growing a vector of plain Page objects could move them.
        pages_.push_back(std::make_unique<Page>(Page{this, base}));
        check(uc_mmio_map(uc_, base, kPageSize, CpuHooks::mmio_read, pages_.back().get(), CpuHooks::mmio_write,
                          pages_.back().get()),
              "map peripherals");
    }

    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(CpuHooks::block), this, 1, 0), "block hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(CpuHooks::interrupt), this, 1, 0), "intr hook");
    // On every access: Unicorn splits unaligned peripheral accesses before
    // the page callbacks see them.
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(CpuHooks::aligned), this,
                      1, 0),
          "alignment hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(CpuHooks::invalid),
                      this, 1, 0),
          "memory hook");

    csh cs;
    if (cs_open(CS_ARCH_ARM, cs_mode(CS_MODE_THUMB | CS_MODE_MCLASS), &cs) != CS_ERR_OK)
        throw std::runtime_error("capstone: cannot open the Thumb disassembler");
    cs_option(cs, CS_OPT_DETAIL, CS_OPT_ON);
    capstone_ = cs;
    // For checking a suspicious run: the result must not change.
    if (std::getenv("HC32SIM_NO_POLL_SKIP")) poll_skipping_ = false;
}

// Runs before the members are destroyed, so Unicorn is closed while the memory it maps still
// exists.
Cpu::~Cpu() {
    csh cs = capstone_;
    cs_close(&cs);
    uc_close(uc_);
}

// --- Memory ------------------------------------------------------------

void Cpu::load_image(const ElfImage& image) {
    std::fill(flash_.begin(), flash_.end(), 0xFF);
    for (const Segment& s : image.segments()) {
        if (s.bytes.empty()) continue;
        if (s.load_address < kFlashBase || s.load_address - kFlashBase > kFlashSize ||
            s.bytes.size() > kFlashSize - (s.load_address - kFlashBase))
            throw std::runtime_error(fmt::format("{}: segment of {} bytes at {:#010x} lies outside the flash",
                                                 image.path(), s.bytes.size(), s.load_address));
        std::memcpy(&flash_[s.load_address - kFlashBase], s.bytes.data(), s.bytes.size());
    }
    image_ = std::make_unique<ElfImage>(image);
    flash_changed(kFlashBase, kFlashSize);
}

void Cpu::flash_changed(uint32_t address, uint32_t size) { forget_code(address, size); }

void Cpu::forget_code(uint32_t address, uint32_t size) {
    // Unicorn keeps its own translations, which must go along with the entries in blocks_;
    // otherwise the engine could go on running the old instructions.
    uc_ctl_remove_cache(uc_, uint64_t(address), uint64_t(address) + size);
    for (auto it = blocks_.begin(); it != blocks_.end();) {
        const Block& b = *it->second;
        // Two half-open ranges overlap when each starts before the other ends; the sums are 64-bit
        // so that a range reaching the top of the address space does not wrap. An 8-byte block at
        // 0x100 is hit by a write at 0x106 but not by one at 0x108.
        if (b.address < address + uint64_t(size) && address < b.address + uint64_t(b.size)) {
            // The slot may hold a block of another size at the same address, so it is cleared only
            // when it points at the block being erased. This must happen before the erase, while
            // the block can still be read.
            if (const Block** slot = block_slot(b.address); slot && *slot == &b) *slot = nullptr;
            it = blocks_.erase(it);
        } else
            ++it;
    }
    // The pointer may refer to an erased block, and so may the watcher's path. block() takes null
    // as no known predecessor and skips nothing on the next entry.
    last_block_ = nullptr;
    watch_.active = false;
}

namespace {
template <typename Buf>
auto* region(Buf& flash, Buf& info, Buf& ram, uint32_t address, size_t size) {
    auto in = [&](uint32_t base, size_t len) { return address >= base && address - base <= len && size <= len - (address - base); };
    if (in(kFlashBase, flash.size())) return flash.data() + (address - kFlashBase);
    if (in(kInfoFlashBase, info.size())) return info.data() + (address - kInfoFlashBase);
    if (in(kRamBase, ram.size())) return ram.data() + (address - kRamBase);
    throw std::out_of_range(fmt::format("no memory at {:#010x}+{}", address, size));
}
}  // namespace

void Cpu::read_memory(uint32_t address, void* out, size_t size) const {
    auto& self = const_cast<Cpu&>(*this);
    std::memcpy(out, region(self.flash_, self.info_flash_, self.ram_, address, size), size);
}

void Cpu::write_memory(uint32_t address, const void* data, size_t size) {
    std::memcpy(region(flash_, info_flash_, ram_, address, size), data, size);
    forget_code(address, uint32_t(size));
}

uint32_t Cpu::read_u32(uint32_t address) const {
    uint32_t v;
    read_memory(address, &v, 4);
    return v;
}

void Cpu::clear_ram() {
    std::fill(ram_.begin(), ram_.end(), 0);
    forget_code(kRamBase, kRamSize);
}

// --- Symbols -----------------------------------------------------------

std::optional<Symbol> Cpu::symbol(const std::string& name) const {
    return image_ ? image_->symbol(name) : std::nullopt;
}

uint32_t Cpu::address_of(const std::string& name) const {
    auto s = symbol(name);
    if (!s) throw std::runtime_error(fmt::format("no symbol '{}' in the image", name));
    return s->function ? s->address & ~1u : s->address;
}

std::string Cpu::describe(uint32_t pc) const {
    std::string out = fmt::format("{:#010x}", pc);
    if (!image_) return out;
    const std::string* best = nullptr;
    uint32_t best_addr = 0;
    for (const auto& [name, s] : image_->symbols()) {
        if (!s.function) continue;
        uint32_t a = s.address & ~1u;
        // Of all functions containing pc the one that starts last wins, which picks the inner of
        // two overlapping symbols. A symbol of size 0 matches only its own address.
        if (a <= pc && (pc < a + s.size || (s.size == 0 && a == pc)) && (!best || a > best_addr)) {
            best = &name;
            best_addr = a;
        }
    }
    if (best) out += pc == best_addr ? fmt::format(" {}", *best) : fmt::format(" {}+{:#x}", *best, pc - best_addr);
    return out;
}

// --- Registers ---------------------------------------------------------

uint32_t Cpu::reg(unsigned n) const {
    uint32_t v = 0;
    uc_reg_read(uc_, kUcReg[n & 15], &v);
    return v;
}

void Cpu::set_reg(unsigned n, uint32_t value) { uc_reg_write(uc_, kUcReg[n & 15], &value); }

void Cpu::reset() {
    for (unsigned r = 0; r < 16; ++r) set_reg(r, 0);
    // The first two words of the vector table are the initial SP and the reset handler, whose bit
    // 0 marks Thumb code. RAM and the clock are not touched; clear_ram() is a separate step.
    set_reg(13, read_u32(kFlashBase));
    set_reg(15, read_u32(kFlashBase + 4) & ~1u);
    last_block_ = nullptr;
    taken_target_ = fall_through_ = credit_pc_ = kNoAddress;
    pending_store_.reset();
    parked_at_.reset();
    faulted_ = false;
    stop_requested_ = false;
}

// --- Running -----------------------------------------------------------

void Cpu::request_stop() {
    // Only sets a flag: block() acts on it at the next block entry, so the run ends between
    // blocks. A request made while nothing runs stays pending and stops the next run at its first
    // block, unless reset() clears it.
    stop_requested_ = true;
}

void Cpu::notify_fault() {
    // Stays set until reset(), and run_loop() refuses to start meanwhile. The engine is stopped
    // only while it runs, as run_loop() also raises faults after uc_emu_start has returned.
    faulted_ = true;
    stop_ = CpuStop::Fault;
    if (running_) uc_emu_stop(uc_);
}

void Cpu::stop(CpuStop why) {
    stop_ = why;
    uc_emu_stop(uc_);
}

void Cpu::fault(const std::string& what) {
    diagnostics_.fault(what);
    notify_fault();
}

CpuStop Cpu::run(const RunLimits& limits) { return run_loop(limits); }

CpuStop Cpu::run_loop(const RunLimits& limits) {
    if (faulted_) return CpuStop::Fault;
    until_ = limits.until;
    uint64_t now = clock_.cycles();
    // Saturates instead of wrapping, so a huge budget becomes UINT64_MAX, which
    // iterations_within_limits() reads as no limit.
    cycle_limit_ = limits.cycle_budget > UINT64_MAX - now ? UINT64_MAX : now + limits.cycle_budget;
    for (;;) {
        stop_.reset();
        running_ = true;
        watch_.active = false;  // the host may have changed anything meanwhile
        uc_err e = uc_emu_start(uc_, reg(15) | 1, limits.stop_address == kNoAddress ? kUntilNone : limits.stop_address,
                                0, 0);
        running_ = false;
        // Must come before the error checks: a deferred store to flash makes uc_emu_start return
        // an error, although it is an expected stop. Once the store is applied the loop resumes
        // behind it, with the limits unchanged.
        if (pending_store_ && !faulted_) {
            apply_flash_store();
            if (faulted_) return CpuStop::Fault;
            continue;
        }
        // The fault was already reported where it arose, so the error code Unicorn returns for it
        // must not be reported a second time below.
        if (faulted_) return CpuStop::Fault;
        if (e == UC_ERR_INSN_INVALID) {
            fault("undefined instruction");
            return CpuStop::Fault;
        }
        if (e != UC_ERR_OK) {
            fault(fmt::format("the core stopped: {}", uc_strerror(e)));
            return CpuStop::Fault;
        }
        if (stop_) return *stop_;
        uint32_t pc = reg(15);
        if (limits.stop_address != kNoAddress && pc == (limits.stop_address & ~1u)) return CpuStop::StopAddress;
        // Unicorn returns by itself after WFI and WFE; with no interrupts
        // in this system nothing would ever wake the core.
        uint16_t before = 0;
        if (pc >= 2) {
            try { read_memory(pc - 2, &before, 2); } catch (const std::out_of_range&) {}
        }
        fault(before == kWfiOpcode || before == kWfeOpcode
                  ? std::string(before == kWfiOpcode ? "WFI" : "WFE") + " with no interrupt to wake the core"
                  : std::string("the core stopped for no known reason"));
        return CpuStop::Fault;
    }
}

Cpu::CallResult Cpu::call(uint32_t function_address, std::span<const uint32_t> args, uint64_t cycle_budget) {
    if (args.size() > 4) throw std::invalid_argument("call: at most four arguments (R0-R3)");
    // Saves the processor registers and, below, the block bookkeeping, so that the firmware's own
    // position is back in place after the call. Memory, peripherals and the clock keep what the
    // function did to them.
    uc_context* saved = nullptr;
    check(uc_context_alloc(uc_, &saved), "context");
    uc_context_save(uc_, saved);
    const Block* saved_block = last_block_;
    uint32_t saved_taken = taken_target_, saved_fall = fall_through_, saved_credit_pc = credit_pc_, saved_credit = credit_;

    for (size_t i = 0; i < args.size(); ++i) set_reg(unsigned(i), args[i]);
    uint32_t sp = reg(13);
    // Uses the firmware's stack if SP lies in RAM, otherwise the initial SP from the vector table.
    // The end of RAM itself is accepted, as a push lowers SP before it writes. The procedure call
    // standard wants SP to be a multiple of 8 at a call.
    if (sp < kRamBase + 16 || sp > kRamBase + kRamSize) sp = read_u32(kFlashBase);
    set_reg(13, sp & ~7u);
    set_reg(14, kTrampoline | 1);
    set_reg(15, function_address & ~1u);
    last_block_ = nullptr;
    taken_target_ = fall_through_ = credit_pc_ = kNoAddress;

    uint64_t start = clock_.cycles();
    CpuStop s = run_loop({kNever, cycle_budget, kNoAddress});
    // R0 has to be read before the context is restored; it is the function's return value only if
    // the stop reason is Returned.
    CallResult result{s, reg(0), clock_.cycles() - start};

    uc_context_restore(uc_, saved);
    uc_context_free(saved);
    last_block_ = saved_block;
    taken_target_ = saved_taken;
    fall_through_ = saved_fall;
    credit_pc_ = saved_credit_pc;
    credit_ = saved_credit;
    return result;
}

Cpu::CallResult Cpu::call(const std::string& function, std::span<const uint32_t> args, uint64_t cycle_budget) {
    return call(address_of(function), args, cycle_budget);
}

CpuStop Cpu::run_from(uint32_t pc, std::span<const RegValue> regs, uint32_t stop_address, uint64_t cycle_budget) {
    for (const RegValue& r : regs) set_reg(r.reg, r.value);
    set_reg(15, pc & ~1u);
    last_block_ = nullptr;
    taken_target_ = fall_through_ = credit_pc_ = kNoAddress;
    return run_loop({kNever, cycle_budget, stop_address});
}

// --- Hooks -------------------------------------------------------------

const Cpu::Block** Cpu::block_slot(uint32_t address) {
    // The unsigned difference is huge for an address below the base, so one comparison checks both
    // ends. There is one slot per halfword, with RAM following flash: RAM offset 0x10 uses slot
    // (kFlashSize + 0x10) / 2.
    if (address - kFlashBase < kFlashSize) return &block_table_[(address - kFlashBase) / 2];
    if (address - kRamBase < kRamSize) return &block_table_[(kFlashSize + address - kRamBase) / 2];
    return nullptr;
}

const Cpu::Block& Cpu::block_info(uint32_t address, uint32_t size) {
    const Block** slot = block_slot(address);
    // The size must match too, because blocks of different length can start at one address; each
    // length has its own entry in blocks_, and the slot remembers the one used last.
    if (slot && *slot && (*slot)->size == size) return **slot;
    uint64_t key = (uint64_t(size) << 32) | address;
    auto it = blocks_.find(key);
    const Block& b = it != blocks_.end() ? *it->second : translate(address, size);
    if (slot) *slot = &b;
    return b;
}

const Cpu::Block& Cpu::translate(uint32_t address, uint32_t size) {
    uint64_t key = (uint64_t(size) << 32) | address;
    auto b = std::make_unique<Block>();
    b->address = address;
    b->size = size;
    std::vector<uint8_t> code(size);
    // Code that cannot be read gets an estimate of one cycle per halfword, at least 1, so that
    // time still advances. Its Block has no instructions, and the defaults keep it out of loop
    // skipping.
    if (size == 0 || uc_mem_read(uc_, address, code.data(), size) != UC_ERR_OK) {
        b->cycles = std::max<uint32_t>(1, size / 2);
        return *blocks_.emplace(key, std::move(b)).first->second;
    }
    csh cs = capstone_;
    cs_insn* insn = nullptr;
    size_t count = cs_disasm(cs, code.data(), size, address, 0, &insn);
    uint32_t decoded = 0;
    for (size_t i = 0; i < count; ++i) {
        const cs_insn& in = insn[i];
        const cs_arm& a = in.detail->arm;
        InsnInfo info{uint32_t(in.address), uint8_t(in.size), 0, is_store(in.id), 0, -1, -1, 0, insn_cycles(in)};
        if (unsigned w = load_width(in.id)) {
            info.width = uint8_t(w);
            for (int k = 0; k < a.op_count; ++k)
                if (a.operands[k].type == ARM_OP_MEM) {
                    info.base = int8_t(reg_index(a.operands[k].mem.base));
                    info.index = int8_t(reg_index(a.operands[k].mem.index));
                    info.disp = a.operands[k].mem.disp;
                }
        } else if (in.id == ARM_INS_PUSH || in.id == ARM_INS_POP) {
            info.width = 4;
            info.base = 13;
            info.count = a.op_count;
        } else if (in.id == ARM_INS_LDM || in.id == ARM_INS_STM) {
            info.width = 4;
            info.base = int8_t(a.op_count > 0 ? reg_index(a.operands[0].reg) : -1);
            info.count = uint8_t(a.op_count > 0 ? a.op_count - 1 : 0);
        }
        b->cycles += info.cycles;
        decoded += in.size;
        b->insns.push_back(info);
    }
    if (decoded < size) b->cycles += (size - decoded + 1) / 2;  // undecodable tail: the core will fault there
    if (count > 0) {
        const cs_insn& last = insn[count - 1];
        const cs_arm& a = last.detail->arm;
        if (last.id == ARM_INS_B && a.op_count == 1 && a.operands[0].type == ARM_OP_IMM) {
            uint32_t target = uint32_t(a.operands[0].imm);
            // An unconditional branch leaves taken_target unset: its second cycle is already in
            // insn_cycles(), and block() would charge it twice.
            if (a.cc != ARM_CC_AL && a.cc != ARM_CC_INVALID) b->taken_target = target;
            else if (count == 1 && target == address) b->parks = true;
        }
        b->poll = analyse_poll(insn, count, address);
        b->counter = analyse_counter(insn, count, address + size);
        b->regs_used = decoded == size ? regs_used(cs, insn, count) : 0xFFFF;
        b->plain = decoded == size && std::none_of(insn, insn + count, [](const cs_insn& in) { return is_system(in.id); });
    }
    cs_free(insn, count);
    return *blocks_.emplace(key, std::move(b)).first->second;
}

void Cpu::block(uint32_t address, uint32_t size) {
    const Block& b = block_info(address, size);
    if (faulted_) { stop(CpuStop::Fault); return; }
    if (stop_requested_) {
        stop_requested_ = false;
        stop(CpuStop::StopRequested);
        return;
    }
    // True if the previous block's conditional branch was taken. When the branch target is also
    // the next address the two cases look alike, and no extra cycle is charged.
    bool taken = address == taken_target_ && address != fall_through_;
    // A recording bus must see every access the firmware makes.
    if (poll_skipping_ && last_block_ && !bus_.recording()) {
        // A parking branch is unconditional, so taken is false for it and it is recognised by
        // parks alone.
        bool self_loop = last_block_ == &b && (b.parks || (taken && b.poll && b.poll->head == address));
        const Block& body = *last_block_;
        // Here the head of a counter loop is entered from its poll block; a whole iteration has
        // just been completed, which is the state try_skip() starts from.
        bool counter_loop = taken && b.counter && body.address == b.counter->body && body.poll &&
                            body.poll->head == address;
        if (self_loop) try_skip(b, nullptr);
        else if (counter_loop) try_skip(b, &body);
        else if (taken && b.counter) watch_loop(b);
    }
    // A block stopped here has not run and is not charged.
    if (clock_.scheduler().now() >= until_) { stop(CpuStop::TimeReached); return; }
    if (clock_.cycles() >= cycle_limit_) { stop(CpuStop::BudgetExhausted); return; }

    // The branch's extra cycle is charged on arrival: ldr, cmp, bne costs 2 + 1 + 1 = 4 and the
    // jump back adds 1, so a turn of that loop takes 5.
    uint64_t cost = b.cycles + (taken ? 1 : 0);
    if (address == credit_pc_) {
        // After a flash store the rest of the block was already paid for at its entry. If 3 cycles
        // of it remained and the block entered there costs 3, nothing more is charged; the test
        // keeps the unsigned difference from wrapping.
        cost = cost > credit_ ? cost - credit_ : 0;
        credit_pc_ = kNoAddress;
    }
    last_block_ = &b;
    taken_target_ = b.taken_target;
    fall_through_ = address + size;
    if (b.parks) parked_at_ = address; else parked_at_.reset();
    if (watch_.active) {
        if (!b.plain || watch_.path.size() >= kMaxWatchedBlocks) {
            watch_.active = false;
        } else {
            watch_.path.push_back(&b);
            watch_.cycles += cost;
            // After the iteration this is the cost of its last block, from which watch_loop()
            // derives when that block starts.
            watch_.last_charge = cost;
        }
    }
    // Time moves before the block's instructions run, so its peripheral accesses see the clock at
    // the end of the block. The bookkeeping above is complete before anything that advancing the
    // clock sets off.
    clock_.advance(cost);
}

// Handles loops that analyse_poll() cannot describe: one real iteration is recorded, and if it
// changed nothing but the counter, the following ones are replaced by moving the clock. A new
// recording starts in either case, so the next iteration runs for real.
void Cpu::watch_loop(const Block& head) {
    Watch& w = watch_;
    if (w.active && w.head == &head && !w.path.empty()) {
        // Back at the head: did the iteration change nothing but the counter?
        const CounterHead& h = *head.counter;
        // A skip inside the iteration would be missing from its cycles.
        bool alike = w.reads == 1 && !w.wrote && w.skipped == skipped_cycles_;
        // If another block used the counter register, a later iteration could compute something
        // else from its lower value, even though this one changed nothing.
        for (const Block* b : w.path)
            if (b != &head && (b->regs_used & (1u << h.reg))) alike = false;
        // R15 is left out, as both snapshots are taken at the same head. With a mask of 0xFF a
        // counter going from 0 to 255 matches, since (0 - 1) & 0xFF = 255.
        for (unsigned r = 0; alike && r < 15; ++r) {
            uint32_t now = reg(r);
            alike = now == (int(r) == h.reg ? (w.regs[r] - 1) & h.mask : w.regs[r]);
        }
        alike = alike && std::memcmp(ram_.data(), w.ram.data(), kRamSize) == 0;
        uint32_t offset = 0;
        Peripheral* p = alike ? bus_.find(w.read_address, &offset) : nullptr;
        if (p) {
            PollHint hint = p->poll_hint(offset);
            uint32_t mask = w.read_width >= 4 ? 0xFFFFFFFFu : (1u << (8 * w.read_width)) - 1;
            // The peripheral has to promise a steady value, and the value now must still be the
            // one the iteration read; if it has changed, the next iteration could take another
            // path.
            if (hint.kind == PollHint::Kind::Stable && (p->peek(offset) & mask) == w.read_value) {
                SimTime read_limit = std::min(clock_.scheduler().next_event_time(), hint.stable_until);
                uint64_t c = w.cycles;
                uint32_t counter = reg(unsigned(h.reg));
                // c - last_charge is the offset of the iteration's last block. With blocks of 2, 4
                // and 5 cycles c is 11 and the last block starts 6 cycles in.
                uint64_t k = std::min(iterations_within_limits(c, c - w.last_charge, read_limit),
                                      h.iterations_before_exit(counter));
                if (k > 0) {
                    set_reg(unsigned(h.reg), uint32_t(counter - k) & h.mask);
                    skipped_cycles_ += k * c;
                    clock_.advance(k * c);
                }
            }
        }
    }
    // Watch the iteration that starts now.
    w.active = true;
    w.head = &head;
    // The snapshots are taken after a possible skip, so they hold the reduced counter and the new
    // skipped_cycles_ total.
    for (unsigned r = 0; r < 15; ++r) w.regs[r] = reg(r);
    w.ram.assign(ram_.begin(), ram_.end());
    w.path.clear();
    w.cycles = w.last_charge = 0;
    w.reads = 0;
    w.wrote = false;
    w.skipped = skipped_cycles_;
}

uint64_t Cpu::iterations_within_limits(uint64_t c, uint64_t first, SimTime read_limit) const {
    // Iteration j (from 1) starts at cycle now + (j-1)c, enters its last
    // block `first` cycles later and reads no later than now + jc.
    auto whole = [&](std::optional<uint64_t> n) { return n ? *n / c : 0; };
    // Largest k with the reads of iterations 1..k before read_limit.
    auto reads = clock_.cycles_before(read_limit);
    if (!reads) return 0;
    // A read is placed at the end of its iteration, so a limit 20 cycles away allows 20 / 7 = 2
    // iterations of 7 cycles.
    uint64_t k_max = whole(reads);
    // Iterations whose last block starts within `span` cycles from now.
    auto entered_within = [&](uint64_t span) { return span < first ? 0 : (span - first) / c + 1; };
    // With first = 2, c = 7 and 20 cycles to go, last blocks start at 2, 9 and 16, giving (20 - 2)
    // / 7 + 1 = 3. An iteration may run past the limit once its last block is entered, as block()
    // tests the limits only on entry.
    if (until_ != kNever) {
        auto starts = clock_.cycles_before(until_);
        if (!starts) return 0;
        k_max = std::min(k_max, entered_within(*starts));
    }
    if (cycle_limit_ != UINT64_MAX) {
        uint64_t now = clock_.cycles();
        if (now >= cycle_limit_) return 0;
        // block() stops once cycles() reaches the limit, so the last permitted entry is one cycle
        // before it.
        k_max = std::min(k_max, entered_within(cycle_limit_ - 1 - now));
    }
    k_max = std::min(k_max, kMaxSkipCycles / c);
    return k_max;
}

void Cpu::try_skip(const Block& head, const Block* body) {
    // Iteration j (from 1) of the loop would start at cycle now + (j-1)c,
    // enter its last block `first` cycles later and read the register at
    // now + jc. Skipping k iterations is exact when all of them would enter
    // their blocks before the run's limits and read before anything else can
    // happen (the next event, the end of the register's promise), and for a
    // counter loop when none of them would leave at the counter.
    const Block& last = body ? *body : head;
    const std::optional<PollLoop>& poll = last.poll;
    // Cycles from the head's entry to the poll block's entry. With subs and a beq that falls
    // through it is 2; with a taken bne it is 3.
    uint64_t first = body ? head.cycles + (head.counter->branches_to_body ? 1 : 0) : 0;
    // Adds the extra cycle of the taken branch back; a parking branch is unconditional and already
    // priced in full.
    uint64_t c = first + last.cycles + (last.parks ? 0 : 1);
    const Scheduler& sched = clock_.scheduler();
    SimTime read_limit = sched.next_event_time();

    std::optional<PollHint> hint;
    uint32_t offset = 0;
    Peripheral* p = nullptr;
    uint32_t regs[16] = {};
    if (poll) {
        const PollLoop& loop = *poll;
        uint32_t address = reg(unsigned(loop.base)) + uint32_t(loop.disp);
        p = bus_.find(address, &offset);
        if (!p) return;
        hint = p->poll_hint(offset);
        if (hint->kind == PollHint::Kind::None) return;
        if (hint->kind == PollHint::Kind::Stable) read_limit = std::min(read_limit, hint->stable_until);
        for (int r : loop.inputs) regs[r] = reg(unsigned(r));
    }
    uint32_t counter = 0;
    if (body) {
        const CounterHead& h = *head.counter;
        // A body that reads the counter could behave differently in each iteration, and one that
        // writes it would upset the count.
        bool counter_is_shared = std::find(poll->inputs.begin(), poll->inputs.end(), h.reg) != poll->inputs.end() ||
                                 (poll->written & (1u << h.reg));
        if (counter_is_shared) return;
        counter = reg(unsigned(h.reg));
    }

    uint64_t k_max = iterations_within_limits(c, first, read_limit);
    if (k_max == 0) return;
    // The iteration that reaches the exit value is not skipped, so the engine takes the exit
    // itself.
    if (body) k_max = std::min(k_max, head.counter->iterations_before_exit(counter));

    uint64_t k = k_max;
    if (poll) {
        const PollLoop& loop = *poll;
        uint32_t mask = loop.width >= 4 ? 0xFFFFFFFFu : (1u << (8 * loop.width)) - 1;
        uint32_t now_value = p->peek(offset) & mask;
        if (hint->kind == PollHint::Kind::Stable) {
            if (!loop.continues(now_value, regs)) return;
        } else {  // DownCounter: find the iteration that leaves the loop
            auto value_after = [&](uint64_t n) { return counter_after(now_value, hint->reload, n); };
            // Iteration j sees the counter j * c cycles from now. With now_value 100, reload 999
            // and c = 7, iteration 14 reads 2 and iteration 15, past the wrap, reads 995.
            auto goes_on = [&](uint64_t j) { return loop.continues(value_after(j * c) & mask, regs); };
            uint64_t scan = std::min(k_max, kMaxCounterScan);
            uint64_t j = 1;
            if (loop.threshold) {
                // Between two wraps the values fall, so goes_on changes at
                // most once there: bisect each such stretch.
                while (j <= scan) {
                    // The last iteration before the counter wraps: from 93 in steps of 7 there are
                    // 93 / 7 = 13 more, so a stretch beginning at j = 1 ends at 14.
                    uint64_t stretch_end = std::min(scan, j + value_after(j * c) / c);
                    if (!goes_on(j)) break;
                    if (goes_on(stretch_end)) {
                        j = stretch_end + 1;
                        continue;
                    }
                    uint64_t lo = j, hi = stretch_end;  // goes_on(lo), !goes_on(hi)
                    while (hi - lo > 1) {
                        uint64_t mid = lo + (hi - lo) / 2;
                        (goes_on(mid) ? lo : hi) = mid;
                    }
                    j = hi;
                    break;
                }
            } else {
                for (; j <= scan; ++j)
                    if (!goes_on(j)) break;
            }
            k = j - 1;  // the leaving iteration j runs for real
        }
    }
    if (k == 0) return;
    if (poll) {
        // Leave the registers as the last skipped iteration would: code after
        // a counter exit may read them.
        const PollLoop& loop = *poll;
        uint32_t mask = loop.width >= 4 ? 0xFFFFFFFFu : (1u << (8 * loop.width)) - 1;
        uint32_t loaded = p->peek(offset) & mask;
        // The last skipped poll happens k * c cycles from now, so the registers are worked out
        // from the value the counter has at that time.
        if (hint->kind == PollHint::Kind::DownCounter) loaded = counter_after(loaded, hint->reload, k * c) & mask;
        loop.run(loaded, regs);
        for (int r = 0; r < 13; ++r)
            if (loop.written & (1u << r)) set_reg(unsigned(r), regs[r]);
    }
    if (body) {
        const CounterHead& h = *head.counter;
        // One decrement per skipped iteration, wrapped to the counter's width: 5 becomes 2 after 3
        // skipped iterations.
        set_reg(unsigned(h.reg), uint32_t(counter - k) & h.mask);
    }
    // This total also tells watch_loop() that an iteration contained a skip, in which case its
    // recorded cycles would be too few.
    skipped_cycles_ += k * c;
    clock_.advance(k * c);
}

void Cpu::interrupt(uint32_t intno) {
    uint32_t pc = reg(15);
    if (intno == 7) {  // BKPT
        // call() puts the trampoline's address in LR, so a breakpoint at its first halfword means
        // the called function has returned.
        if ((pc & ~1u) == kTrampoline) {
            stop(CpuStop::Returned);
        } else {
            breakpoint_pc_ = pc;
            stop(CpuStop::Breakpoint);
        }
        return;
    }
    exact_pc_ = pc;
    fault(fmt::format("unexpected exception: {}", exception_name(intno)));
    exact_pc_.reset();
}

bool Cpu::invalid_access(bool fetch, bool write, bool prot, uint32_t address, unsigned size, uint32_t value) {
    bool in_flash = address >= kFlashBase && address - kFlashBase < kFlashSize;
    if (write && prot && in_flash && flash_store_ && last_block_ && !pending_store_) {
        Access a{address, size, true};
        uint32_t pc = locate(a);
        const InsnInfo* store = nullptr;
        uint32_t after = 0;
        for (const InsnInfo& in : last_block_->insns) {
            // Adds up the cycles of the instructions behind the store, which were charged with the
            // whole block. They become the credit for resuming there: with a 2-cycle and a 1-cycle
            // instruction following, after is 3.
            if (store) after += in.cycles;
            if (in.address == pc) store = &in;
        }
        // PUSH and STM are left to the fault below, because a PendingFlashStore describes a single
        // value.
        if (store && store->count == 0) {
            uint32_t mask = size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
            pending_store_ = PendingFlashStore{address, size, value & mask, pc, pc + store->size, after};
            return false;  // the core stops here; run_loop applies the store and resumes
        }
    }
    access_ = Access{address, size, write};
    if (fetch)
        fault(fmt::format("instruction fetch from {} address {:#010x}", prot ? "non-executable" : "unmapped", address));
    else if (write && prot && in_flash)
        fault(fmt::format("store to flash at {:#010x}", address));
    else if (write && prot)
        fault(fmt::format("store to read-only memory at {:#010x}", address));
    else if (write)
        fault(fmt::format("unmapped {}-bit write of {:#x} at {:#010x}", 8 * size, value, address));
    else
        fault(fmt::format("unmapped {}-bit read at {:#010x}", 8 * size, address));
    access_.reset();
    return false;
}

void Cpu::apply_flash_store() {
    // Copied and cleared first, so that run_loop() does not find the same store pending again
    // after the next stop.
    PendingFlashStore s = *pending_store_;
    pending_store_.reset();
    set_reg(15, s.next_pc);
    credit_pc_ = s.next_pc;
    credit_ = s.credit;
    // Execution resumes in the middle of a block, so the previous block says nothing about a loop
    // or a taken branch.
    last_block_ = nullptr;
    taken_target_ = fall_through_ = kNoAddress;
    // The PC register already points behind the store; this makes current_pc() give the store
    // itself while flash_store_ runs.
    exact_pc_ = s.pc;
    flash_store_(s.address, s.width, s.value);
    exact_pc_.reset();
}

uint32_t Cpu::locate(const Access& a) const {
    if (!last_block_) return reg(15);
    uint32_t r[16];
    for (unsigned i = 0; i < 16; ++i) r[i] = reg(i);
    // Returns the first instruction in block order whose address, recomputed from the present
    // registers, fits the access; single accesses must also agree in width and direction.
    for (const InsnInfo& in : last_block_->insns) {
        if (!in.width || in.base < 0) continue;
        if (in.count) {
            // Write-back may or may not have changed the base yet, so the range reaches count
            // words to both sides. For three registers and a base of 0x20001000 it runs from
            // 0x20000FF4 up to 0x2000100C.
            uint32_t lo = r[in.base] - 4u * in.count, hi = r[in.base] + 4u * in.count;
            if (a.address >= lo && a.address < hi) return in.address;
            continue;
        }
        if (in.store != a.write || in.width != a.width) continue;
        // PC-relative loads use the instruction's address plus 4, rounded down to a word: at 0x102
        // that is 0x106 & ~3 = 0x104.
        uint32_t base = in.base == 15 ? ((in.address + 4) & ~3u) : r[in.base];
        uint32_t ea = base + (in.index >= 0 ? r[in.index] : 0) + uint32_t(in.disp);
        if (ea == a.address) return in.address;
    }
    return last_block_->address;
}

uint32_t Cpu::current_pc() const {
    // Ordered from exact to vague: a pinned address, then the instruction found from the access in
    // progress, then a waiting flash store, and last the current block's start or the PC register.
    if (exact_pc_) return *exact_pc_;
    if (access_) return locate(*access_);
    if (pending_store_) return pending_store_->pc;
    if (last_block_) return last_block_->address;
    return reg(15);
}

}  // namespace hc32sim
