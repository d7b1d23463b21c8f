// Rows of the debugger interface: emulator speed on the receiver's radio
// poll with a debugger attached, once with nothing set and once with one
// breakpoint outside the polling loop (goal: at least 90 % of the speed
// without a debugger, the "receiver radio poll" row).
#include <chrono>

#include <fmt/format.h>

#include "bench.hpp"
#include "hc32sim/module.hpp"
#include "hc32sim/radio_module.hpp"

namespace hc32bench {
namespace {

using namespace hc32sim;

std::vector<Row> debug_rows(const Context& ctx) {
    struct Setting {
        const char* item;
        bool breakpoint;
    };
    std::vector<Row> rows;
    for (Setting s :
         {Setting{"debugger attached, nothing set", false}, Setting{"debugger attached, one breakpoint", true}}) {
        RadioModule node("node", 26'000'000);
        Module& m = node.module();
        m.load_elf((ctx.fw_dir / "radio_rx_26m.elf").string());
        m.cpu().attach_debugger(true);
        // main runs once, before the measured stretch.
        if (s.breakpoint) m.cpu().set_breakpoint(m.cpu().address_of("main"), true);
        std::string stop;
        while ((stop = node.run_until(5 * kSecond)).empty() && m.now() < 5 * kSecond) {
        }
        uint64_t c0 = m.clock().cycles();
        SimTime t0 = m.now();
        auto h0 = std::chrono::steady_clock::now();
        stop = node.run_until(t0 + 10 * kSecond);
        std::chrono::duration<double> host = std::chrono::steady_clock::now() - h0;
        if (!stop.empty()) throw std::runtime_error("radio_rx_26m: " + stop);
        double emulated = double(m.now() - t0) / double(kSecond);
        uint64_t cycles = m.clock().cycles() - c0;
        rows.push_back(
            {"debugger", std::string(s.item) + " speed", fmt::format("{:.2f}", emulated / host.count()),
             "emul. s / host s",
             fmt::format("radio_rx_26m, 10 s idle, {:.0f} Mcycles/host s; goal >= 90 % of receiver radio poll",
                         cycles / host.count() / 1e6)});
    }
    return rows;
}

}  // namespace

HC32_BENCH_ROWS(25_debugger, debug_rows);

}  // namespace hc32bench
