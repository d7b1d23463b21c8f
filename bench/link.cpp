// Rows of the two-module link (radio_tx_26m and radio_rx_26m on one air):
// serial-to-serial latency of forwarded bursts against their air time, the
// beacon period, and how fast the emulator runs the pair.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "bench.hpp"
#include "hc32sim/radio_module.hpp"
#include "hc32sim/serial_line.hpp"

namespace hc32bench {
namespace {

using namespace hc32sim;

constexpr uint32_t k26MHz = 26'000'000;
constexpr SimTime kSerialFrame = bit_times(kFrameBits, 9600);

// A transmitter and a receiver in one World. The World takes over both modules, so tx and rx are
// usable only while it lives. Only the transmitter's image and crystal vary; the receiver's are
// fixed.
struct Pair {
    World world;
    RadioModule* tx;
    RadioModule* rx;

    explicit Pair(const Context& ctx, const char* tx_image = "radio_tx_26m", uint32_t tx_xtal = k26MHz) {
        tx = &world.add(std::make_unique<RadioModule>("tx", tx_xtal));
        rx = &world.add(std::make_unique<RadioModule>("rx", k26MHz));
        tx->module().load_elf((ctx.fw_dir / (std::string(tx_image) + ".elf")).string());
        rx->module().load_elf((ctx.fw_dir / "radio_rx_26m.elf").string());
    }
    bool stopped() const { return !world.stopped(0).empty() || !world.stopped(1).empty(); }
};

std::string ms(SimTime t) { return fmt::format("{:.3f}", static_cast<double>(t) / kMillisecond); }

double run_timed(Pair& p, SimTime until) {
    const auto h0 = std::chrono::steady_clock::now();
    p.world.run_until(until);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - h0).count();
}

// One radio stops answering (CTS never rises) from 5 s to 8 s: how long
// after it answers again the receiver writes a beacon out.
SimTime resume_after_outage(const Context& ctx, const char* tx_image, uint32_t tx_xtal, bool receiver_radio) {
    constexpr SimTime kFrom = 5 * kSecond;
    constexpr SimTime kTo = 8 * kSecond;
    Pair p(ctx, tx_image, tx_xtal);
    Si4463SpiFaults& silent = receiver_radio ? p.rx->spi_faults() : p.tx->spi_faults();
    p.world.run_until(kFrom);
    silent.cts_never(true);
    p.world.run_until(kTo);
    silent.cts_never(false);
    // Eight more seconds bound the search: a link still silent at 16 s counts as never resumed.
    p.world.run_until(kTo + 8 * kSecond);
    for (const auto& f : p.rx->module().board().serial().frames()) {
        // Bytes written before the radio answered again are skipped; a first frame starting at
        // 8.25 s would give 250 ms.
        if (f.start >= kTo) {
            return p.stopped() ? kNever : f.start - kTo;
        }
    }
    return kNever;
}

// Each case builds a fresh Pair, so no outage affects the next, and one that never recovers yields
// a "never" row, not an exception.
void outage_rows(const Context& ctx, std::vector<Row>& rows) {
    struct Case {
        const char* item;
        const char* tx_image;
        uint32_t tx_xtal;
        bool receiver_radio;
        const char* note;
    };
    const Case cases[] = {
        {"resume after 3 s outage, rx radio", "radio_tx_26m", k26MHz, true,
         "first beacon out of radio_rx_26m after its radio answers again"},
        {"resume after 3 s outage, tx radio", "radio_tx_26m", k26MHz, false,
         "radio_tx_26m re-initialises its radio by itself"},
        {"resume after 3 s outage, tx_30m radio", "radio_tx_30m", 30'000'000, false,
         "radio_tx_30m hangs in its CTS wait meanwhile, then goes on"},
    };
    for (const Case& c : cases) {
        const SimTime t = resume_after_outage(ctx, c.tx_image, c.tx_xtal, c.receiver_radio);
        rows.push_back({"link", c.item, t == kNever ? "never" : ms(t), "ms", c.note});
    }
}

// One Pair runs along a single timeline: beacons to 10 s, the mode change to 15 s, then three
// bursts. Each stage starts where the one before it ended, so they must keep their order.
std::vector<Row> link_rows(const Context& ctx) {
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
    // n starts span n - 1 periods: starts at 1.0, 2.1 and 3.2 s give 2.2 s / 2 = 1100 ms. A single
    // start would make the divisor 0.
    if (starts.size() >= 2) {
        const SimTime period = (starts.back() - starts.front()) / (starts.size() - 1);
        rows.push_back(
            {"link", "beacon period", ms(period), "ms",
             fmt::format("1000 ms pause + send + button poll; {} ms on air",
                         ms(p.world.medium().log().front().frame.end - p.world.medium().log().front().frame.start))});
    }
    rows.push_back({"link", "speed, beacon mode", fmt::format("{:.1f}", 10.0 / beacon_host), "emulated s / host s",
                    "two modules in lockstep; goal >= 5"});

    // Serial-bridge mode: the transmitter polls its UART without pause.
    p.tx->module().board().button().press(10 * kSecond, 1500 * kMillisecond);
    // Leaves room for the beacon loop to reach its button check and for the 3 s mode blink, during
    // which the transmitter does not read its UART.
    p.world.run_until(15 * kSecond);
    SimTime at = 15 * kSecond;
    double bridge_host = 0;
    SimTime bridge_emulated = 0;
    // 17 is the longest burst the bridge forwards; it sends a longer one as an empty packet, which
    // the receiver does not write out.
    for (size_t n : {1u, 5u, 17u}) {
        std::vector<uint8_t> burst(n);
        for (size_t i = 0; i < n; i++) {
            burst[i] = static_cast<uint8_t>('a' + i);
        }
        SerialEndpoint& in = p.tx->module().board().serial();
        // Both logs grow over the whole run, so the counts taken here single out what this burst
        // adds.
        const size_t out_before = p.rx->module().board().serial().frames().size();
        const size_t frames_before = p.world.medium().log().size();
        in.send_at(at, burst);
        const SimTime last_in = in.send_end_time();
        bridge_host += run_timed(p, last_in + 1 * kSecond);
        // Must precede the update of at: the stretch runs from the start of this burst to 1 s
        // after its last byte.
        bridge_emulated += last_in + 1 * kSecond - at;
        at = last_in + 1 * kSecond;
        const auto& out = p.rx->module().board().serial().frames();
        const auto& log = p.world.medium().log();
        // A burst of 5 must yield 5 serial bytes and one radio frame; split over two packets it
        // would be rejected here even if all its bytes arrived.
        if (p.stopped() || out.size() != out_before + n || log.size() != frames_before + 1) {
            rows.push_back({"link", fmt::format("latency, {}-byte burst", n), "-", "ms", "burst not forwarded"});
            continue;
        }
        // The latency runs from end of byte to end of byte, so a full frame time is added to the
        // last start.
        const SimTime last_out = out.back().start + kSerialFrame;
        const Frame& f = log.back().frame;
        rows.push_back({"link", fmt::format("latency, {}-byte burst", n), ms(last_out - last_in), "ms",
                        fmt::format("last byte in to last byte out; air time {} ms", ms(f.end - f.start))});
    }
    rows.push_back({"link", "speed, serial-bridge mode",
                    fmt::format("{:.1f}", static_cast<double>(bridge_emulated) / kSecond / bridge_host),
                    "emulated s / host s", "transmitter polling its UART without pause; goal >= 5"});
    outage_rows(ctx, rows);
    return rows;
}

}  // namespace

// Prints after 60_flash, since the names sort as strings.
HC32_BENCH_ROWS(60_link, link_rows);

}  // namespace hc32bench
