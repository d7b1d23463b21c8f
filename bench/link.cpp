// Rows of the two-module link (radio_tx_26m and radio_rx_26m on one air):
// serial-to-serial latency of forwarded bursts against their air time, the
// beacon period, and how fast the emulator runs the pair.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench.hpp"
#include "hc32sim/radio_module.hpp"
#include "hc32sim/serial_line.hpp"

namespace hc32bench {
namespace {

using namespace hc32sim;

constexpr uint32_t k26MHz = 26'000'000;
constexpr SimTime kSerialFrame = bit_times(kFrameBits, 9600);

struct Pair {
    World world;
    RadioModule* tx;
    RadioModule* rx;

    explicit Pair(const Context& ctx)
    {
        tx = &world.add(std::make_unique<RadioModule>("tx", k26MHz));
        rx = &world.add(std::make_unique<RadioModule>("rx", k26MHz));
        tx->module().load_elf((ctx.fw_dir / "radio_tx_26m.elf").string());
        rx->module().load_elf((ctx.fw_dir / "radio_rx_26m.elf").string());
    }
    bool stopped() const { return !world.stopped(0).empty() || !world.stopped(1).empty(); }
};

std::string ms(SimTime t) { return fmt::format("{:.3f}", static_cast<double>(t) / kMillisecond); }

double run_timed(Pair& p, SimTime until)
{
    const auto h0 = std::chrono::steady_clock::now();
    p.world.run_until(until);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - h0).count();
}

std::vector<Row> link_rows(const Context& ctx)
{
    std::vector<Row> rows;
    Pair p(ctx);

    // Beacon mode: both modules mostly in delay1ms and the receiver's polls.
    const double beacon_host = run_timed(p, 10 * kSecond);
    std::vector<SimTime> starts;
    for (const Medium::Record& r : p.world.medium().log()) {
        if (r.frame.sender == p.tx->radio().medium_id()) {
            starts.push_back(r.frame.start);
        }
    }
    if (starts.size() >= 2) {
        const SimTime period = (starts.back() - starts.front()) / (starts.size() - 1);
        rows.push_back({"link", "beacon period", ms(period), "ms",
                        fmt::format("1000 ms pause + send + button poll; {} ms on air", ms(p.world.medium().log().front().frame.end -
                                                                                       p.world.medium().log().front().frame.start))});
    }
    rows.push_back({"link", "speed, beacon mode", fmt::format("{:.1f}", 10.0 / beacon_host), "emulated s / host s",
                    "two modules in lockstep; goal >= 5"});

    // Serial-bridge mode: the transmitter polls its UART without pause.
    p.tx->module().board().button().press(10 * kSecond, 1500 * kMillisecond);
    p.world.run_until(15 * kSecond);
    SimTime at = 15 * kSecond;
    double bridge_host = 0;
    SimTime bridge_emulated = 0;
    for (size_t n : {1u, 5u, 17u}) {
        std::vector<uint8_t> burst(n);
        for (size_t i = 0; i < n; i++) {
            burst[i] = static_cast<uint8_t>('a' + i);
        }
        SerialEndpoint& in = p.tx->module().board().serial();
        const size_t out_before = p.rx->module().board().serial().frames().size();
        const size_t frames_before = p.world.medium().log().size();
        in.send_at(at, burst);
        const SimTime last_in = in.send_end_time();
        bridge_host += run_timed(p, last_in + 1 * kSecond);
        bridge_emulated += last_in + 1 * kSecond - at;
        at = last_in + 1 * kSecond;
        const auto& out = p.rx->module().board().serial().frames();
        const auto& log = p.world.medium().log();
        if (p.stopped() || out.size() != out_before + n || log.size() != frames_before + 1) {
            rows.push_back({"link", fmt::format("latency, {}-byte burst", n), "-", "ms", "burst not forwarded"});
            continue;
        }
        const SimTime last_out = out.back().start + kSerialFrame;
        const Frame& f = log.back().frame;
        rows.push_back({"link", fmt::format("latency, {}-byte burst", n), ms(last_out - last_in), "ms",
                        fmt::format("last byte in to last byte out; air time {} ms", ms(f.end - f.start))});
    }
    rows.push_back({"link", "speed, serial-bridge mode",
                    fmt::format("{:.1f}", static_cast<double>(bridge_emulated) / kSecond / bridge_host),
                    "emulated s / host s", "transmitter polling its UART without pause; goal >= 5"});
    return rows;
}

}  // namespace

HC32_BENCH_ROWS(60_link, link_rows);

}  // namespace hc32bench
