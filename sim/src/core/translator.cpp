/*
 * Turns the bytes of one block into a Block record with its cycle cost, memory accesses and loop
 * shape. translate checks the raw encodings against ARMv6-M first, then decodes once and gives the
 * same instruction list to the cost sum and to the loop, stack and register analyses. The branch
 * and loop steps need at least one decoded instruction, so an empty list returns early with the
 * estimated cost. Nothing is cached here; the caller owns the result.
 */
#include "core/translator.hpp"

#include <algorithm>

#include "core/armv6m.hpp"
#include "core/cycle_costs.hpp"
#include "core/stack_watch.hpp"

namespace hc32sim::core {

namespace {

InsnInfo insn_info(const cs_insn& in) {
    const cs_arm& a = in.detail->arm;
    InsnInfo info{uint32_t(in.address), uint8_t(in.size), 0, is_store(in.id), 0, -1, -1, 0, insn_cycles(in)};
    if (unsigned w = access_width(in.id)) {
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
        // Operand 0 is the base register, so ldm r0!, {r1, r2} has three operands and a count of
        // 2.
        info.count = uint8_t(a.op_count > 0 ? a.op_count - 1 : 0);
    }
    return info;
}

// The first instruction of the block outside ARMv6-M, checked on the
// encodings themselves (Capstone decodes Thumb-2 as readily as Unicorn runs it).
void check_instruction_set(Block& b, std::span<const uint8_t> code) {
    auto halfword = [&](size_t at) { return uint16_t(code[at] | (code[at + 1] << 8)); };
    for (size_t at = 0; at + 2 <= code.size();) {
        uint16_t first = halfword(at);
        // A block that ends after one halfword has no second one; 0 takes its place.
        uint16_t second = at + 4 <= code.size() ? halfword(at + 2) : 0;
        Armv6mCheck c = check_armv6m(first, second);
        if (c.why) {
            b.outside_armv6m = b.address + uint32_t(at);
            b.outside_why = c.why;
            return;
        }
        at += c.size;
    }
}

}  // namespace

DecodedBlock Translator::decode(const Block& b, std::span<const uint8_t> code) const {
    return decoder_.decode(code, b.address);
}

std::unique_ptr<Block> Translator::translate(uint32_t address, uint32_t size, std::span<const uint8_t> code) const {
    auto b = std::make_unique<Block>();
    b->address = address;
    b->size = size;
    // Without its bytes a block still gets an estimated cost, while regs_used stays 0xFFFF and
    // plain stays false, the cautious answers.
    if (size == 0 || code.size() != size) {
        b->cycles = undecoded_cycles(size);
        return b;
    }
    check_instruction_set(*b, code);
    DecodedBlock decoded = decoder_.decode(code, address);
    std::span<const cs_insn> insns = decoded.insns();
    for (const cs_insn& in : insns) {
        const InsnInfo& info = b->insns.emplace_back(insn_info(in));
        b->cycles += info.cycles;
        // A single load or store has count 0 and still gets one entry; a PUSH of three registers
        // gets three, all with the same time.
        if (info.width)
            for (unsigned k = 0; k < std::max<unsigned>(1, info.count); ++k)
                b->accesses.push_back({b->cycles, uint32_t(b->insns.size() - 1)});
    }
    const uint32_t decoded_bytes = decoded.decoded_bytes();
    // Bytes that were not decoded are still charged, so the block's cost covers its whole size.
    if (decoded_bytes < size) b->cycles += undecoded_cycles(size - decoded_bytes);
    if (insns.empty()) return b;

    const cs_insn& last = insns.back();
    const cs_arm& a = last.detail->arm;
    if (last.id == ARM_INS_B && a.op_count == 1 && a.operands[0].type == ARM_OP_IMM) {
        uint32_t target = uint32_t(a.operands[0].imm);
        if (a.cc != ARM_CC_AL && a.cc != ARM_CC_INVALID) b->taken_target = target;
        else if (insns.size() == 1 && target == address) b->parks = true;
        else if (target < address) b->back_branch = target;
    }
    b->stack_dip = stack_dip(insns);
    b->poll = analyse_poll(insns);
    b->counter = analyse_counter(insns);
    const bool whole = decoded_bytes == size;
    // A partly decoded block may touch registers that no decoded instruction shows, so all sixteen
    // count as used.
    b->regs_used = whole ? decoder_.regs_used(insns) : 0xFFFF;
    for (const cs_insn& in : insns) {
        if (in.id == ARM_INS_WFE) break;
        if (in.id == ARM_INS_SEV) b->sets_event = true;
    }
    b->plain = whole && std::none_of(insns.begin(), insns.end(), [](const cs_insn& in) { return is_system(in.id); });
    return b;
}

}  // namespace hc32sim::core
