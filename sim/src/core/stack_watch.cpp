/*
 * Tracks the lowest SP reached and the first write that lands under the stack section. stack_dip
 * reduces a block's instructions to one number, which enter compares with deepest_; a new minimum
 * goes to deeper, which may install the Unicorn hook whose callback, on_write, fills below_. The
 * hook is tried only at a new minimum, so the section has to be set before SP passes its limit.
 */
#include "core/stack_watch.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>

#include "core/decoder.hpp"

namespace hc32sim::core {

namespace {

constexpr int kSp = 13;

bool is_sp(const cs_arm_op& op) { return op.type == ARM_OP_REG && reg_index(op.reg) == kSp; }

// Change of SP by `sub sp, #imm` / `add sp, #imm` (either operand form), 0 otherwise.
int32_t sp_immediate_change(const cs_insn& in) {
    if (in.id != ARM_INS_SUB && in.id != ARM_INS_ADD) return 0;
    const cs_arm& a = in.detail->arm;
    // The immediate is the last operand in both forms; `add r0, sp, #4` is rejected here because
    // its destination is not SP.
    if (a.op_count < 2 || !is_sp(a.operands[0]) || a.operands[a.op_count - 1].type != ARM_OP_IMM) return 0;
    if (a.op_count == 3 && !is_sp(a.operands[1])) return 0;
    const int32_t imm = a.operands[a.op_count - 1].imm;
    return in.id == ARM_INS_SUB ? -imm : imm;
}

}  // namespace

std::optional<StackSection> stack_section_of(const ElfImage& image) {
    auto limit = image.symbol("__StackLimit"), top = image.symbol("__StackTop");
    // An incomplete, empty or inverted symbol pair falls through to the section lookup.
    if (limit && top && limit->address < top->address) return StackSection{limit->address, top->address};
    for (const Section& s : image.sections())
        if (s.name == ".stack" && s.size > 0) return StackSection{s.address, s.address + s.size};
    return std::nullopt;
}

// Keeps the running minimum, not the final offset: pushing five registers, then `sub sp, #8`,
// gives -20, then -28, so 28 even if a later pop restores SP.
uint32_t stack_dip(std::span<const cs_insn> insns) {
    int32_t offset = 0, lowest = 0;
    for (const cs_insn& in : insns) {
        if (!in.detail) break;
        const cs_arm& a = in.detail->arm;
        if (in.id == ARM_INS_PUSH) offset -= 4 * a.op_count;
        else if (in.id == ARM_INS_POP) offset += 4 * a.op_count;
        else offset += sp_immediate_change(in);
        lowest = std::min(lowest, offset);
    }
    return uint32_t(-lowest);
}

StackWatch::StackWatch(uc_struct* uc, LocateWrite locate) : uc_(uc), locate_(std::move(locate)) {}

void StackWatch::reset(uint32_t sp) {
    deepest_ = sp;
    deepest_pc_ = 0;
    below_.reset();
}

std::optional<StackUse> StackWatch::use() const {
    if (!section_) return std::nullopt;
    // Before any reset deepest_ is UINT32_MAX; the clamp to top makes that read as no stack used.
    return StackUse{*section_, std::min(deepest_, section_->top), deepest_pc_, below_};
}

void StackWatch::deeper(uint32_t pc, uint32_t sp) {
    deepest_ = sp;
    deepest_pc_ = pc;
    // hooked_ survives reset, so the hook is never added twice. The last test keeps the inclusive
    // range end, limit - 1, from falling below kRamBase.
    if (hooked_ || !section_ || sp >= section_->limit || section_->limit <= kRamBase) return;
    // Stays until the core closes, which frees it.
    uc_hook h = 0;
    hooked_ = uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_write), this, kRamBase,
                          section_->limit - 1) == UC_ERR_OK;
}

void StackWatch::stacked(uint32_t pc, uint32_t sp, uint32_t frame) {
    // A dip of sp - frame makes the frame address itself the candidate minimum.
    enter(pc, sp, sp - frame);
    // The core's own writes pass no memory hook.
    if (!below_ && section_ && frame < section_->limit) below_ = StackWrite{frame, pc};
}

void StackWatch::on_write(uc_struct*, int, uint64_t address, int size, int64_t, void* self) {
    auto& w = *static_cast<StackWatch*>(self);
    // Below the section but within the deepest SP: a write of the stack, not
    // of the data that lies there.
    if (w.below_ || !w.section_ || address < w.deepest_ || address >= w.section_->limit) return;
    w.below_ = StackWrite{uint32_t(address), w.locate_(uint32_t(address), unsigned(size))};
}

}  // namespace hc32sim::core
