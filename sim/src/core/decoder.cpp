/*
 * Wraps Capstone for the core: ThumbDecoder holds one open handle, decode() passes the array
 * Capstone allocates to a DecodedBlock, and that object frees it when destroyed. regs_access()
 * turns the register lists of one instruction into 16-bit masks through reg_index(), and
 * regs_used() merges those masks over a run of instructions. The free functions classify
 * instruction ids and need no handle.
 */
#include "core/decoder.hpp"

#include <stdexcept>
#include <utility>

namespace hc32sim::core {

int reg_index(unsigned cs_reg) {
    // Relies on Capstone numbering R0 to R12 in sequence; SP, LR and PC lie outside that run and
    // are matched one by one.
    if (cs_reg >= ARM_REG_R0 && cs_reg <= ARM_REG_R12) return int(cs_reg - ARM_REG_R0);
    if (cs_reg == ARM_REG_SP) return 13;
    if (cs_reg == ARM_REG_LR) return 14;
    if (cs_reg == ARM_REG_PC) return 15;
    return -1;
}

unsigned access_width(unsigned id) {
    switch (id) {
        case ARM_INS_LDR:
        case ARM_INS_STR:
            return 4;
        case ARM_INS_LDRH:
        case ARM_INS_LDRSH:
        case ARM_INS_STRH:
            return 2;
        case ARM_INS_LDRB:
        case ARM_INS_LDRSB:
        case ARM_INS_STRB:
            return 1;
        default:
            return 0;
    }
}

bool is_store(unsigned id) {
    return id == ARM_INS_STR || id == ARM_INS_STRH || id == ARM_INS_STRB || id == ARM_INS_STM || id == ARM_INS_PUSH;
}

bool is_system(unsigned id) {
    switch (id) {
        case ARM_INS_MSR:
        case ARM_INS_MRS:
        case ARM_INS_CPS:
        case ARM_INS_SVC:
        case ARM_INS_BKPT:
        case ARM_INS_UDF:
        case ARM_INS_WFI:
        case ARM_INS_WFE:
        case ARM_INS_SEV:
            return true;
        default:
            return false;
    }
}

DecodedBlock::DecodedBlock(cs_insn* insns, size_t count) : insns_(insns), count_(count) {}

DecodedBlock::~DecodedBlock() {
    if (insns_) cs_free(insns_, count_);
}

// The source is left null and empty, so its destructor frees nothing and the array keeps one
// owner.
DecodedBlock::DecodedBlock(DecodedBlock&& other) noexcept
    : insns_(std::exchange(other.insns_, nullptr)), count_(std::exchange(other.count_, 0)) {}

// Swapping hands the old array to the source, whose destructor frees it.
DecodedBlock& DecodedBlock::operator=(DecodedBlock&& other) noexcept {
    std::swap(insns_, other.insns_);
    std::swap(count_, other.count_);
    return *this;
}

uint32_t DecodedBlock::decoded_bytes() const {
    uint32_t n = 0;
    for (const cs_insn& in : insns()) n += in.size;
    return n;
}

ThumbDecoder::ThumbDecoder() {
    if (cs_open(CS_ARCH_ARM, cs_mode(CS_MODE_THUMB | CS_MODE_MCLASS), &handle_) != CS_ERR_OK)
        throw std::runtime_error("capstone: cannot open the Thumb disassembler");
    // Operand details and cs_regs_access both depend on this option.
    cs_option(handle_, CS_OPT_DETAIL, CS_OPT_ON);
}

ThumbDecoder::~ThumbDecoder() { cs_close(&handle_); }

DecodedBlock ThumbDecoder::decode(std::span<const uint8_t> code, uint32_t address) const {
    cs_insn* insns = nullptr;
    // A count of 0 decodes up to the end or the first bytes that are no instruction; if nothing
    // decodes, the block is empty.
    size_t count = cs_disasm(handle_, code.data(), code.size(), address, 0, &insns);
    return DecodedBlock(insns, count);
}

bool ThumbDecoder::regs_access(const cs_insn& insn, uint16_t& read_mask, uint16_t& written_mask) const {
    cs_regs read, written;
    uint8_t n_read = 0, n_written = 0;
    read_mask = written_mask = 0;
    if (cs_regs_access(handle_, &insn, read, &n_read, written, &n_written) != CS_ERR_OK) return false;
    // Ids without a core register number, such as the flags, are dropped here.
    for (unsigned k = 0; k < n_read; ++k)
        if (int r = reg_index(read[k]); r >= 0) read_mask |= uint16_t(1u << r);
    for (unsigned k = 0; k < n_written; ++k)
        if (int r = reg_index(written[k]); r >= 0) written_mask |= uint16_t(1u << r);
    return true;
}

uint16_t ThumbDecoder::regs_used(std::span<const cs_insn> insns) const {
    uint16_t used = 0;
    for (const cs_insn& in : insns) {
        uint16_t read = 0, written = 0;
        if (!regs_access(in, read, written)) return 0xFFFF;
        used |= read | written;
    }
    return used;
}

}  // namespace hc32sim::core
