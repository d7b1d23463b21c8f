// Rows of the flash algorithms: emulated time to erase and program a full
// 32 KiB image through each form against the controller's own time for the
// same work, the size of each algorithm and its measured stack use.
#include <algorithm>

#include <fmt/core.h>

#include "bench.hpp"
#include "hc32sim/flash_hosts.hpp"
#include "hc32sim/module.hpp"

namespace hc32bench {
namespace {

using namespace hc32sim;

constexpr uint32_t kClockHz = 4'000'000;

// 32 KiB with no erased byte in it, so that every byte is really programmed.
FlashImage full_image() {
    FlashImage image;
    image.chunks.push_back({0, std::vector<uint8_t>(flash::kArraySize)});
    auto& bytes = image.chunks.back().bytes;
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 37 + 11) % 255);
    return image;
}

// What the controller itself needs for 64 sector erases and 32768 byte
// programs with the timing counts the algorithms load, at 4 MHz.
SimTime controller_time() {
    const flash::TimingCounts t = flash::kTimingAt4MHz;
    const uint64_t erase = uint64_t{t.tnvs} + t.tserase + t.tsrcv;
    const uint64_t program = uint64_t{t.tpgs} + t.tprog + t.tprcv;
    const uint64_t sectors = flash::kArraySize / flash::kSectorSize;
    return periods(sectors * erase + uint64_t{flash::kArraySize} * program, kClockHz);
}

std::string ms(SimTime t) { return fmt::format("{:.3f}", double(t) / double(kMillisecond)); }

void timing_rows(std::vector<Row>& rows, const std::string& form, const ProgramReport& r, uint32_t stack,
                 uint32_t stack_size) {
    if (!r.ok) {
        rows.push_back({"flash", form + " erase + program 32 KiB", "failed", "", r.error});
        return;
    }
    const SimTime own = controller_time();
    rows.push_back({"flash", form + " erase + program 32 KiB", ms(r.work_time), "ms emulated",
                    "64 sector erases, 32768 byte programs"});
    rows.push_back({"flash", form + " vs controller time", fmt::format("{:.3f}", double(r.work_time) / double(own)),
                    "ratio", fmt::format("controller alone: {} ms at 4 MHz", ms(own))});
    rows.push_back({"flash", form + " stack use", std::to_string(stack), "bytes",
                    fmt::format("deepest of every call, of {} available", stack_size)});
}

std::vector<Row> flash_rows(const Context& ctx) {
    std::vector<Row> rows;
    const FlashImage image = full_image();
    {
        const KeilAlgorithm flm = KeilAlgorithm::load((ctx.fw_dir / "flashalgo_keil.FLM").string());
        Module module;
        KeilHost host({module.cpu(), module.clock(), [&module] { return module.fault_message(); }}, flm,
                      KeilLayout::CodeAtTop);
        const ProgramReport r = host.program(image);
        timing_rows(rows, "Keil", r, r.max_stack_used, KeilHost::kStackSize);
        rows.push_back({"flash", "Keil algorithm size", std::to_string(flm.blob.size()), "bytes",
                        fmt::format("PrgCode {} + PrgData {}", flm.code_size, flm.blob.size() - flm.data_offset)});
    }
    {
        const ElfImage loader = ElfImage::load((ctx.fw_dir / "flashloader_iar" / "flashloader_iar.out").string());
        Module module;
        IarHost host({module.cpu(), module.clock(), [&module] { return module.fault_message(); }}, loader);
        const ProgramReport r = host.program(image);
        timing_rows(rows, "IAR", r, r.max_stack_used, IarHost::kStackSize);
        // Code and constants end where the last symbol ends; the rest up to the buffer is padding.
        uint32_t end = 0;
        for (const auto& [name, sym] : loader.symbols())
            if (sym.address < host.buffer_address()) end = std::max(end, (sym.address & ~1u) + sym.size);
        rows.push_back({"flash", "IAR loader size", std::to_string(end - kRamBase), "bytes",
                        "vector table, framework stand-in, loader, constants"});
    }
    return rows;
}

}  // namespace

HC32_BENCH_ROWS(60_flash, flash_rows);

}  // namespace hc32bench
