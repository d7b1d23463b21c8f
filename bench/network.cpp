// Rows of networks on one air (`hc32sim net`): emulated seconds per host
// second and peak memory for 2, 16, 64 and 256 modules, one receiver in
// eight and the rest beacon transmitters, each run in a child process of its
// own so that its peak memory is its own (wait4's ru_maxrss).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench.hpp"
#include "child.hpp"
#include "hc32sim/world.hpp"

namespace hc32bench {
namespace {

struct Size {
    unsigned modules;
    unsigned seconds;  // emulated
    double goal;       // emulated s per host s on a 16-core machine
};
constexpr Size kSizes[] = {{2, 20, 100}, {16, 10, 0}, {64, 8, 5}, {256, 5, 1}};

// Receivers first in each group of eight; transmitters switched on spread
// over one beacon period, so that some beacons collide and most do not.
std::string scenario(const Context& ctx, const Size& s) {
    const std::string rx = (ctx.fw_dir / "radio_rx_26m.elf").string();
    const std::string tx = (ctx.fw_dir / "radio_tx_26m.elf").string();
    std::string text = fmt::format("duration: {}s\nseed: 1\nmodules:\n", s.seconds);
    for (unsigned i = 0; i < s.modules; i++) {
        const bool receiver = i % 8 == 0;
        text += fmt::format("  - {{name: m{}, image: {}, xtal: 26MHz, power_on: {:.6f}s}}\n", i, receiver ? rx : tx,
                            receiver ? 0.0 : 1.0 * i / s.modules);
    }
    return text;
}

struct NetRun {
    double emulated_per_host = 0;
    long peak_kib = 0;
};

NetRun run_child(const std::string& scenario_path, unsigned threads) {
    const ChildRun child = run_hc32sim({"net", scenario_path, "--threads", std::to_string(threads)});
    if (child.exit_code > 1) throw std::runtime_error(fmt::format("hc32sim net exited with {}", child.exit_code));
    const std::string& text = child.output;
    NetRun r;
    r.peak_kib = child.peak_kib;
    const size_t at = text.find("Summary: ");
    double emulated = 0, host = 0;
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at, "Summary: %lf s emulated in %lf s of host time", &emulated, &host) != 2 ||
        host <= 0) {
        throw std::runtime_error("no summary from hc32sim net");
    }
    r.emulated_per_host = emulated / host;
    return r;
}

std::vector<Row> network_rows(const Context& ctx) {
    std::vector<Row> rows;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / fmt::format("hc32bench_net_{}", getpid());
    std::filesystem::create_directories(dir);
    for (const Size& s : kSizes) {
        const std::string path = (dir / fmt::format("net{}.yaml", s.modules)).string();
        std::ofstream(path) << scenario(ctx, s);
        // One thread, the default and one per core (each once): the result
        // is the same, the speed shows what the threads bring here.
        const unsigned by_default = hc32sim::World::default_threads(s.modules, cores);
        std::vector<unsigned> counts = {1u, by_default, std::min(cores, s.modules)};
        counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
        for (const unsigned threads : counts) {
            const NetRun r = run_child(path, threads);
            const std::string what = fmt::format("{} modules, {} thread{}{}", s.modules, threads,
                                                 threads == 1 ? "" : "s", threads == by_default ? " (default)" : "");
            const std::string goal = s.goal > 0 ? fmt::format("; goal >= {:g} on 16 cores: {}", s.goal,
                                                              r.emulated_per_host >= s.goal ? "met" : "not met")
                                                : "";
            rows.push_back({"network", "speed, " + what, fmt::format("{:.2f}", r.emulated_per_host),
                            "emulated s / host s",
                            fmt::format("{} s emulated, {} cores here{}", s.seconds, cores, goal)});
            rows.push_back({"network", "peak memory, " + what, fmt::format("{:.1f}", r.peak_kib / 1024.0), "MiB",
                            fmt::format("{:.2f} MiB per module", r.peak_kib / 1024.0 / s.modules)});
        }
    }
    std::filesystem::remove_all(dir);
    return rows;
}

}  // namespace

HC32_BENCH_ROWS(65_network, network_rows);

}  // namespace hc32bench
