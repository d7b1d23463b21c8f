// `hc32sim link`: a transmitter and a receiver module on one emulated air.
// Prints a timeline in emulated time (LED changes, button presses, every
// frame on air with its fate at the receiver, serial output as it appears)
// and a summary: frames sent and received, latency of each forwarded serial
// burst, the VCD files written.

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "command.hpp"
#include "front/events.hpp"
#include "front/timeline.hpp"
#include "hc32sim/radio_module.hpp"
#include "hc32sim/serial_line.hpp"
#include "hc32sim/vcd.hpp"
#include "hc32sim/world.hpp"

namespace hc32sim::tool {
namespace {

constexpr std::string_view kTx = "tx";
constexpr std::string_view kRx = "rx";
// Without --serial-at, input starts when the transmitter is in serial-bridge
// mode: its first press, the pass that sees it and the 3 s of blinking.
constexpr SimTime kSerialAfterPress = 4500 * kMillisecond;
constexpr SimTime kSerialAfterGreeting = 3500 * kMillisecond;
// Successive lines of serial input go out as separate bursts this far apart.
constexpr SimTime kSerialLineGap = 500 * kMillisecond;
constexpr SimTime kRunStep = 50 * kMillisecond;
// Every line is a burst of its own on the timeline and in the summary, so the
// input is held whole: a bound keeps memory bounded. (Over 15 minutes of
// bridge traffic at 9600 baud.)
constexpr size_t kMaxLineInput = 1024 * 1024;

struct LinkOptions {
    std::string tx_image;
    std::string rx_image;
    std::vector<std::string> xtals;
    std::string run_for = "20s";
    std::string serial_in;
    std::string serial_at;
    std::vector<std::string> presses;
    std::string vcd_dir;
};

// The whole session: two nodes, the scripted inputs, the printing.
class LinkSession {
public:
    LinkSession(const LinkOptions& o, const std::vector<front::XtalSetting>& xtals, std::vector<front::Press> presses,
                std::vector<std::vector<uint8_t>> lines, SimTime serial_at, SimTime duration)
        : duration_(duration)
    {
        auto crystal = [&](std::string_view name, const std::string& image) {
            return front::choose_xtal(xtals, name, image).value_or(front::kUsualXtalHz);
        };
        tx_ = &world_.add(std::make_unique<RadioModule>(std::string(kTx), crystal(kTx, o.tx_image)));
        rx_ = &world_.add(std::make_unique<RadioModule>(std::string(kRx), crystal(kRx, o.rx_image)));
        tx_->module().load_elf(o.tx_image);
        rx_->module().load_elf(o.rx_image);
        if (!o.vcd_dir.empty()) {
            std::filesystem::create_directories(o.vcd_dir);
            for (RadioModule* node : {tx_, rx_}) {
                const std::string path = (std::filesystem::path(o.vcd_dir) / (node->name() + ".vcd")).string();
                auto vcd = std::make_unique<VcdWriter>(node->module().scheduler(), path);
                trace_board_pins(*vcd, node->module().mcu());
                vcd->start();
                vcd_paths_.push_back(path);
                vcds_.push_back(std::move(vcd));
            }
        }
        for (RadioModule* node : {tx_, rx_}) {
            board_events_.emplace_back(node->name(), node->module().board());
        }
        for (const front::Press& p : presses) {
            tx_->module().board().button().press(p.at, p.hold);
            front::add_press(timeline_, tx_->name(), p);
        }
        SerialEndpoint& serial = tx_->module().board().serial();
        SimTime at = serial_at;
        for (const auto& line : lines) {
            serial.send_at(at, line);
            sent_.push_back({at, serial.send_end_time(), line});
            front::add_serial_in(timeline_, tx_->name(), at, line);
            at = serial.send_end_time() + kSerialLineGap;
        }
    }

    int run()
    {
        const auto host_start = std::chrono::steady_clock::now();
        while (world_.now() < duration_ && !any_stopped()) {
            world_.run_until(std::min(duration_, world_.now() + kRunStep));
            timeline_.print_before(collect(false));
        }
        collect(true);
        timeline_.finish(world_.now());
        for (auto& v : vcds_) {
            v->finish();
        }
        host_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
        summary();
        return any_stopped() ? 1 : 0;
    }

private:
    struct SentBurst {
        SimTime start;
        SimTime end;
        std::vector<uint8_t> bytes;
    };

    bool any_stopped() const
    {
        for (size_t i = 0; i < world_.size(); i++) {
            if (!world_.stopped(i).empty()) {
                return true;
            }
        }
        return false;
    }

    // Adds what happened so far; returns the time before which the
    // timeline is complete.
    SimTime collect(bool final)
    {
        SimTime complete = std::min(world_.now(), air_.collect(timeline_, final));
        for (front::BoardEvents& b : board_events_) {
            complete = std::min(complete, b.collect(timeline_, world_.now(), final));
        }
        for (size_t i = 0; i < world_.size(); i++) {
            if (!world_.stopped(i).empty() && !stop_reported_[i]) {
                stop_reported_[i] = true;
                timeline_.add(world_.node(i).now(), world_.node(i).name(), "stopped: " + world_.stopped(i));
            }
        }
        return complete;
    }

