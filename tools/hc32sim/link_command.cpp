// `hc32sim link`: a transmitter and a receiver module on one emulated air.
// Prints a timeline in emulated time (LED changes, button presses, every
// frame on air with its fate at the receiver, serial output as it appears)
// and a summary: frames sent and received, latency of each forwarded serial
// burst, the VCD files written.

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "command.hpp"
#include "hc32sim/radio_module.hpp"
#include "hc32sim/serial_line.hpp"
#include "hc32sim/vcd.hpp"
#include "hc32sim/world.hpp"

namespace hc32sim::tool {
namespace {

constexpr uint32_t kSerialBaud = 9600;
// The transmitter polls its button once per beacon period (about 1.15 s), so
// a default press is held long enough to be seen, and short enough to be
// seen only once (the mode change that follows lasts 3 s).
constexpr SimTime kDefaultPressHold = 1500 * kMillisecond;
// Without --serial-at, input starts when the transmitter is in serial-bridge
// mode: its first press, the pass that sees it and the 3 s of blinking.
constexpr SimTime kSerialAfterPress = 4500 * kMillisecond;
constexpr SimTime kSerialAfterGreeting = 3500 * kMillisecond;
// Successive lines of serial input go out as separate bursts this far apart.
constexpr SimTime kSerialLineGap = 500 * kMillisecond;
// Bytes on the serial line closer than this belong to one printed burst.
constexpr SimTime kSerialBurstGap = 3 * bit_times(kFrameBits, kSerialBaud);
// Events are printed once the run is this far past them, so that a frame's
// fate (known at its end, up to 2.2 s later for the longest packet) and a
// whole serial burst can be shown on one line each.
constexpr SimTime kPrintHorizon = 2500 * kMillisecond;
constexpr SimTime kRunStep = 50 * kMillisecond;

struct Press {
    SimTime at;
    SimTime hold;
};

struct LinkOptions {
    std::string tx_image;
    std::string rx_image;
    unsigned tx_xtal_mhz = 0;  // 0: from the image name
    unsigned rx_xtal_mhz = 0;
    std::string run_for = "20s";
    std::string serial_in;
    std::string serial_at;
    std::vector<std::string> presses;
    std::string vcd_dir;
};

Press parse_press(const std::string& text)
{
    const size_t colon = text.find(':');
    Press p;
    p.at = duration_option(text.substr(0, colon), "--press");
    p.hold = colon == std::string::npos ? kDefaultPressHold : duration_option(text.substr(colon + 1), "--press");
    if (p.hold == 0) {
        usage_error("--press: the hold time must be above 0");
    }
    return p;
}

// 26 or 30 MHz: given, or read from an image name such as radio_tx_30m.elf.
uint32_t crystal_hz(unsigned given_mhz, const std::string& image, const char* option)
{
    if (given_mhz == 0) {
        given_mhz = std::filesystem::path(image).filename().string().find("30m") != std::string::npos ? 30 : 26;
    }
    if (given_mhz != 26 && given_mhz != 30) {
        usage_error(fmt::format("{}: the radio crystal is 26 or 30 (MHz), not {}", option, given_mhz));
    }
    return given_mhz * 1'000'000;
}

// Each line, with its newline, is one burst.
std::vector<std::vector<uint8_t>> split_lines(const std::vector<uint8_t>& bytes)
{
    std::vector<std::vector<uint8_t>> lines;
    std::vector<uint8_t> line;
    for (uint8_t b : bytes) {
        line.push_back(b);
        if (b == '\n') {
            lines.push_back(std::move(line));
            line.clear();
        }
    }
    if (!line.empty()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string quoted(const std::vector<uint8_t>& bytes)
{
    std::string out = "\"";
    for (uint8_t b : bytes) {
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b == '\n') {
            out += "\\n";
        } else if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            out += fmt::format("\\x{:02X}", b);
        }
    }
    return out + "\"";
}

std::string millis(SimTime t) { return fmt::format("{:.3f} ms", static_cast<double>(t) / kMillisecond); }

struct Burst {
    SimTime first_start;  // falling edge of the first start bit
    SimTime last_end;     // end of the last stop bit
    std::vector<uint8_t> bytes;
};

// Groups a serial line's frames into bursts separated by silence.
std::vector<Burst> bursts_of(const std::vector<SerialEndpoint::Frame>& frames, size_t from = 0)
{
    const SimTime frame_time = bit_times(kFrameBits, kSerialBaud);
    std::vector<Burst> out;
    for (size_t i = from; i < frames.size(); i++) {
        const auto& f = frames[i];
        if (out.empty() || f.start > out.back().last_end + kSerialBurstGap) {
            out.push_back({f.start, f.start, {}});
        }
        out.back().bytes.push_back(f.byte);
        out.back().last_end = f.start + frame_time;
    }
    return out;
}

// The whole session: two nodes, the scripted inputs, the printing.
class LinkSession {
public:
    LinkSession(const LinkOptions& o, std::vector<Press> presses, std::vector<std::vector<uint8_t>> lines,
                SimTime serial_at, SimTime duration)
        : presses_(std::move(presses)), lines_(std::move(lines)), duration_(duration)
    {
        tx_ = &world_.add(std::make_unique<RadioModule>("tx", crystal_hz(o.tx_xtal_mhz, o.tx_image, "--tx-xtal")));
        rx_ = &world_.add(std::make_unique<RadioModule>("rx", crystal_hz(o.rx_xtal_mhz, o.rx_image, "--rx-xtal")));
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
        for (const Press& p : presses_) {
            tx_->module().board().button().press(p.at, p.hold);
            pending_.push_back({p.at, fmt::format("tx button pressed, held {}", millis(p.hold))});
        }
        SerialEndpoint& serial = tx_->module().board().serial();
        SimTime at = serial_at;
        for (const auto& line : lines_) {
            serial.send_at(at, line, kSerialBaud);
            sent_.push_back({at, serial.send_end_time(), line});
            pending_.push_back({at, fmt::format("tx serial in ({} bytes): {}", line.size(), quoted(line))});
            at = serial.send_end_time() + kSerialLineGap;
        }
    }

