// The IAR-form host: the loader at its link address, the parameter block by
// symbol, one entry at a time up to FlashBreak.
#include <algorithm>
#include <stdexcept>

#include <fmt/core.h>

#include "hc32sim/flash_controller.hpp"
#include "hc32sim/flash_hosts.hpp"

namespace hc32sim {

namespace {
// Five 32-bit words, the size of the arrays run_entry copies in and out.
constexpr uint32_t kParamsSize = 20;
constexpr uint32_t kResultMask = 0xFFFF;  // the result code; the bits above are overrides
constexpr uint32_t kBlockSize = flash::kSectorSize;
}  // namespace

// Resolves the loader's symbols, copies its segments into simulated RAM and takes the initial
// stack pointer. The entry points are looked up here too, so an incomplete loader throws now and
// not in the middle of programming.
IarHost::IarHost(FlashTarget target, const ElfImage& loader) : target_(target), loader_(loader) {
    auto need = [&](const char* name) {
        const auto sym = loader.symbol(name);
        if (!sym) throw std::runtime_error(fmt::format("{}: no symbol {}", loader.path(), name));
        // Bit 0 marks Thumb code and is no part of the address. FlashBreak must be even to serve
        // as a stop address.
        return sym->address & ~1u;
    };
    const uint32_t vectors = need("__vector_table");
    buffer_ = need("FlashBufferStart");
    buffer_end_ = need("FlashBufferEnd");
    params_ = need("theFlashParams");
    flash_break_ = need("FlashBreak");
    for (const char* entry : {"FlashInitEntry", "FlashWriteEntry", "FlashEraseWriteEntry", "FlashSignoffEntry"})
        need(entry);
    if (buffer_end_ <= buffer_) throw std::runtime_error(fmt::format("{}: empty flash buffer", loader.path()));
    write_size_ = buffer_capacity();

    Cpu& cpu = target_.cpu;
    for (const auto& seg : loader.segments()) {
        if (seg.bytes.empty()) continue;
        // The loader runs in place, so the virtual address counts here, not the load address. Just
        // the file bytes are written; the rest of a segment is left as it is.
        if (seg.virtual_address < kRamBase || seg.virtual_address + seg.bytes.size() > kRamBase + kRamSize)
            throw std::runtime_error(
                fmt::format("{}: segment at {:#x} is not in RAM", loader.path(), seg.virtual_address));
        cpu.write_memory(seg.virtual_address, seg.bytes.data(), seg.bytes.size());
    }
    // On a Cortex-M the first vector table word is the initial SP. It can be read once the
    // segments are in RAM.
    initial_sp_ = cpu.read_u32(vectors);
}

// Runs one loader entry: params goes into the loader's block, the CPU runs to FlashBreak, and the
// block is read back into params. The caller can therefore see values the loader changed.
FlashCall IarHost::run_entry(const std::string& entry, FlashParams& params) {
    Cpu& cpu = target_.cpu;
    FlashCall result;
    // This word order is the block's layout and must match the read-back below.
    const uint32_t words[5] = {params.base_ptr, params.count, params.offset_into_block, params.buffer,
                               params.block_size};
    cpu.write_memory(params_, words, kParamsSize);
    fill_stack(cpu, initial_sp_, kStackSize);

    // SP starts afresh for each call. LR also points at FlashBreak, so an entry that simply
    // returns stops there as well; bit 0 keeps the CPU in Thumb state.
    const RegValue regs[] = {{13, initial_sp_}, {14, flash_break_ | 1u}};
    const SimTime start = target_.clock.scheduler().now();
    const uint64_t cycles = target_.clock.cycles();
    const auto entry_symbol = loader_.symbol(entry);
    if (!entry_symbol) {
        result.problem = fmt::format("the loader has no {}", entry);
        return result;
    }
    // The time-out becomes a cycle budget at the clock of the call's start.
    result.stop = cpu.run_from(entry_symbol->address, regs, flash_break_, target_.clock.cycles_in(kCallTimeout));
    result.duration = target_.clock.scheduler().now() - start;
    result.cycles = target_.clock.cycles() - cycles;

    uint32_t back[5];
    cpu.read_memory(params_, back, kParamsSize);
    params = {back[0], back[1], back[2], back[3], back[4]};
    // The loader returns its result in the word that carried the count.
    result.result = params.count;

    result.stack_used = stack_used(cpu, initial_sp_, kStackSize);

    if (result.stop == CpuStop::StopAddress) {
        result.completed = true;
    } else if (result.stop == CpuStop::BudgetExhausted) {
        result.problem = fmt::format("{} did not reach FlashBreak within {} s", entry, kCallTimeout / kSecond);
    } else if (result.stop == CpuStop::Fault && target_.fault_message) {
        result.problem = fmt::format("{} faulted: {}", entry, target_.fault_message());
    } else {
        result.problem = fmt::format("{} stopped: {} at {}", entry, to_string(result.stop), cpu.describe(cpu.pc()));
    }
    return result;
}

// For this entry the count word carries the flags and the block size word carries the image size.
FlashCall IarHost::init(uint32_t base, uint32_t image_size, uint32_t flags) {
    FlashParams p{base, flags, 0, 0, image_size};
    FlashCall c = run_entry("FlashInitEntry", p);
    write_size_ = buffer_capacity();
    // The loader may ask for smaller writes through the block size word, but not for more than the
    // buffer holds: with a capacity of 4096, an answer of 256 gives 256 and 8192 gives 4096. The
    // reset above drops an override from an earlier init.
    if (c.completed && (c.result & kOverrideBufsize) != 0) write_size_ = std::min(p.block_size, buffer_capacity());
    return c;
}

FlashCall IarHost::write(uint32_t block, uint32_t offset, std::span<const uint8_t> bytes) {
    if (bytes.size() > buffer_capacity()) throw std::invalid_argument("more bytes than the loader's buffer holds");
    target_.cpu.write_memory(buffer_, bytes.data(), bytes.size());
    FlashParams p{block, static_cast<uint32_t>(bytes.size()), offset, buffer_, 0};
    return run_entry("FlashWriteEntry", p);
}

FlashCall IarHost::erase_write(uint32_t block, uint32_t block_size, uint32_t offset, std::span<const uint8_t> bytes) {
    // The same entry serves erase_list, which passes 0 here, so a plain erase and write must not.
    if (block_size == 0) throw std::invalid_argument("block size 0 selects the erase list");
    if (bytes.size() > buffer_capacity()) throw std::invalid_argument("more bytes than the loader's buffer holds");
    target_.cpu.write_memory(buffer_, bytes.data(), bytes.size());
    FlashParams p{block, static_cast<uint32_t>(bytes.size()), offset, buffer_, block_size};
    return run_entry("FlashEraseWriteEntry", p);
}

FlashCall IarHost::erase_list(std::span<const FlashEraseEntry> entries) {
    if (entries.size() * 8 > buffer_capacity()) throw std::invalid_argument("erase list does not fit the buffer");
    std::vector<uint32_t> words;
    for (const auto& e : entries) {
        words.push_back(e.start);
        words.push_back(e.length);
    }
    if (!words.empty()) target_.cpu.write_memory(buffer_, words.data(), words.size() * 4);
    // The count is in entries, not bytes: three entries put 24 bytes into the buffer and pass 3.
    FlashParams p{0, static_cast<uint32_t>(entries.size()), 0, buffer_, 0};
    return run_entry("FlashEraseWriteEntry", p);
}

FlashCall IarHost::signoff() {
    FlashParams p{};
    return run_entry("FlashSignoffEntry", p);
}

// Runs init, then the touched sectors one by one, then signoff and a compare. The first step that
// add rejects ends the run, with the totals reached so far in the report.
ProgramReport IarHost::program(const FlashImage& image) {
    ProgramReport report;
    // Init may return override bits beside its result code, so this step passes a mask for the
    // code.
    if (!report.add("FlashInit", init(0, flash::kArraySize, 0), false, kResultMask)) return report;
    const std::vector<uint8_t> contents = image.flash_contents();
    for (uint32_t block : image.sectors()) {
        for (uint32_t offset = 0; offset < kBlockSize; offset += write_size_) {
            // The last piece may be shorter: a 512-byte sector with a write size of 200 goes out
            // as 200, 200 and 112.
            const uint32_t size = std::min(write_size_, kBlockSize - offset);
            const std::span<const uint8_t> bytes(contents.data() + block + offset, size);
            const bool first = offset == 0;
            // Just the first piece erases. Erasing again would wipe the pieces already written to
            // this sector.
            const FlashCall c = first ? erase_write(block, kBlockSize, offset, bytes) : write(block, offset, bytes);
            if (!report.add(first ? "FlashEraseWrite" : "FlashWrite", c, true)) return report;
            report.bytes_programmed += size;
        }
        ++report.sectors_erased;
    }
    if (!report.add("FlashSignoff", signoff(), false)) return report;
    const uint32_t bad = first_mismatch(target_.cpu, image);
    if (bad != kNoAddress) {
        report.error = fmt::format("verify failed at {:#x}", bad);
        return report;
    }
    report.ok = true;
    return report;
}

}  // namespace hc32sim
