// Which data of a recorded loop iteration changes from one iteration to the
// next, and the replay program that follows it (core/loop_replay.hpp).
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include <fmt/core.h>

#include "core/decoder.hpp"
#include "core/loop_replay.hpp"
#include "core/poll_analysis.hpp"

namespace hc32sim::core {

namespace {

// One bit per flag, in the same layout as RegSnapshot::flags, so snapshots can be XORed straight
// into a mask of changing flags.
constexpr uint8_t kN = 8, kZ = 4, kC = 2, kV = 1;
constexpr int kRounds = 4;  // widenings of the changing data before giving up

// The flags a condition depends on. GE compares N with V, so it gives 8 | 1 = 9; a condition that
// tests nothing gives 0.
uint8_t flags_of_condition(arm_cc cc) {
    switch (cc) {
        case ARM_CC_EQ:
        case ARM_CC_NE:
            return kZ;
        case ARM_CC_HS:
        case ARM_CC_LO:
            return kC;
        case ARM_CC_MI:
        case ARM_CC_PL:
            return kN;
        case ARM_CC_VS:
        case ARM_CC_VC:
            return kV;
        case ARM_CC_HI:
        case ARM_CC_LS:
            return kC | kZ;
        case ARM_CC_GE:
        case ARM_CC_LT:
            return kN | kV;
        case ARM_CC_GT:
        case ARM_CC_LE:
            return kN | kZ | kV;
        default:
            return 0;
    }
}

// Flags an instruction that sets flags writes.
uint8_t flags_written(unsigned id, const cs_arm& a) {
    if (!a.update_flags) return 0;
    switch (id) {
        case ARM_INS_ADD:
        case ARM_INS_ADC:
        case ARM_INS_SUB:
        case ARM_INS_SBC:
        case ARM_INS_RSB:
        case ARM_INS_CMP:
        case ARM_INS_CMN:
            return kN | kZ | kC | kV;
        case ARM_INS_LSL:
        case ARM_INS_LSR:
        case ARM_INS_ASR:
        case ARM_INS_ROR:
            return kN | kZ | kC;
        default:
            return kN | kZ;  // at least; more left marked is only more careful
    }
}

// True when the amount comes from a register, the last operand. Such a shift can have an amount of
// 0 at run time, which leaves C alone, so it needs separate treatment in instruction().
bool shift_by_register(unsigned id, const cs_arm& a) {
    const bool shift = id == ARM_INS_LSL || id == ARM_INS_LSR || id == ARM_INS_ASR || id == ARM_INS_ROR;
    return shift && a.op_count > 0 && a.operands[a.op_count - 1].type == ARM_OP_REG;
}

// The operations replay_alu can compute. One missing here, such as ADC, is still accepted on
// steady data, where its result just becomes unknown, but ends the analysis when it works on
// changing data.
std::optional<ReplayOp::AluOp> alu_of(unsigned id) {
    switch (id) {
        case ARM_INS_MOV:
            return ReplayOp::Mov;
        case ARM_INS_ADD:
            return ReplayOp::Add;
        case ARM_INS_SUB:
            return ReplayOp::Sub;
        case ARM_INS_CMP:
            return ReplayOp::Cmp;
        case ARM_INS_CMN:
            return ReplayOp::Cmn;
        case ARM_INS_AND:
            return ReplayOp::And;
        case ARM_INS_ORR:
            return ReplayOp::Orr;
        case ARM_INS_EOR:
            return ReplayOp::Eor;
        case ARM_INS_LSL:
            return ReplayOp::Lsl;
        case ARM_INS_LSR:
            return ReplayOp::Lsr;
        case ARM_INS_UXTB:
            return ReplayOp::Uxtb;
        case ARM_INS_UXTH:
            return ReplayOp::Uxth;
        case ARM_INS_SXTB:
            return ReplayOp::Sxtb;
        case ARM_INS_SXTH:
            return ReplayOp::Sxth;
        default:
            return std::nullopt;
    }
}

// Widens a loaded value as the load instruction does: 0x80 with width 1 gives 0x80, or 0xFFFFFF80
// when signed. Width 4 must leave early, because shifting a 32-bit value by 32 is undefined.
uint32_t extend(uint32_t v, unsigned width, bool sign) {
    if (width >= 4) return v;
    uint32_t mask = (1u << (8 * width)) - 1;
    v &= mask;
    if (sign && (v >> (8 * width - 1))) v |= ~mask;
    return v;
}

// The whole access must fit. Comparing the offset with kRamSize - width avoids an overflow near
// the top of the address space; for a word the last offset accepted is kRamSize - 4.
bool in_ram(uint32_t address, unsigned width) { return address >= kRamBase && address - kRamBase <= kRamSize - width; }

// One pass over the iteration, with the data that changes at the head given.
using Decoded = std::unordered_map<const Block*, DecodedBlock>;

// One pass over the iteration, with the data that changes at the head given.
// It also finds what the iteration reads before it writes it (its inputs):
// the rest of the state at the head does not matter to it.
class Pass {
public:
    // Copies the marks and the starting RAM, so a pass can be repeated with wider marks from the
    // same start. The trace, translator and decoded blocks are held by reference and must outlive
    // the pass.
    Pass(const LoopTrace& t, const Translator& tr, const Decoded& decoded, std::span<const uint8_t> flash,
         uint16_t regs, uint8_t flags, const std::vector<uint8_t>& ram)
        : treg_(regs),
          tflags_(flags),
          tram_(ram),
          live_ram_(kRamSize),
          t_(t),
          tr_(tr),
          decoded_(decoded),
          flash_(flash),
          ram_now_(t.start_ram),
          written_ram_(kRamSize) {}