    int run()
    {
        const auto host_start = std::chrono::steady_clock::now();
        while (world_.now() < duration_ && !any_stopped()) {
            world_.run_until(std::min(duration_, world_.now() + kRunStep));
            collect();
            print_until(world_.now() > kPrintHorizon ? world_.now() - kPrintHorizon : 0);
        }
        collect();
        finish_frames();
        print_until(kNever);
        for (auto& v : vcds_) {
            v->finish();
        }
        host_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
        summary();
        return any_stopped() ? 1 : 0;
    }

private:
    struct Event {
        SimTime time;
        std::string text;
    };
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

    RadioModule& node(int medium_id) { return medium_id == tx_->radio().medium_id() ? *tx_ : *rx_; }

    void collect()
    {
        for (RadioModule* n : {tx_, rx_}) {
            collect_led(*n, n->module().board().led1(), "LED1", n == tx_ ? led_seen_[0] : led_seen_[2]);
            collect_led(*n, n->module().board().led2(), "LED2", n == tx_ ? led_seen_[1] : led_seen_[3]);
        }
        collect_frames();
        collect_serial(*rx_, rx_serial_seen_);
        collect_serial(*tx_, tx_serial_seen_);
        for (size_t i = 0; i < world_.size(); i++) {
            if (!world_.stopped(i).empty() && !stop_reported_[i]) {
                stop_reported_[i] = true;
                pending_.push_back({world_.node(i).now(), fmt::format("{} stopped: {}", world_.node(i).name(),
                                                                      world_.stopped(i))});
            }
        }
    }

