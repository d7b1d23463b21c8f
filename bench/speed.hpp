// Emulator speed on one Module: emulated cycles and time against host time,
// and the two rows that report them.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "bench.hpp"
#include "hc32sim/module.hpp"

namespace hc32bench {

// Differences over one measured run, not absolute readings.
struct Speed {
    uint64_t cycles;
    hc32sim::SimTime emulated;
    double host_seconds;
};

// The callable has to advance m itself. The host clock is read last before it and first after it,
// so reading the emulated counters is not timed.
template <typename Fn>
Speed measure(hc32sim::Module& m, Fn run) {
    const uint64_t c0 = m.clock().cycles();
    const hc32sim::SimTime t0 = m.now();
    const auto h0 = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> host = std::chrono::steady_clock::now() - h0;
    return {m.clock().cycles() - c0, m.now() - t0, host.count()};
}

// The run must have taken measurable host time, as both rates divide by it. For example, 2 s
// emulated and 44,240,000 cycles in 0.5 s give 4.00 and 88 Mcycles per host second.
inline void speed_rows(std::vector<Row>& rows, const std::string& item, const Speed& s, const std::string& note) {
    const double emulated = double(s.emulated) / double(hc32sim::kSecond);
    rows.push_back({"emulator", item + " cycles", std::to_string(s.cycles), "cycles", note});
    rows.push_back({"emulator", item + " speed", fmt::format("{:.2f}", emulated / s.host_seconds), "emul. s / host s",
                    fmt::format("{:.0f} Mcycles/host s", s.cycles / s.host_seconds / 1e6)});
}

}  // namespace hc32bench
