// The Keil-form host: FLM loading, RAM layout, calls, the erase/program/verify
// sequence.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <fmt/core.h>

#include "hc32sim/flash_controller.hpp"
#include "hc32sim/flash_hosts.hpp"

namespace hc32sim {

namespace {

// Builds the value from bytes, independent of the host's byte order: 00 BE FD E7 gives 0xE7FDBE00.
// The caller checks that four bytes are there.
uint32_t le32(std::span<const uint8_t> b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t le16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

const Section* find_section(const ElfImage& elf, const char* name) {
    for (const auto& s : elf.sections())
        if (s.name == name) return &s;
    return nullptr;
}

// The bytes of an allocated section, from the load segment that holds them.
std::vector<uint8_t> section_bytes(const ElfImage& elf, const Section& s) {
    // Such a section takes no space in the file; its contents are zeros by definition.
    if (s.nobits) return std::vector<uint8_t>(s.size, 0);
    for (const auto& seg : elf.segments()) {
        // The section must lie within the segment's file bytes. A section of 0x20 bytes at 0x120
        // fits a segment of 0x40 bytes at 0x100, since 0x20 + 0x20 = 0x40.
        if (s.address >= seg.virtual_address && s.address - seg.virtual_address + s.size <= seg.bytes.size()) {
            auto first = seg.bytes.begin() + (s.address - seg.virtual_address);
            return {first, first + s.size};
        }
    }
    throw std::runtime_error(fmt::format("{}: section {} has no contents in a load segment", elf.path(), s.name));
}

constexpr const char* kRequiredEntries[] = {"Init", "UnInit", "EraseSector", "ProgramPage"};
constexpr const char* kOptionalEntries[] = {"EraseChip", "BlankCheck", "Verify"};

// The low halfword comes first in memory, so both words begin with a bkpt at the header's own
// address, where calls return to.
constexpr uint32_t kHeaderCodeAtTop = 0xE7FDBE00;    // bkpt #0; b .-2
constexpr uint32_t kHeaderCodeAtStart = 0xBE00BE00;  // bkpt #0; bkpt #0

// Both helpers need a power of two: with a = 8, 0x1237 goes down to 0x1230 and 0x1231 goes up to
// 0x1238.
uint32_t align_down(uint32_t v, uint32_t a) { return v & ~(a - 1); }
uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

}  // namespace

// Decodes the record at fixed byte offsets, then reads size and offset pairs up to the end marker.
// The minimum length leaves room for one pair, which may be the marker itself.
FlashDeviceRecord FlashDeviceRecord::parse(std::span<const uint8_t> b) {
    if (b.size() < kHeaderSize + 8) throw std::runtime_error("FlashDevice record is too short");
    FlashDeviceRecord r;
    r.vers = le16(b, 0);
    // A name that fills its 128 bytes has no terminator, so the length is capped.
    r.dev_name.assign(reinterpret_cast<const char*>(b.data() + 2),
                      strnlen(reinterpret_cast<const char*>(b.data() + 2), 128));
    r.dev_type = le16(b, 130);
    r.dev_adr = le32(b, 132);
    r.sz_dev = le32(b, 136);
    r.sz_page = le32(b, 140);
    r.res = le32(b, 144);
    r.val_empty = b[148];
    // Bytes 149 to 151 are skipped; the field starts at the next multiple of four.
    r.to_prog = le32(b, 152);
    r.to_erase = le32(b, 156);
    for (size_t at = kHeaderSize;; at += 8) {
        if (at + 8 > b.size()) throw std::runtime_error("FlashDevice sector table has no end marker");
        const uint32_t size = le32(b, at), offset = le32(b, at + 4);
        // Both words must be all ones; one alone is taken as an ordinary entry.
        if (size == 0xFFFFFFFF && offset == 0xFFFFFFFF) break;
        r.sectors.push_back({size, offset});
    }
    return r;
}

// Start addresses of the sectors that overlap the range. A table entry holds from its offset up to
// the next entry's offset, the last one up to the device end. With entries {0x200, 0} and {0x1000,
// 0x4000}, 0x200 bytes at 0x3f00 touch the sectors at 0x3e00 and 0x4000.
std::vector<uint32_t> FlashDeviceRecord::sectors_covering(uint32_t address, uint32_t size) const {
    std::vector<uint32_t> result;
    if (size == 0) return result;
    // Computed in 64 bits so that a range ending at the top of the address space does not wrap.
    const uint64_t end = uint64_t{address} + size;
    for (size_t i = 0; i < sectors.size(); ++i) {
        // A size of 0 would keep the inner loop from advancing, so it ends the search.
        if (sectors[i].size == 0) break;
        const uint64_t region_start = uint64_t{dev_adr} + sectors[i].offset;
        const uint64_t region_end =
            i + 1 < sectors.size() ? uint64_t{dev_adr} + sectors[i + 1].offset : uint64_t{dev_adr} + sz_dev;
        for (uint64_t s = region_start; s < region_end; s += sectors[i].size)
            if (s < end && s + sectors[i].size > address) result.push_back(static_cast<uint32_t>(s));
    }
    return result;
}

// Builds one relocatable blob from the FLM file, with code at offset 0 and data at its original
// distance behind it, and stores entry points as offsets into it. The device record is cut out
// separately and is not part of the blob.
KeilAlgorithm KeilAlgorithm::load(const std::string& path) {
    const ElfImage elf = ElfImage::load(path);
    auto need = [&](const char* name) {
        const Section* s = find_section(elf, name);
        if (!s) throw std::runtime_error(fmt::format("{}: no section {}", path, name));
        return s;
    };
    const Section* code = need("PrgCode");
    const Section* data = need("PrgData");
    const Section* dscr = need("DevDscr");
    // Data below the end of the code would overlap it in the blob or make the unsigned distance
    // wrap.
    if (data->address < code->address + code->size)
        throw std::runtime_error(fmt::format("{}: PrgData does not follow PrgCode", path));

    KeilAlgorithm a;
    a.code_size = code->size;
    a.data_offset = data->address - code->address;
    // The fill covers the gap between the parts. Code of 0x150 bytes at 0 and data of 0x10 bytes
    // at 0x154 make a blob of 0x164 bytes with four zeros at 0x150.
    a.blob.assign(a.data_offset + data->size, 0);
    const auto code_bytes = section_bytes(elf, *code);
    const auto data_bytes = section_bytes(elf, *data);
    std::copy(code_bytes.begin(), code_bytes.end(), a.blob.begin());
    std::copy(data_bytes.begin(), data_bytes.end(), a.blob.begin() + a.data_offset);

    auto entry = [&](const char* name, bool required) {
        const auto sym = elf.symbol(name);
        if (!sym) {
            if (required) throw std::runtime_error(fmt::format("{}: no entry point {}", path, name));
            return;
        }
        // A symbol below the code wraps to a large offset, so the one comparison catches both
        // sides.
        const uint32_t offset = (sym->address & ~1u) - code->address;
        if (offset >= code->size) throw std::runtime_error(fmt::format("{}: {} lies outside PrgCode", path, name));
        // The Thumb bit goes back in, because call adds this offset to the code address to get its
        // branch target.
        a.entries[name] = offset | 1u;
    };
    for (const char* name : kRequiredEntries) entry(name, true);
    for (const char* name : kOptionalEntries) entry(name, false);

    const auto record = elf.symbol("FlashDevice");
    if (!record) throw std::runtime_error(fmt::format("{}: no symbol FlashDevice", path));
    const auto dscr_bytes = section_bytes(elf, *dscr);
    const uint32_t at = record->address - dscr->address;
    // The first test also covers an offset that wrapped in the subtraction above.
    if (record->address < dscr->address || at + FlashDeviceRecord::kSize > dscr_bytes.size())
        throw std::runtime_error(fmt::format("{}: FlashDevice does not lie inside DevDscr", path));
    a.device_bytes.assign(dscr_bytes.begin() + at, dscr_bytes.begin() + at + FlashDeviceRecord::kSize);
    a.device = FlashDeviceRecord::parse(a.device_bytes);
    return a;
}

// Places header, blob, buffer, stack and canary in RAM and writes the header, blob and canary.
// With the code at the top, addresses rise as canary, stack, buffer, header, blob. Otherwise they
// rise as header, blob, canary, stack, buffer.
KeilHost::KeilHost(FlashTarget target, const KeilAlgorithm& algorithm, KeilLayout layout, uint32_t ram_offset)
    : target_(target), algorithm_(algorithm) {
    if (ram_offset % 8 != 0) throw std::invalid_argument("RAM offset must keep 8-byte alignment");
    const uint32_t blob = static_cast<uint32_t>(algorithm.blob.size());
    const uint32_t page = algorithm.device.sz_page;
    const uint32_t ram_end = kRamBase + kRamSize;
    uint32_t stack_bottom = 0;
    uint32_t header_word = 0;
    if (layout == KeilLayout::CodeAtTop) {
        // With offset 0 and a blob of 0x164 bytes, the header lands 0x168 below the RAM end. A
        // page of 0x200 then puts the buffer, and with it the stack top, at 0x368 below.
        header_ = align_down(ram_end - ram_offset - 4 - blob, 8);
        buffer_ = align_down(header_ - page, 8);
        stack_top_ = buffer_;
        stack_bottom = stack_top_ - kStackSize;
        // The stack grows down, so an overrun meets this word right below the stack's bottom.
        canary_ = stack_bottom - 4;
        header_word = kHeaderCodeAtTop;
    } else {
        header_ = kRamBase + ram_offset;
        // Placed between blob and stack, so that an overrun hits the canary before it reaches the
        // algorithm.
        canary_ = align_up(header_ + 4 + blob, 4);
        stack_bottom = align_up(canary_ + 4, 8);
        stack_top_ = stack_bottom + kStackSize;
        buffer_ = stack_top_;
        header_word = kHeaderCodeAtStart;
    }
    code_ = header_ + 4;
    // The lowest item is the canary in one layout and the header in the other. The highest is
    // likewise the blob's end or the buffer's end, so this check serves both.
    const uint32_t low = std::min(canary_, header_);
    const uint32_t high = std::max(code_ + blob, buffer_ + page);
    if (low < kRamBase || high > ram_end)
        throw std::runtime_error(fmt::format("the algorithm ({} bytes) and its buffer do not fit into RAM", blob));

    Cpu& cpu = target_.cpu;
    cpu.write_u32(header_, header_word);
    cpu.write_memory(code_, algorithm.blob.data(), blob);
    // Written once and not renewed by call. After an overrun, later calls that return are reported
    // as failed too.
    cpu.write_u32(canary_, kCanary);
}

// Runs one entry with arguments in registers and judges how it ended. The call is logged before
// the lookup, so an attempt to use an absent entry appears in the log as well.
FlashCall KeilHost::call(const std::string& entry, std::initializer_list<uint32_t> args, SimTime timeout) {
    FlashCall result;
    std::string logged = entry + "(";
    for (uint32_t a : args) logged += fmt::format("{}{:#x}", logged.back() == '(' ? "" : ", ", a);
    calls_.push_back(logged + ")");
    const auto it = algorithm_.entries.find(entry);
    if (it == algorithm_.entries.end()) {
        result.problem = fmt::format("the algorithm has no {}", entry);
        return result;
    }
    Cpu& cpu = target_.cpu;
    // R9 and SP are set for Init only; later calls inherit them.
    if (entry == "Init" || !initialised_) {
        // R9 is the base through which the algorithm reaches its data, wherever the blob was
        // placed.
        cpu.set_reg(9, data_address());
        cpu.set_reg(13, stack_top_);
        initialised_ = true;
    }
    // Must come before the run, because stack_used examines the same area afterwards.
    fill_stack(cpu, stack_top_, kStackSize);
    std::vector<RegValue> regs;
    unsigned n = 0;
    // The arguments go to R0, R1 and R2 in order, as the ARM calling convention asks.
    for (uint32_t a : args) regs.push_back({n++, a});
    regs.push_back({14, header_ | 1u});  // a return lands on the header's breakpoint
    // Kept for comparison after the return: later calls inherit both registers, so an entry must
    // hand them back unchanged.
    const uint32_t r9 = cpu.reg(9), sp = cpu.reg(13);

    const SimTime start = target_.clock.scheduler().now();
    const uint64_t cycles = target_.clock.cycles();
    // The time-out becomes a cycle budget at the clock of the call's start.
    result.stop = cpu.run_from(code_ + it->second, regs, header_, target_.clock.cycles_in(timeout));
    result.duration = target_.clock.scheduler().now() - start;
    result.cycles = target_.clock.cycles() - cycles;
    result.result = cpu.reg(0);

    result.stack_used = stack_used(cpu, stack_top_, kStackSize);

    // A return may be seen as reaching the stop address or as executing the bkpt placed there;
    // both count. A breakpoint elsewhere does not.
    const bool at_breakpoint =
        result.stop == CpuStop::StopAddress || (result.stop == CpuStop::Breakpoint && cpu.breakpoint_pc() == header_);
    // The stop reason is judged first, since canary, R9 and SP tell something about the entry only
    // once it has returned. The first failed test supplies the message.
    if (!at_breakpoint) {
        if (result.stop == CpuStop::BudgetExhausted)
            result.problem = fmt::format("{} did not return within {} ms", entry, timeout / kMillisecond);
        else if (result.stop == CpuStop::Fault && target_.fault_message)
            result.problem = fmt::format("{} faulted: {}", entry, target_.fault_message());
        else
            result.problem = fmt::format("{} stopped: {} at {}", entry, to_string(result.stop), cpu.describe(cpu.pc()));
    } else if (cpu.read_u32(canary_) != kCanary) {
        result.problem =
            fmt::format("{} overran its {}-byte stack (canary at {:#010x} overwritten)", entry, kStackSize, canary_);
    } else if (cpu.reg(9) != r9) {
        result.problem = fmt::format("{} changed R9", entry);
    } else if (cpu.reg(13) != sp) {
        result.problem = fmt::format("{} left SP at {:#010x} instead of {:#010x}", entry, cpu.reg(13), sp);
    } else {
        result.completed = true;
    }
    return result;
}

FlashCall KeilHost::init(uint32_t adr, uint32_t clk, uint32_t fnc) {
    return call("Init", {adr, clk, fnc}, kInitTimeout);
}

FlashCall KeilHost::uninit(uint32_t fnc) { return call("UnInit", {fnc}, kInitTimeout); }

FlashCall KeilHost::erase_chip() { return call("EraseChip", {}, kChipEraseTimeout); }

FlashCall KeilHost::erase_sector(uint32_t adr) {
    // The record gives the time-out in milliseconds; it is widened to SimTime before the
    // multiplication.
    return call("EraseSector", {adr}, SimTime{algorithm_.device.to_erase} * kMillisecond);
}

FlashCall KeilHost::program_page(uint32_t adr, std::span<const uint8_t> bytes) {
    // The constructor reserved one page for the buffer, so a longer span would write past it. It
    // is reported as a problem in the result, not thrown, and the algorithm is not called.
    if (bytes.size() > algorithm_.device.sz_page) {
        FlashCall c;
        c.problem = fmt::format("page of {} bytes exceeds szPage {}", bytes.size(), algorithm_.device.sz_page);
        return c;
    }
    target_.cpu.write_memory(buffer_, bytes.data(), bytes.size());
    return call("ProgramPage", {adr, static_cast<uint32_t>(bytes.size()), buffer_},
                SimTime{algorithm_.device.to_prog} * kMillisecond);
}

// Runs three phases, erase, program and verify, each between an Init and an UnInit with the same
// function code. The first step that add rejects ends the run at once, without a closing UnInit.
ProgramReport KeilHost::program(const FlashImage& image, bool chip_erase) {
    ProgramReport report;
    const FlashDeviceRecord& dev = algorithm_.device;
    enum : uint32_t { kErase = 1, kProgram = 2, kVerify = 3 };

    if (!report.add("Init(erase)", init(dev.dev_adr, 0, kErase), false)) return report;
    if (chip_erase) {
        if (!report.add("EraseChip", erase_chip(), true)) return report;
        // One call erases the whole device, so the count is worked out from its size.
        report.sectors_erased = dev.sz_dev / flash::kSectorSize;
    } else {
        // Chunks are sorted, so comparing with the last entry is enough to drop repeats. Chunks at
        // 0x10 and 0x100 share a 0x200-byte sector and lead to a single erase.
        std::vector<uint32_t> sectors;
        for (const auto& c : image.chunks)
            for (uint32_t s : dev.sectors_covering(c.address, static_cast<uint32_t>(c.bytes.size())))
                if (sectors.empty() || sectors.back() != s) sectors.push_back(s);
        for (uint32_t s : sectors) {
            if (!report.add("EraseSector", erase_sector(s), true)) return report;
            ++report.sectors_erased;
        }
    }
    if (!report.add("UnInit(erase)", uninit(kErase), false)) return report;

    if (!report.add("Init(program)", init(dev.dev_adr, 0, kProgram), false)) return report;
    const std::vector<uint8_t> contents = image.flash_contents();
    // Pages the image does not touch are skipped. Gaps inside a touched page are programmed as
    // 0xFF.
    for (uint32_t p : image.blocks(dev.sz_page)) {
        // Clips a page that would run past the flash contents: with a page size of 0x3000, the
        // page at 0x6000 is cut to 0x2000 bytes.
        const uint32_t size = std::min<uint32_t>(dev.sz_page, static_cast<uint32_t>(contents.size()) - p);
        if (!report.add("ProgramPage", program_page(p, {contents.data() + p, size}), true)) return report;
        report.bytes_programmed += size;
    }
    if (!report.add("UnInit(program)", uninit(kProgram), false)) return report;

    if (!report.add("Init(verify)", init(dev.dev_adr, 0, kVerify), false)) return report;
    // The comparison is done by the host, not by the algorithm's Verify entry. Its outcome is held
    // back until UnInit has run, so a mismatch does not leave the phase open.
    const uint32_t bad = first_mismatch(target_.cpu, image);
    if (!report.add("UnInit(verify)", uninit(kVerify), false)) return report;
    if (bad != kNoAddress) {
        report.error = fmt::format("verify failed at {:#x}", bad);
        return report;
    }
    // Set last, so it holds just when the steps and the comparison have succeeded.
    report.ok = true;
    return report;
}

}  // namespace hc32sim
