// The shapes of polling loops the skipper can pass ahead exactly, recognised
// from the decoded instructions of one block. Pure: no core, no bus, so it
// can be driven from decoded instruction sequences alone.
#pragma once

#include <capstone/capstone.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace hc32sim::core {

bool condition_holds(arm_cc cc, bool n, bool z, bool c, bool v);

// One step of a pure polling loop's body, interpreted by PollLoop::run.
struct PollOp {
    enum Kind : uint8_t { Load, And, Lsl, Lsr, Mov, Cmp, Cmn, Tst, Uxtb, Uxth } kind;
    int8_t rd = -1, rn = -1, rm = -1;  // rm -1: immediate operand
    uint32_t imm = 0;
    bool sets_flags = false;
};

// A pure polling loop: one peripheral load, flag-setting register work on
// the loaded value, and a conditional branch back to the loop head (the
// block start, or a counter block just before it: see CounterHead).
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
    bool run(uint32_t loaded, uint32_t (&r)[16]) const;
};

// The head of a two-block polling loop: a down-counter that bounds the
// polls, "subs rc, #1 [; uxtb/uxth rc, rc] [; cmp rc, #imm]; beq/bne",
// going on into the poll block `body` while the counter differs from imm.
struct CounterHead {
    int reg;
    uint32_t mask;  // the counter's width
    uint32_t imm;
    uint32_t body;          // address of the poll block
    bool branches_to_body;  // the head's branch is taken to go on (else it falls through)

    // Iterations that go on from counter value `v` before one leaves at the head.
    uint64_t iterations_before_exit(uint32_t v) const {
        if (imm > mask) return UINT64_MAX;
        uint64_t to_exit = (v - imm) & mask;  // iteration to_exit leaves
        return (to_exit == 0 ? uint64_t(mask) + 1 : to_exit) - 1;
    }
};

// A pure polling loop in the block's instructions, branching back to the
// block itself or to a block before it, or nothing.
std::optional<PollLoop> analyse_poll(std::span<const cs_insn> block);

// The counter head of a two-block polling loop, or nothing.
std::optional<CounterHead> analyse_counter(std::span<const cs_insn> block);

// --- Inline: the skipper runs loop iterations in its scans ----------------

inline bool condition_holds(arm_cc cc, bool n, bool z, bool c, bool v) {
    switch (cc) {
        case ARM_CC_EQ:
            return z;
        case ARM_CC_NE:
            return !z;
        case ARM_CC_HS:
            return c;
        case ARM_CC_LO:
            return !c;
        case ARM_CC_MI:
            return n;
        case ARM_CC_PL:
            return !n;
        case ARM_CC_VS:
            return v;
        case ARM_CC_VC:
            return !v;
        case ARM_CC_HI:
            return c && !z;
        case ARM_CC_LS:
            return !c || z;
        case ARM_CC_GE:
            return n == v;
        case ARM_CC_LT:
            return n != v;
        case ARM_CC_GT:
            return !z && n == v;
        case ARM_CC_LE:
            return z || n != v;
        default:
            return true;
    }
}

inline bool PollLoop::run(uint32_t loaded, uint32_t (&r)[16]) const {
    bool n = false, z = false, c = false, v = false;
    auto nz = [&](uint32_t x) {
        n = x >> 31;
        z = x == 0;
    };
    for (const PollOp& op : ops) {
        uint32_t b = op.rm >= 0 ? r[op.rm] : op.imm;
        switch (op.kind) {
            case PollOp::Load:
                r[op.rd] = loaded;
                break;
            case PollOp::And:
                r[op.rd] = r[op.rn] & b;
                if (op.sets_flags) nz(r[op.rd]);
                break;
            case PollOp::Lsl: {
                uint32_t x = r[op.rn];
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
            case PollOp::Mov:
                r[op.rd] = b;
                if (op.sets_flags) nz(b);
                break;
            case PollOp::Uxtb:
                r[op.rd] = r[op.rn] & 0xFF;
                break;
            case PollOp::Uxth:
                r[op.rd] = r[op.rn] & 0xFFFF;
                break;
            case PollOp::Cmp: {
                uint32_t a = r[op.rn], res = a - b;
                nz(res);
                c = a >= b;
                v = ((a ^ b) & (a ^ res)) >> 31;
                break;
            }
            case PollOp::Cmn: {
                uint32_t a = r[op.rn], res = a + b;
                nz(res);
                c = res < a;
                v = (~(a ^ b) & (a ^ res)) >> 31;
                break;
            }
            case PollOp::Tst:
                nz(r[op.rn] & b);
                break;
        }
    }
    return condition_holds(cc, n, z, c, v);
}

}  // namespace hc32sim::core