    // Frames from tx that reached rx's packet handler, even damaged.
    unsigned frames_received()
    {
        unsigned n = 0;
        for (const Medium::Record& r : world_.medium().log()) {
            if (r.frame.sender != tx_->radio().medium_id()) {
                continue;
            }
            for (const auto& [id, reception] : r.receptions) {
                n += id == rx_->radio().medium_id() &&
                     (reception == Reception::Delivered || reception == Reception::Corrupted ||
                      reception == Reception::Truncated || reception == Reception::Overflow);
            }
        }
        return n;
    }

    unsigned frames_sent()
    {
        const auto& log = world_.medium().log();
        return static_cast<unsigned>(std::count_if(log.begin(), log.end(), [this](const Medium::Record& r) {
            return r.frame.sender == tx_->radio().medium_id();
        }));
    }

    void summary()
    {
        const double emulated = static_cast<double>(world_.now()) / kSecond;
        fmt::print("\nSummary: {:.3f} s emulated in {:.2f} s of host time ({:.1f} emulated s per host s)\n",
                   emulated, host_seconds_, host_seconds_ > 0 ? emulated / host_seconds_ : 0.0);
        fmt::print("  frames sent by tx: {}, received by rx: {}\n", frames_sent(), frames_received());
        const auto out = front::serial_bursts(rx_->module().board().serial().frames());
        size_t out_bytes = 0;
        for (const front::SerialBurst& b : out) {
            out_bytes += b.bytes.size();
        }
        fmt::print("  rx serial output: {} bytes in {} bursts\n", out_bytes, out.size());
        for (const SentBurst& s : sent_) {
            const front::SerialBurst* match = nullptr;
            for (const front::SerialBurst& b : out) {
                if (b.first_start >= s.start && b.bytes == s.bytes) {
                    match = &b;
                    break;
                }
            }
            if (match != nullptr) {
                fmt::print("  forwarded burst {} ({} bytes): last byte in at {:.6f} s, out at {:.6f} s, "
                           "latency {}\n",
                           front::quoted(s.bytes), s.bytes.size(), static_cast<double>(s.end) / kSecond,
                           static_cast<double>(match->last_end) / kSecond,
                           front::milliseconds(match->last_end - s.end));
            } else {
                fmt::print("  burst {} ({} bytes) did not come out of the receiver\n", front::quoted(s.bytes),
                           s.bytes.size());
            }
        }
        for (size_t i = 0; i < world_.size(); i++) {
            if (!world_.stopped(i).empty()) {
                fmt::print("  {} stopped: {}\n", world_.node(i).name(), world_.stopped(i));
            }
        }
        for (RadioModule* n : {tx_, rx_}) {
            for (const std::string& w : n->radio().warnings()) {
                fmt::print("  {} radio warning: {}\n", n->name(), w);
            }
        }
        for (RadioModule* n : {tx_, rx_}) {
            for (const std::string& line : front::stack_report(n->module().cpu())) {
                fmt::print("  {} {}\n", n->name(), line);
            }
        }
        for (const std::string& p : vcd_paths_) {
            fmt::print("  VCD trace: {}\n", p);
        }
        fmt::print("{}\n", any_stopped() ? "Run ended by a fault." : "Run ended at the requested time.");
    }

    World world_;
    RadioModule* tx_ = nullptr;
    RadioModule* rx_ = nullptr;
    SimTime duration_;
    front::Timeline timeline_{std::cout, true};
    front::AirEvents air_{world_.medium()};
    std::vector<front::BoardEvents> board_events_;
    std::vector<std::unique_ptr<VcdWriter>> vcds_;
    std::vector<std::string> vcd_paths_;
    std::vector<SentBurst> sent_;
    bool stop_reported_[2] = {};
    double host_seconds_ = 0;
};

int run_link(const LinkOptions& o)
{
    std::vector<front::Press> presses = press_options(o.presses);
    const SimTime duration = duration_option(o.run_for, "--for");
    if (duration == 0) {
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
    const std::vector<front::XtalSetting> xtals = xtal_options(o.xtals, {kTx, kRx});

    std::unique_ptr<LinkSession> session;
    try {
        session = std::make_unique<LinkSession>(o, xtals, std::move(presses), std::move(lines), serial_at, duration);
    } catch (const std::runtime_error& e) {
        usage_error(e.what());  // an image or a trace file that cannot be used
    }
    return session->run();
}

void add_link_command(CLI::App& app)
{
    auto options = std::make_shared<LinkOptions>();
    CLI::App* link = app.add_subcommand("link", "run a transmitter and a receiver module on one emulated air");
    link->add_option("--tx", options->tx_image, "transmitter image (ELF)")->required();
    link->add_option("--rx", options->rx_image, "receiver image (ELF)")->required();
    link->add_option("--for", options->run_for, "emulated run time (default 20s)");
    add_serial_in_option(*link, options->serial_in, "the transmitter's serial port; each line is one burst");
    link->add_option("--serial-at", options->serial_at,
                     "when the serial input starts (default: 4.5 s after the first press, else 3.5 s)");
    add_press_option(*link, options->presses, "the transmitter's");
    link->add_option("--vcd", options->vcd_dir, "write tx.vcd and rx.vcd into this directory");
    add_xtal_option(*link, options->xtals, std::string(front::xtal_name(front::kUsualXtalHz)));
    link->callback([options]() { command_exit(run_link(*options)); });
}

}  // namespace

HC32SIM_COMMAND(link, add_link_command);

}  // namespace hc32sim::tool