    // The program's ops, or why there is none.
    std::optional<std::string> run();

    std::vector<ReplayOp> ops;
    // The marks of changing data, one bit per register or flag and one byte per RAM byte. They
    // hold the state at the head before run() and the state at the end of the iteration after it,
    // which analyse_loop compares.
    uint16_t treg_;
    uint8_t tflags_;
    std::vector<uint8_t> tram_;
    // The iteration's inputs: read before written.
    uint16_t live_regs_ = 0;
    uint8_t live_flags_ = 0;
    std::vector<uint8_t> live_ram_;

private:
    std::optional<std::string> instruction(size_t run, const cs_insn& in, const InsnInfo& info,
                                           std::span<const LoopTrace::Access> acc);
    // One changing byte is enough to mark the whole access. Addresses outside RAM count as steady
    // here.
    bool tainted_bytes(uint32_t address, unsigned width) const {
        if (!in_ram(address, width)) return false;
        for (unsigned k = 0; k < width; ++k)
            if (tram_[address - kRamBase + k]) return true;
        return false;
    }
    // The value is zero-extended; load() applies the sign afterwards. RAM is read from ram_now_,
    // so stores made earlier in the iteration are seen.
    uint32_t memory_value(uint32_t address, unsigned width) const {
        uint32_t v = 0;
        if (in_ram(address, width)) std::memcpy(&v, &ram_now_[address - kRamBase], width);
        else if (address >= kFlashBase && address - kFlashBase <= flash_.size() - width)
            std::memcpy(&v, &flash_[address - kFlashBase], width);
        return v;
    }
    // Known values and changing marks are kept apart: a register can be steady with a value nobody
    // followed, and then its bit in kmask_ is clear.
    void set_known(int r, std::optional<uint32_t> v) {
        if (v) {
            known_[r] = *v;
            kmask_ |= uint16_t(1u << r);
        } else {
            kmask_ &= uint16_t(~(1u << r));
        }
    }
    bool known(int r) const { return (kmask_ >> r) & 1; }
    // Accepts -1 for an operand that is no core register and reports it as steady.
    bool tainted(int r) const { return r >= 0 && ((treg_ >> r) & 1); }
    void taint(int r, bool on) {
        if (on) treg_ |= uint16_t(1u << r);
        else treg_ &= uint16_t(~(1u << r));
    }
    std::optional<std::string> store(uint32_t insn, int rs, const LoopTrace::Access& a, uint32_t next_pc);
    std::optional<std::string> load(uint32_t insn, int rd, bool sign, const LoopTrace::Access& a, uint32_t next_pc);

