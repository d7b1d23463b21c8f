// `hc32sim link`: a transmitter and a receiver module on one emulated air,
// the two-module form of a scenario, run by the same engine as `net`.
// Prints a timeline in emulated time (LED changes, button presses, every
// frame on air with its fate at the receiver, serial output as it appears)
// and the summary, then the frames from tx to rx and the latency of each
// forwarded serial burst.

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <algorithm>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"
#include "engine/scenario.hpp"
#include "front/events.hpp"
#include "hc32sim/serial_line.hpp"
#include "session.hpp"

namespace hc32sim::tool {
namespace {

constexpr std::string_view kTx = "tx";
constexpr std::string_view kRx = "rx";
constexpr size_t kTxIndex = 0;
constexpr size_t kRxIndex = 1;
// Without --serial-at, input starts when the transmitter is in serial-bridge
// mode: its first press, the pass that sees it and the 3 s of blinking.
constexpr SimTime kSerialAfterPress = 4500 * kMillisecond;
constexpr SimTime kSerialAfterGreeting = 3500 * kMillisecond;
// Successive lines of serial input go out as separate bursts this far apart.
constexpr SimTime kSerialLineGap = 500 * kMillisecond;
// Every line is a burst of its own on the timeline and in the summary, so the
// input is held whole: a bound keeps memory bounded. (Over 15 minutes of
// bridge traffic at 9600 baud.)
constexpr size_t kMaxLineInput = 1024 * 1024;

struct LinkOptions {
    std::string tx_image;
    std::string rx_image;
    std::string run_for = "20s";
    std::string serial_in;
    std::string serial_at;
    std::vector<std::string> presses;
    SessionOptions session;
};

// Each line of input one burst, the next one a gap after the last byte.
std::vector<engine::SerialInput> serial_lines(std::vector<std::vector<uint8_t>> lines, SimTime at) {
    std::vector<engine::SerialInput> inputs;
    for (auto& line : lines) {
        const SimTime end = at + bit_times(kFrameBits * line.size(), SerialEndpoint::kDefaultBaud);
        inputs.push_back({at, std::move(line)});
        at = end + kSerialLineGap;
    }
    return inputs;
}

// For each line sent into tx, the first burst out of rx at or after it with
// the same bytes, found as rx's output comes, so no output needs keeping.
class ForwardedBursts {
public:
    explicit ForwardedBursts(std::vector<front::SerialBurst> inputs)
        : inputs_(std::move(inputs)), out_end_(inputs_.size()) {
        for (size_t i = 0; i < inputs_.size(); i++) {
            waiting_[inputs_[i].bytes].push_back(i);
            longest_ = std::max(longest_, inputs_[i].bytes.size());
        }
    }

    // Sees rx's output; longer bursts than any line cannot match.
    engine::SerialOutWatch watch() {
        return {[this](size_t module, const front::SerialBurst& b) {
                    if (module == kRxIndex) seen(b);
                },
                longest_ + 1};
    }
    // When rx's burst that forwarded line `input` ended, if one did.
    std::optional<SimTime> out_end(size_t input) const { return out_end_.at(input); }

private:
    void seen(const front::SerialBurst& b) {
        auto same = waiting_.find(b.bytes);
        if (same == waiting_.end()) return;
        // The lines are in time order: every one waiting from before this burst is matched by it.
        std::deque<size_t>& lines = same->second;
        while (!lines.empty() && inputs_[lines.front()].first_start <= b.first_start) {
            out_end_[lines.front()] = b.last_end;
            lines.pop_front();
        }
    }