    void collect_led(RadioModule& n, const Led& led, const char* label, size_t& seen)
    {
        const auto& changes = led.timeline();
        for (; seen < changes.size(); seen++) {
            pending_.push_back({changes[seen].time,
                                fmt::format("{} {} {}", n.name(), label, changes[seen].on ? "on" : "off")});
        }
    }

    void collect_frames()
    {
        const auto& log = world_.medium().log();
        for (; frames_seen_ < log.size() && log[frames_seen_].settled; frames_seen_++) {
            report_frame(log[frames_seen_]);
        }
    }

    // Frames still on air when the run ends.
    void finish_frames()
    {
        const auto& log = world_.medium().log();
        for (; frames_seen_ < log.size(); frames_seen_++) {
            report_frame(log[frames_seen_]);
        }
    }

    void report_frame(const Medium::Record& r)
    {
        const Frame& f = r.frame;
        const bool sender_is_tx = f.sender == tx_->radio().medium_id();
        std::string payload;
        if (f.bytes.empty()) {
            payload = "no length byte";
        } else {
            payload = fmt::format("length byte {}, payload {}", f.bytes[0],
                                  quoted(std::vector<uint8_t>(f.bytes.begin() + 1, f.bytes.end())));
        }
        std::string fate;
        for (const auto& [id, reception] : r.receptions) {
            if (id == f.sender) {
                continue;
            }
            fate += fmt::format(" -> {} {}", node(id).name(), to_string(reception));
            if (sender_is_tx && id == rx_->radio().medium_id() &&
                (reception == Reception::Delivered || reception == Reception::Corrupted ||
                 reception == Reception::Truncated || reception == Reception::Overflow)) {
                frames_received_++;
            }
        }
        if (!r.settled) {
            fate = f.end == kNever ? " (still on air at the end)" : " (not yet decided at the end)";
        }
        const SimTime air = f.end == kNever ? f.planned_air_time() : f.end - f.start;
        pending_.push_back({f.start, fmt::format("{} frame on air, {} air time{}: {}{}", node(f.sender).name(),
                                                 millis(air), f.cut ? " (cut short)" : "", payload, fate)});
        if (sender_is_tx) {
            frames_sent_++;
        }
    }

    // Serial output is printed per burst, once the burst is over.
    void collect_serial(RadioModule& n, size_t& seen)
    {
        const auto& frames = n.module().board().serial().frames();
        const bool done = world_.now() >= duration_ || any_stopped();
        for (const Burst& b : bursts_of(frames, seen)) {
            if (!done && b.last_end + kSerialBurstGap > world_.now()) {
                break;  // may still grow
            }
            pending_.push_back({b.first_start, fmt::format("{} serial out ({} bytes): {}", n.name(),
                                                           b.bytes.size(), quoted(b.bytes))});
            seen += b.bytes.size();
        }
    }