    const LoopTrace& t_;
    const Translator& tr_;
    const Decoded& decoded_;
    std::span<const uint8_t> flash_;
    std::vector<uint8_t> ram_now_;  // RAM as the iteration has it at this point
    uint16_t written_regs_ = 0;
    uint8_t written_flags_ = 0;
    std::vector<uint8_t> written_ram_;
    // An entry means something only while its bit in kmask_ is set.
    uint32_t known_[16] = {};
    uint16_t kmask_ = 0;
};

// Walks the recorded blocks in order, pairing each instruction with the accesses it made, and
// appends ops as it goes. A returned string is the reason for refusing the loop; the ops collected
// by then are of no use.
std::optional<std::string> Pass::run() {
    const size_t n = t_.blocks.size();
    for (size_t j = 0; j < n; ++j) {
        const LoopTrace::BlockRun& run = t_.blocks[j];
        const Block& b = *run.block;
        // The marks are stored as they stand on entry, before any instruction of the block alters
        // them.
        ReplayOp start{ReplayOp::BlockStart};
        start.index = uint32_t(j);
        start.tainted_regs = treg_;
        start.tainted_flags = tflags_;
        ops.push_back(start);
        if (!b.plain || b.parks) return fmt::format("block {:#010x} is not plain code", b.address);
        if (run.considered) {
            // The mask keeps R0 to R12. With no predecessor recorded, every one of them counts as
            // used, so any changing register among them refuses the loop.
            uint16_t used = uint16_t((b.regs_used | (run.pred ? run.pred->regs_used : 0xFFFF)) & 0x1FFF);
            if (treg_ & used) return fmt::format("a skipped wait at {:#010x} reads changing data", b.address);
        }
        // Known values start afresh from the snapshot for each block, changing registers included.
        // This does not make those steady: their marks in treg_ stay, and are tested before a
        // known value is used.
        for (int r = 0; r < 15; ++r) set_known(r, run.post.r[r]);
        std::span<const cs_insn> insns = decoded_.at(&b).insns();
        if (insns.size() != b.insns.size()) return fmt::format("block {:#010x} decodes differently", b.address);
        // The accesses of a block end where those of the next begin, or at the end of the trace
        // for the last block. The total must match the block's own list, or instructions would be
        // paired with the wrong accesses.
        const size_t end_access = j + 1 < n ? t_.blocks[j + 1].first_access : t_.accesses.size();
        if (end_access - run.first_access != b.accesses.size())
            return fmt::format("block {:#010x} made another number of accesses", b.address);
        size_t a = run.first_access;
        for (size_t i = 0; i < insns.size(); ++i) {
            const InsnInfo& info = b.insns[i];
            // A single load or store has count 0 but makes one access; a multiple transfer makes
            // count accesses, and an instruction with width 0 makes none.
            size_t count = info.width ? std::max<unsigned>(1, info.count) : 0;
            std::span<const LoopTrace::Access> acc(t_.accesses.data() + a, count);
            a += count;
            if (auto why = instruction(j, insns[i], info, acc)) return why;
        }
    }
    return std::nullopt;
}

// Turns a recorded store into an op. The recorded value goes along with it, and src names a
// register only when that register changes; -1 means the recorded value holds for each iteration.
std::optional<std::string> Pass::store(uint32_t insn, int rs, const LoopTrace::Access& a, uint32_t next_pc) {
    if (!a.write) return "a store recorded as a load";
    ReplayOp op{a.peripheral ? ReplayOp::PeripheralWrite : ReplayOp::RamStore};
    op.width = a.width;
    op.value = a.value;
    op.src = int8_t(tainted(rs) ? rs : -1);
    op.insn = insn;
    if (a.peripheral) {
        op.address = a.address;
        op.at = a.at;
        op.index = a.regs;
        op.next_pc = next_pc;
        op.tainted_regs = treg_;
        op.tainted_flags = tflags_;
    } else {
        if (!in_ram(a.address, a.width)) return fmt::format("a store to {:#010x}", a.address);
        op.address = a.address - kRamBase;
        // Keeps ram_now_ in step, so that a later load in this iteration finds the stored value.
        std::memcpy(&ram_now_[op.address], &a.value, a.width);
        std::fill_n(written_ram_.begin() + op.address, a.width, uint8_t(1));
        // The bytes take over the state of the source register: storing steady data makes bytes
        // steady that were changing before.
        std::fill_n(tram_.begin() + op.address, a.width, uint8_t(tainted(rs)));
    }
    ops.push_back(op);
    return std::nullopt;
}

// Follows a recorded load. Steady memory yields a known value and no op, changing RAM yields a
// RamLoad, and a peripheral read yields an op even when nothing changes, since the access itself
// has to take place.
std::optional<std::string> Pass::load(uint32_t insn, int rd, bool sign, const LoopTrace::Access& a, uint32_t next_pc) {
    if (a.write) return "a load recorded as a store";
    // Tracked byte by byte: after a byte store at offset 0, a word load from there makes bytes 1
    // to 3 inputs, but not byte 0. This must not depend on the marks, because analyse_loop takes
    // the inputs from its first round alone.
    if (in_ram(a.address, a.width))
        for (unsigned k = 0; k < a.width; ++k)
            if (!written_ram_[a.address - kRamBase + k]) live_ram_[a.address - kRamBase + k] = 1;
    // Register 15 gets past this test, so a POP of a return address is accepted as long as the
    // bytes it reads are steady.
    if (rd < 0 || rd == 13) return fmt::format("a load into sp or pc at {:#010x}", insn);
    if (a.peripheral) {
        ReplayOp op{ReplayOp::PeripheralRead};
        op.address = a.address;
        op.width = a.width;
        op.value = a.value;
        op.sign = sign;
        op.rd = int8_t(rd);
        op.at = a.at;
        op.index = a.regs;
        op.next_pc = next_pc;
        op.insn = insn;
        op.tainted_regs = treg_;
        op.tainted_flags = tflags_;
        ops.push_back(op);
        // From here on the recorded value stands for the register, so whatever is computed from it
        // counts as steady too.
        taint(rd, false);
        set_known(rd, extend(a.value, a.width, sign));
        return std::nullopt;
    }
    if (tainted_bytes(a.address, a.width)) {
        if (rd == 15) return fmt::format("a branch to changing data at {:#010x}", insn);
        ReplayOp op{ReplayOp::RamLoad};
        op.address = a.address - kRamBase;
        op.width = a.width;
        op.sign = sign;
        op.rd = int8_t(rd);
        ops.push_back(op);
        taint(rd, true);
        set_known(rd, std::nullopt);
        return std::nullopt;
    }
    taint(rd, false);
    set_known(rd, extend(memory_value(a.address, a.width), a.width, sign));
    return std::nullopt;
}

// Applies one instruction to the marks and known values and adds an op where the replay has work
// to do. Memory accesses go to load() and store(), steady results are computed here once, and
// changing ones become Alu or Guard ops.
std::optional<std::string> Pass::instruction(size_t run, const cs_insn& in, const InsnInfo& info,
                                             std::span<const LoopTrace::Access> acc) {
    const cs_arm& d = in.detail->arm;
    const uint32_t address = uint32_t(in.address);
    const uint32_t next_pc = address + in.size;
    auto reg = [&](int k) {
        return k < d.op_count && d.operands[k].type == ARM_OP_REG ? reg_index(d.operands[k].reg) : -1;
    };
    uint16_t read = 0, written = 0;
    if (!tr_.decoder().regs_access(in, read, written)) return fmt::format("cannot tell what {:#010x} reads", address);
    read &= 0x7FFF;  // the PC is known everywhere
    // Inputs are collected before the writes are noted, so ADDS r0, r0, #1 counts r0 as an input
    // although it also writes it.
    live_regs_ |= read & ~written_regs_;
    written_regs_ |= written;
    // Ops carry the recorded addresses as constants, so a register that forms an address has to be
    // the same in each iteration. A PC base is exempt, as it follows from the instruction's place.
    if (info.base >= 0 && info.base != 15 && tainted(info.base))
        return fmt::format("an address at {:#010x} depends on changing data", address);
    if (info.index >= 0 && tainted(info.index))
        return fmt::format("an address at {:#010x} depends on changing data", address);
    if (tainted(13)) return "sp changes";

    // Memory.
    if (info.width) {
        const bool sign = in.id == ARM_INS_LDRSB || in.id == ARM_INS_LDRSH;
        if (info.count == 0) {
            if (acc.size() != 1) return "access count";
            if (info.store) return store(address, reg(0), acc[0], next_pc);
            return load(address, reg(0), sign, acc[0], next_pc);
        }
        // PUSH/POP/LDM/STM: the k-th access moves the k-th register of the list.
        const int first = (in.id == ARM_INS_LDM || in.id == ARM_INS_STM) ? 1 : 0;
        // For LDM and STM operand 0 is the base, so LDM r0!, {r1, r2} has three operands and two
        // accesses. PUSH and POP list just the registers.
        if (size_t(d.op_count - first) != acc.size()) return "access count";
        for (size_t k = 0; k < acc.size(); ++k) {
            if (acc[k].peripheral) return fmt::format("a multiple transfer with a peripheral at {:#010x}", address);
            int r = reg(int(first + k));
            auto why = info.store ? store(address, r, acc[k], next_pc) : load(address, r, false, acc[k], next_pc);
            if (why) return why;
        }
        // The base written back stays what it is: not changing data.
        for (int r = 0; r < 16; ++r)
            if ((written >> r) & 1 && r == info.base) set_known(r, std::nullopt);
        return std::nullopt;
    }

    // A condition reads its own flags, and ADC and SBC read the carry; anything else is taken to
    // read none.
    const uint8_t flags_in = d.cc != ARM_CC_AL && d.cc != ARM_CC_INVALID      ? flags_of_condition(d.cc)
                             : (in.id == ARM_INS_ADC || in.id == ARM_INS_SBC) ? kC
                                                                              : 0;
    const bool tainted_in = (treg_ & read) != 0 || (tflags_ & flags_in) != 0;
    const uint8_t flags_out = flags_written(in.id, d);
    // As with registers, flags read are noted before flags written, so an instruction that does
    // both has them as inputs.
    live_flags_ |= flags_in & ~written_flags_;
    written_flags_ |= flags_out;

    if (in.id == ARM_INS_B) {
        // On steady flags the branch goes the recorded way in each iteration and needs no op.
        if (!(tflags_ & flags_in)) return std::nullopt;
        // A guard needs all its flags from the replay. BGE reads N and V, so if N changes while V
        // is steady the loop is refused, as the value of steady flags is not followed here.
        if ((tflags_ & flags_in) != flags_in) return fmt::format("a branch at {:#010x} on mixed flags", address);
        ReplayOp op{ReplayOp::Guard};
        op.cc = d.cc;
        op.index = uint32_t(run);
        // The direction is recorded with the block that the branch led to, hence the look at the
        // next run.
        op.taken = run + 1 < t_.blocks.size() ? t_.blocks[run + 1].taken : false;
        ops.push_back(op);
        return std::nullopt;
    }

    if (!tainted_in) {
        // Same in every iteration: known where it is simple enough to follow.
        // A shift by a register that holds 0 leaves C as it was: changing
        // carry stays changing then, and is set from steady data otherwise.
        uint8_t flags_set = flags_out;
        if (shift_by_register(in.id, d) && (tflags_ & kC)) {
            int amount = reg_index(d.operands[d.op_count - 1].reg);
            if (amount < 0 || !known(amount))
                return fmt::format("{} {} at {:#010x} may leave changing carry", in.mnemonic, in.op_str, address);
            // With an amount of 0x100 the low byte is 0, so the shift leaves C as it was and its
            // mark must survive the clearing below.
            if ((known_[amount] & 0xFF) == 0) flags_set &= uint8_t(~kC);
        }
        std::optional<uint32_t> value;
        auto alu = alu_of(in.id);
        auto operand = [&](int k) -> std::optional<uint32_t> {
            if (k >= d.op_count) return std::nullopt;
            const cs_arm_op& o = d.operands[k];
            if (o.type == ARM_OP_IMM) return uint32_t(o.imm);
            int r = o.type == ARM_OP_REG ? reg_index(o.reg) : -1;
            if (r == 15) return address + 4;  // as ADD and MOV read it: not word-aligned (ADR is not followed)
            if (r >= 0 && known(r)) return known_[r];
            return std::nullopt;
        };
        int rd = reg(0);
        if (alu && rd >= 0 && *alu != ReplayOp::Cmp && *alu != ReplayOp::Cmn) {
            std::optional<uint32_t> a, b;
            // Moves and extends have one source, passed as b. The comparison relies on the extends
            // standing at the end of AluOp: a two-source operation added after Uxtb would be
            // handled wrongly here and further down.
            if (*alu == ReplayOp::Mov || *alu >= ReplayOp::Uxtb) {
                a = uint32_t(0);
                b = operand(1);
            } else if (d.op_count == 3) {
                a = operand(1);
                b = operand(2);
            } else {
                // In the two-operand form the destination is also the first source: ADDS r0, #5
                // takes a from r0 and b = 5.
                a = operand(0);
                b = operand(1);
            }
            // A scratch value: for steady flags only the fact that they are steady is tracked, not
            // what they hold.
            uint8_t f = 0;
            if (a && b && shift_by_register(in.id, d)) {
                // By its low byte; 0 leaves the value (replay_alu's LSR #0 is the encoding of #32).
                const uint32_t amount = *b & 0xFF;
                value = amount ? replay_alu(*alu, *a, amount, f) : *a;
            } else if (a && b) {
                value = replay_alu(*alu, *a, *b, f);
            }
        }
        // Whatever is written from steady data becomes steady, even when it was changing before.
        // Its value is known only for the destination, and only if it could be computed above.
        for (int r = 0; r < 16; ++r)
            if ((written >> r) & 1) {
                taint(r, false);
                set_known(r, r == rd ? value : std::nullopt);
            }
        tflags_ &= uint8_t(~flags_set);
        return std::nullopt;
    }

    // Changing data: only what the replay can work out itself.
    auto alu = alu_of(in.id);
    if (!alu) return fmt::format("{} {} at {:#010x} works on changing data", in.mnemonic, in.op_str, address);
    if ((tflags_ & flags_in) != 0) return fmt::format("{} at {:#010x} reads changing flags", in.mnemonic, address);
    ReplayOp op{ReplayOp::Alu};
    op.alu = *alu;
    // Compares exist for their flags, so they count as setting them whatever the decoder reports.
    op.sets_flags = d.update_flags || *alu == ReplayOp::Cmp || *alu == ReplayOp::Cmn;
    // Operand k as a register the replay holds, or an immediate.
    auto bind = [&](int k, int8_t& r, uint32_t& imm) -> bool {
        if (k >= d.op_count) return false;
        const cs_arm_op& o = d.operands[k];
        if (o.type == ARM_OP_IMM) {
            imm = uint32_t(o.imm);
            return o.shift.type == ARM_SFT_INVALID || o.shift.value == 0;
        }
        if (o.type != ARM_OP_REG || o.shift.value != 0) return false;
        int x = reg_index(o.reg);
        if (x < 0 || x == 15) return false;
        if (tainted(x)) {
            r = int8_t(x);
            return true;
        }
        if (!known(x)) return false;
        imm = known_[x];
        return true;
    };
    bool bound = false;
    const bool compare = *alu == ReplayOp::Cmp || *alu == ReplayOp::Cmn;
    if (*alu == ReplayOp::Mov || *alu >= ReplayOp::Uxtb) {
        op.rd = int8_t(reg(0));
        bound = d.op_count == 2 && bind(1, op.rm, op.value);
    } else if (compare) {
        bound = d.op_count == 2 && bind(0, op.rn, op.imm_a) && bind(1, op.rm, op.value);
    } else if ((*alu == ReplayOp::Lsl || *alu == ReplayOp::Lsr) &&
               (d.op_count != 3 || d.operands[2].type != ARM_OP_IMM)) {
        bound = false;  // shifts by a register: not worked out here
    } else if (d.op_count == 3) {
        op.rd = int8_t(reg(0));
        bound = bind(1, op.rn, op.imm_a) && bind(2, op.rm, op.value);
    } else if (d.op_count == 2) {
        op.rd = int8_t(reg(0));
        bound = bind(0, op.rn, op.imm_a) && bind(1, op.rm, op.value);
    }
    // The replay may change R0 to R12 only; a changing SP or LR result refuses the loop. Compares
    // have no destination to test.
    if (!bound || (!compare && (op.rd < 0 || op.rd >= 13)))
        return fmt::format("{} {} at {:#010x} works on changing data", in.mnemonic, in.op_str, address);
    op.insn = address;
    ops.push_back(op);
    // Marked after the operands are bound, so that a destination which is also a source is still
    // judged by its old state.
    if (!compare) {
        taint(op.rd, true);
        set_known(op.rd, std::nullopt);
    }
    // Flags are only added here, since those the operation leaves alone keep their state. If no
    // written flags were reported, all four are marked.
    if (op.sets_flags) tflags_ |= flags_out ? flags_out : uint8_t(kN | kZ | kC | kV);
    return std::nullopt;
}

}  // namespace

// Computes one operation on 32-bit values. On entry flags supplies C and V, which operations that
// do not define them pass on; on return it holds all four. Moves and extends use b and ignore a.
// Pass also calls it to fold steady values.
uint32_t replay_alu(ReplayOp::AluOp op, uint32_t a, uint32_t b, uint8_t& flags) {
    uint32_t r = 0;
    uint8_t c = flags & kC, v = flags & kV;
    switch (op) {
        case ReplayOp::Mov:
            r = b;
            break;
        case ReplayOp::Add:
        case ReplayOp::Cmn:
            r = a + b;
            // The sum wrapped if it is smaller than an operand: 0xFFFFFFFF + 1 gives 0 with C set.
            c = r < a ? kC : 0;
            // Signed overflow: the operands agree in sign and the result does not, as in
            // 0x7FFFFFFF + 1 = 0x80000000.
            v = ((~(a ^ b) & (a ^ r)) >> 31) ? kV : 0;
            break;
        case ReplayOp::Sub:
        case ReplayOp::Cmp:
            r = a - b;
            // On ARM, C after a subtraction means that no borrow was needed: 5 - 3 sets it and 3 -
            // 5 clears it.
            c = a >= b ? kC : 0;
            // Here overflow needs operands of different sign and a result whose sign differs from
            // a, as in 0x80000000 - 1 = 0x7FFFFFFF.
            v = (((a ^ b) & (a ^ r)) >> 31) ? kV : 0;
            break;
        case ReplayOp::And:
            r = a & b;
            break;
        case ReplayOp::Orr:
            r = a | b;
            break;
        case ReplayOp::Eor:
            r = a ^ b;
            break;
        case ReplayOp::Lsl:
            // C gets the last bit shifted out, bit 32 - b; for b = 32 that is bit 0. An amount of
            // 0 keeps C. The result is chosen separately for 32 and above, where a C++ shift is
            // undefined.
            if (b) c = b <= 32 && ((a >> (32 - b)) & 1) ? kC : 0;
            r = b >= 32 ? 0 : a << b;
            break;
        case ReplayOp::Lsr:
            // LSR #0 encodes LSR #32.
            if (b == 0) b = 32;
            // The last bit out is bit b - 1: 5 shifted right by 1 gives 2 with C set.
            c = b <= 32 && ((a >> (b - 1)) & 1) ? kC : 0;
            r = b >= 32 ? 0 : a >> b;
            break;
        case ReplayOp::Uxtb:
            r = b & 0xFF;
            break;
        case ReplayOp::Uxth:
            r = b & 0xFFFF;
            break;
        case ReplayOp::Sxtb:
            // The narrowing cast makes bit 7 the sign, so 0x80 becomes 0xFFFFFF80.
            r = uint32_t(int32_t(int8_t(b)));
            break;
        case ReplayOp::Sxth:
            r = uint32_t(int32_t(int16_t(b)));
            break;
    }
    flags = uint8_t((r >> 31 ? kN : 0) | (r == 0 ? kZ : 0) | c | v);
    return r;
}

bool replay_condition(arm_cc cc, uint8_t flags) {
    return condition_holds(cc, flags & kN, flags & kZ, flags & kC, flags & kV);
}

// Tells whether the program fits the state at the head: whatever was taken as steady must equal
// the recorded state, while changing registers and flags may hold anything. ram is indexed by
// offset from the start of RAM and must cover every range in steady_ram.
bool ReplayProgram::holds_for(const RegSnapshot& regs, std::span<const uint8_t> ram) const {
    for (int r = 0; r < 15; ++r)
        if (!((head_tainted_regs >> r) & 1) && regs.r[r] != head_regs.r[r]) return false;
    // The XOR leaves the flags that differ, and the mask then drops those allowed to differ.
    if ((regs.flags ^ head_regs.flags) & ~head_tainted_flags & 0xF) return false;
    for (const Range& g : steady_ram)
        if (std::memcmp(ram.data() + g.from, head_ram.data() + g.from, g.to - g.from) != 0) return false;
    return true;
}

// Starts from what differs between the two ends of the recorded iteration and runs passes until
// the marks at the end are covered by those at the head. Then the same ops are valid for one
// iteration after another. A refusal carries its reason and no program.
LoopAnalysis analyse_loop(const LoopTrace& t, const Translator& translator, std::span<const uint8_t> flash) {
    auto refused = [](std::string why) { return LoopAnalysis{std::nullopt, std::move(why)}; };
    if (t.blocks.empty() || t.blocks.front().block->address != t.head) return refused("no iteration");
    if (t.start_regs.r[13] != t.end_regs.r[13]) return refused("sp changes");
    if (t.start_ram.size() != kRamSize || t.end_ram.size() != kRamSize) return refused("no RAM");
    uint16_t regs = 0;
    for (int r = 0; r < 15; ++r)
        if (t.start_regs.r[r] != t.end_regs.r[r]) regs |= uint16_t(1u << r);
    uint8_t flags = (t.start_regs.flags ^ t.end_regs.flags) & 0xF;
    std::vector<uint8_t> ram(kRamSize);
    for (size_t i = 0; i < ram.size(); ++i) ram[i] = t.start_ram[i] != t.end_ram[i];

    // Each distinct block is decoded once, though it may run several times in the iteration. The
    // map owns the instructions and has to live through all the passes.
    Decoded decoded;
    for (const LoopTrace::BlockRun& run : t.blocks) {
        const Block& b = *run.block;
        if (decoded.count(&b)) continue;
        if (b.address < kFlashBase || b.address - kFlashBase > flash.size() || b.size > flash.size() - b.address)
            return refused(fmt::format("block {:#010x} is not in flash", b.address));
        decoded.emplace(&b, translator.decode(b, flash.subspan(b.address - kFlashBase, b.size)));
    }

    std::vector<uint8_t> live_ram;
    for (int round = 0; round < kRounds; ++round) {
        Pass pass(t, translator, decoded, flash, regs, flags, ram);
        if (auto why = pass.run()) return refused(*why);
        bool wider = false;
        // The inputs follow from the recorded accesses and not from the marks, so one round is
        // enough to find them.
        if (round == 0) {
            // What the iteration does not read before it writes it may be
            // anything at the head: the replay holds such registers itself
            // until the iteration writes them, and compares no such RAM.
            const uint16_t dead = uint16_t(~pass.live_regs_ & 0x7FFF & ~(1u << 13));
            const uint8_t dead_flags = uint8_t(~pass.live_flags_ & 0xF);
            wider = (dead & ~regs) != 0 || (dead_flags & ~flags) != 0;
            regs |= dead;
            flags |= dead_flags;
            live_ram = pass.live_ram_;
        }
        // What the iteration leaves changed must have been taken as changing at the head.
        wider = wider || (pass.treg_ & ~regs) != 0 || (pass.tflags_ & ~flags) != 0;
        for (size_t i = 0; i < ram.size(); ++i) wider = wider || (pass.tram_[i] && !ram[i]);
        if (wider) {
            regs |= pass.treg_;
            flags |= pass.tflags_;
            // Marks are only ever added between rounds, so the set grows towards a stable one.
            for (size_t i = 0; i < ram.size(); ++i) ram[i] = ram[i] || pass.tram_[i];
            continue;
        }
        ReplayProgram p;
        p.head = t.head;
        p.cycles = t.cycles;
        p.blocks = t.blocks;
        p.snapshots = t.snapshots;
        p.ops = std::move(pass.ops);
        // The end of the recorded iteration is the next arrival at the head, so holds_for compares
        // with this state. The RAM image below is from the same moment.
        p.head_regs = t.end_regs;
        p.head_tainted_regs = regs;
        p.head_tainted_flags = flags;
        // This can be smaller than the set at the head, for instance when the iteration overwrites
        // a register with steady data.
        p.end_tainted_regs = pass.treg_;
        p.end_tainted_flags = pass.tflags_;
        p.head_ram = t.end_ram;
        // Just the bytes the iteration reads as inputs and takes as steady need comparing.
        auto steady = [&](uint32_t i) { return live_ram[i] && !ram[i]; };
        // Joins neighbouring bytes into half-open ranges: steady bytes 4, 5 and 6 become {4, 7}.
        for (uint32_t i = 0; i < kRamSize;) {
            while (i < kRamSize && !steady(i)) ++i;
            uint32_t from = i;
            while (i < kRamSize && steady(i)) ++i;
            // After the last steady byte the first scan runs to the end of RAM, and no empty range
            // is added.
            if (i > from) p.steady_ram.push_back({from, i});
        }
        return LoopAnalysis{std::move(p), {}};
    }
    return refused("the changing data does not settle");
}

}  // namespace hc32sim::core
