// How a link run's memory grows with emulated time: `hc32sim link` of the
// beacon transmitter and the receiver, run for a short and a long time in a
// child process each (its peak is its own), and the peak's
// growth per emulated minute between the two. Records that only grow with
// time show here; bounded ones do not.
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench.hpp"
#include "child.hpp"

namespace hc32bench {
namespace {

constexpr unsigned kShortSeconds = 60;
constexpr unsigned kLongSeconds = 300;

// Peak memory of one link run.
long link_peak_kib(const Context& ctx, unsigned seconds) {
    const std::string tx = (ctx.fw_dir / "radio_tx_26m.elf").string();
    const std::string rx = (ctx.fw_dir / "radio_rx_26m.elf").string();
    const std::string run_for = fmt::format("{}s", seconds);
    const ChildRun r =
        run_hc32sim({"link", "--tx", tx, "--rx", rx, "--xtal", "26MHz", "--for", run_for, "--threads", "1"});
    if (r.exit_code != 0) throw std::runtime_error(fmt::format("hc32sim link exited with {}", r.exit_code));
    return r.peak_kib;
}

std::vector<Row> memory_rows(const Context& ctx) {
    const long short_kib = link_peak_kib(ctx, kShortSeconds);
    const long long_kib = link_peak_kib(ctx, kLongSeconds);
    const double minutes = (kLongSeconds - kShortSeconds) / 60.0;
    return {
        {"memory", "link run, peak memory growth", fmt::format("{:.1f}", (long_kib - short_kib) / minutes),
         "KiB / emulated min",
         fmt::format("peak {} KiB after {} s, {} KiB after {} s", short_kib, kShortSeconds, long_kib, kLongSeconds)}};
}

}  // namespace

HC32_BENCH_ROWS(67_memory, memory_rows);

}  // namespace hc32bench
