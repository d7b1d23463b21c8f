// The core's exceptions: what one costs in emulated cycles, and how fast an
// idle firmware sleeping in WFI runs.
#include <stdexcept>

#include <fmt/core.h>

#include "bench.hpp"
#include "speed.hpp"
#include "hc32sim/module.hpp"

namespace hc32bench {
namespace {

using namespace hc32sim;

std::vector<Row> interrupt_rows(const Context& ctx) {
    std::vector<Row> rows;
    const auto image = [&](const char* stem) {
        return (ctx.fw_dir / "tests" / "interrupts" / (std::string("irq_") + stem + ".elf")).string();
    };
    {
        // The loop's adds count its one-cycle instructions; its branch takes
        // 2 cycles every 37 adds. What is left per tick, less the handler's
        // `bx lr`, is one entry and one return.
        Module m;
        m.load_elf(image("empty_handler"));
        constexpr uint64_t kTicks = 10'000;
        RunResult r = m.run_for(m.clock().cycle_time(kTicks * 1000));
        if (!r.ok()) throw std::runtime_error(r.message);
        const double adds = m.cpu().reg(0);
        const double loop = adds + 2 * (adds / 37);
        const double per_tick = (double(m.clock().cycles()) - loop) / double(kTicks) - 2;
        rows.push_back({"interrupts", "entry + return", fmt::format("{:.1f}", per_tick), "cycles",
                        fmt::format("SysTick every 1000 cycles, empty handler; modelled {} + {}", kExceptionEntryCycles,
                                    kExceptionReturnCycles)});
    }
    {
        Module m;
        m.load_elf(image("blinky"));
        const SimTime span = 100 * kSecond;
        RunResult r{};
        const Speed s = measure(m, [&] { r = m.run_for(span); });
        if (!r.ok()) throw std::runtime_error(r.message);
        rows.push_back({"interrupts", "WFI blinky speed",
                        fmt::format("{:.0f}", double(s.emulated) / double(kSecond) / s.host_seconds),
                        "emul. s / host s",
                        "SysTick every 100 ms at 4 MHz, LED toggled in the handler, WFI between; goal >= 1000"});
    }
    return rows;
}

}  // namespace

HC32_BENCH_ROWS(25_interrupts, interrupt_rows);

}  // namespace hc32bench