    void print_until(SimTime t)
    {
        std::stable_sort(pending_.begin(), pending_.end(),
                         [](const Event& a, const Event& b) { return a.time < b.time; });
        size_t n = 0;
        for (; n < pending_.size() && pending_[n].time <= t; n++) {
            fmt::print("{} {}\n", timestamp(pending_[n].time), pending_[n].text);
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        std::fflush(stdout);
    }

    void summary()
    {
        const double emulated = static_cast<double>(world_.now()) / kSecond;
        fmt::print("\nSummary: {:.3f} s emulated in {:.2f} s of host time ({:.1f} emulated s per host s)\n",
                   emulated, host_seconds_, host_seconds_ > 0 ? emulated / host_seconds_ : 0.0);
        fmt::print("  frames sent by tx: {}, received by rx: {}\n", frames_sent_, frames_received_);
        const auto out = bursts_of(rx_->module().board().serial().frames());
        size_t out_bytes = 0;
        for (const Burst& b : out) {
            out_bytes += b.bytes.size();
        }
        fmt::print("  rx serial output: {} bytes in {} bursts\n", out_bytes, out.size());
        for (const SentBurst& s : sent_) {
            const Burst* match = nullptr;
            for (const Burst& b : out) {
                if (b.first_start >= s.start && b.bytes == s.bytes) {
                    match = &b;
                    break;
                }
            }
            if (match != nullptr) {
                fmt::print("  forwarded burst {} ({} bytes): last byte in at {:.6f} s, out at {:.6f} s, "
                           "latency {}\n",
                           quoted(s.bytes), s.bytes.size(), static_cast<double>(s.end) / kSecond,
                           static_cast<double>(match->last_end) / kSecond, millis(match->last_end - s.end));
            } else {
                fmt::print("  burst {} ({} bytes) did not come out of the receiver\n", quoted(s.bytes),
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
        for (const std::string& p : vcd_paths_) {
            fmt::print("  VCD trace: {}\n", p);
        }
        fmt::print("{}\n", any_stopped() ? "Run ended by a fault." : "Run ended at the requested time.");
    }

    World world_;
    RadioModule* tx_ = nullptr;
    RadioModule* rx_ = nullptr;
    std::vector<Press> presses_;
    std::vector<std::vector<uint8_t>> lines_;
    SimTime duration_;
    std::vector<std::unique_ptr<VcdWriter>> vcds_;
    std::vector<std::string> vcd_paths_;
    std::vector<SentBurst> sent_;
    std::vector<Event> pending_;
    size_t led_seen_[4] = {};
    size_t frames_seen_ = 0;
    size_t rx_serial_seen_ = 0;
    size_t tx_serial_seen_ = 0;
    bool stop_reported_[2] = {};
    unsigned frames_sent_ = 0;
    unsigned frames_received_ = 0;
    double host_seconds_ = 0;
};

int run_link(const LinkOptions& o)
{
    std::vector<Press> presses;
    for (const std::string& p : o.presses) {
        presses.push_back(parse_press(p));
    }
    std::sort(presses.begin(), presses.end(), [](const Press& a, const Press& b) { return a.at < b.at; });
    const SimTime duration = duration_option(o.run_for, "--for");
    if (duration == 0) {
        usage_error("--for: the run must last longer than 0 s");
    }
    std::vector<std::vector<uint8_t>> lines;
    if (!o.serial_in.empty()) {
        lines = split_lines(read_serial_input(o.serial_in));
    } else if (!o.serial_at.empty()) {
        usage_error("--serial-at needs --serial-in");
    }
    SimTime serial_at = presses.empty() ? kSerialAfterGreeting : presses.front().at + kSerialAfterPress;
    if (!o.serial_at.empty()) {
        serial_at = duration_option(o.serial_at, "--serial-at");
    }
    crystal_hz(o.tx_xtal_mhz, o.tx_image, "--tx-xtal");
    crystal_hz(o.rx_xtal_mhz, o.rx_image, "--rx-xtal");

    std::unique_ptr<LinkSession> session;
    try {
        session = std::make_unique<LinkSession>(o, std::move(presses), std::move(lines), serial_at, duration);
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
    link->add_option("--serial-in", options->serial_in,
                     "bytes for the transmitter's serial port, from FILE or - (stdin); each line is one burst");
    link->add_option("--serial-at", options->serial_at,
                     "when the serial input starts (default: 4.5 s after the first press, else 3.5 s)");
    link->add_option("--press", options->presses,
                     "press the transmitter's button at TIME[:HOLD] (default hold 1.5s); may be repeated");
    link->add_option("--vcd", options->vcd_dir, "write tx.vcd and rx.vcd into this directory");
    link->add_option("--tx-xtal", options->tx_xtal_mhz,
                     "transmitter's radio crystal in MHz, 26 or 30 (default: from the image name)");
    link->add_option("--rx-xtal", options->rx_xtal_mhz,
                     "receiver's radio crystal in MHz, 26 or 30 (default: from the image name)");
    link->callback([options]() { command_exit(run_link(*options)); });
}

}  // namespace

HC32SIM_COMMAND(link, add_link_command);

}  // namespace hc32sim::tool