    std::vector<front::SerialBurst> inputs_;
    std::vector<std::optional<SimTime>> out_end_;
    std::map<std::vector<uint8_t>, std::deque<size_t>> waiting_;
    size_t longest_ = 0;
};

// The frames from tx to rx and what became of each line sent into tx.
void link_report(const engine::RunFacts& facts, const ForwardedBursts& forwarded) {
    const engine::ModuleFacts& tx = facts.modules[kTxIndex];
    const engine::ModuleFacts& rx = facts.modules[kRxIndex];
    fmt::print("  frames sent by tx: {}, received by rx: {}\n", tx.frames_sent, rx.frames_delivered);
    fmt::print("  rx serial output: {} bytes in {} bursts\n", rx.serial_out_bytes, rx.serial_out_bursts);
    for (size_t i = 0; i < tx.serial_in.size(); i++) {
        const front::SerialBurst& s = tx.serial_in[i];
        if (const std::optional<SimTime> out = forwarded.out_end(i)) {
            fmt::print("  forwarded burst {} ({} bytes): last byte in at {:.6f} s, out at {:.6f} s, latency {}\n",
                       front::quoted(s.bytes), s.bytes.size(), static_cast<double>(s.last_end) / kSecond,
                       static_cast<double>(*out) / kSecond, front::milliseconds(*out - s.last_end));
        } else {
            fmt::print("  burst {} ({} bytes) did not come out of the receiver\n", front::quoted(s.bytes),
                       s.bytes.size());
        }
    }
}

int run_link(const LinkOptions& o) {
    engine::Scenario scenario;
    std::vector<front::Press> presses = press_options(o.presses);
    scenario.duration = duration_option(o.run_for, "--for");
    if (scenario.duration == 0) {
        usage_error("--for: the run must last longer than 0 s");
    }
    std::vector<std::vector<uint8_t>> lines;
    if (!o.serial_in.empty()) {
        const front::SerialInput input = serial_input_stream(o.serial_in, kMaxLineInput);
        if (!input.whole()) {
            usage_error(fmt::format("--serial-in: '{}' holds more than the {} bytes link forwards", o.serial_in,
                                    kMaxLineInput));
        }
        lines = front::split_lines(input.head());
    } else if (!o.serial_at.empty()) {
        usage_error("--serial-at needs --serial-in");
    }
    SimTime serial_at = presses.empty() ? kSerialAfterGreeting : presses.front().at + kSerialAfterPress;
    if (!o.serial_at.empty()) {
        serial_at = duration_option(o.serial_at, "--serial-at");
    }
    engine::ModuleSetup tx{.name = std::string(kTx), .image = o.tx_image};
    tx.presses = std::move(presses);
    tx.serial = serial_lines(std::move(lines), serial_at);
    scenario.modules.push_back(std::move(tx));
    scenario.modules.push_back({.name = std::string(kRx), .image = o.rx_image});
    apply_xtal_options(o.session, scenario);
    ForwardedBursts forwarded(engine::input_bursts(scenario.modules[kTxIndex].serial));
    return run_session(
        scenario, o.session, SessionShape::Modules,
        [&forwarded](engine::Network&, const engine::RunFacts& facts) { link_report(facts, forwarded); },
        forwarded.watch());
}

void add_link_command(CLI::App& app) {
    auto options = std::make_shared<LinkOptions>();
    CLI::App* link = app.add_subcommand("link", "run a transmitter and a receiver module on one emulated air");
    link->add_option("--tx", options->tx_image, "transmitter image (ELF)")->required();
    link->add_option("--rx", options->rx_image, "receiver image (ELF)")->required();
    link->add_option("--for", options->run_for, "emulated run time (default 20s)");
    add_serial_in_option(*link, options->serial_in, "the transmitter's serial port; each line is one burst");
    link->add_option("--serial-at", options->serial_at,
                     "when the serial input starts (default: 4.5 s after the first press, else 3.5 s)");
    add_press_option(*link, options->presses, "the transmitter's");
    add_session_options(*link, options->session, SessionShape::Modules);
    link->callback([options]() { command_exit(run_link(*options)); });
}

}  // namespace

HC32SIM_COMMAND(link, add_link_command);

}  // namespace hc32sim::tool
