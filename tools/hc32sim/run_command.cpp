// hc32sim run IMAGE.elf [--for 5s] [--serial-in FILE|-] [--serial-at T]
//                       [--press 3.5s[:0.2s]]... [--vcd FILE] [--vcd-timescale 100ns]
//                       [--radio auto|none|26MHz|30MHz] [--no-skip]
// Runs one module and prints its timeline: LED changes, button presses and
// the serial output, with emulated timestamps, then why the run ended.
#include <algorithm>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "command.hpp"
#include "hc32sim/chip_map.hpp"
#include "hc32sim/module.hpp"
#include "hc32sim/radio_module.hpp"
#include "hc32sim/vcd.hpp"

namespace hc32sim::tool {

namespace {

struct RunOptions {
    std::string image;
    std::string for_text = "5s";
    std::string serial_in;
    std::string serial_at_text = "0s";
    std::vector<std::string> presses;
    std::string vcd;
    std::string vcd_timescale_text = "100ns";
    std::string radio = "auto";
    bool no_skip = false;
};

constexpr SimTime kSlice = 10 * kMillisecond;
constexpr SimTime kDefaultPress = 200 * kMillisecond;
// Serial bytes closer than this (start to start) are printed on one line.
constexpr SimTime kSerialGap = 2 * kMillisecond;

class Timeline {
public:
    void add(SimTime t, std::string text) { entries_.push_back({t, seq_++, std::move(text)}); }
    // Prints every entry before `upto`, in time order.
    void flush(SimTime upto) {
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return a.t != b.t ? a.t < b.t : a.seq < b.seq; });
        auto it = entries_.begin();
        for (; it != entries_.end() && it->t < upto; ++it) std::printf("%s %s\n", timestamp(it->t).c_str(), it->text.c_str());
        entries_.erase(entries_.begin(), it);
        std::fflush(stdout);
    }

private:
    struct Entry {
        SimTime t;
        uint64_t seq;
        std::string text;
    };
    std::vector<Entry> entries_;
    uint64_t seq_ = 0;
};

// Groups the frames the board's serial endpoint receives into lines.
class SerialPrinter {
public:
    explicit SerialPrinter(const SerialEndpoint& s) : serial_(s) {}
    // Moves new frames into the timeline; a group is closed once `now` is
    // past its last byte by the gap. Returns the start of a still-open group.
    SimTime collect(Timeline& timeline, SimTime now, bool final) {
        const auto& frames = serial_.frames();
        for (; seen_ < frames.size(); ++seen_) {
            const auto& f = frames[seen_];
            if (!bytes_.empty() && f.start - last_ > kSerialGap) close(timeline);
            if (bytes_.empty()) first_ = f.start;
            bytes_.push_back(f.byte);
            last_ = f.start;
        }
        if (!bytes_.empty() && (final || now - last_ > kSerialGap)) close(timeline);
        return bytes_.empty() ? kNever : first_;
    }

private:
    void close(Timeline& timeline) {
        timeline.add(first_, "serial: " + printable(bytes_));
        bytes_.clear();
    }
    const SerialEndpoint& serial_;
    size_t seen_ = 0;
    std::vector<uint8_t> bytes_;
    SimTime first_ = 0, last_ = 0;
};

int run(const RunOptions& o) {
    SimTime length = duration_option(o.for_text, "--for");
    SimTime serial_at = duration_option(o.serial_at_text, "--serial-at");
    SimTime timescale = duration_option(o.vcd_timescale_text, "--vcd-timescale");
    struct Press { SimTime at, duration; };
    std::vector<Press> presses;
    for (const std::string& p : o.presses) {
        auto colon = p.find(':');
        SimTime at = duration_option(p.substr(0, colon), "--press");
        SimTime d = colon == std::string::npos ? kDefaultPress : duration_option(p.substr(colon + 1), "--press");
        if (d == 0) usage_error(fmt::format("--press: '{}' has no duration", p));
        presses.push_back({at, d});
    }

    uint32_t xtal = 0;
    if (o.radio == "26MHz" || (o.radio == "auto" && o.image.find("26m") != std::string::npos)) xtal = 26'000'000;
    else if (o.radio == "30MHz" || (o.radio == "auto" && o.image.find("30m") != std::string::npos)) xtal = 30'000'000;
    else if (o.radio != "none" && o.radio != "auto")
        usage_error(fmt::format("--radio: '{}' is not one of auto, none, 26MHz, 30MHz", o.radio));

    auto module = std::make_unique<Module>();
    std::unique_ptr<Si4463> radio;
    if (xtal) {
        radio = std::make_unique<Si4463>(module->scheduler(), xtal);
        attach_radio(*radio, module->mcu());
    }
    try {
        module->load_elf(o.image);
    } catch (const std::exception& e) {
        usage_error(e.what());
    }
    module->cpu().set_poll_skipping(!o.no_skip);
    SimTime start = module->now();

    std::unique_ptr<VcdWriter> vcd;
    if (!o.vcd.empty()) {
        try {
            vcd = std::make_unique<VcdWriter>(module->scheduler(), o.vcd, timescale);
        } catch (const std::exception& e) {
            usage_error(e.what());
        }
        trace_board_pins(*vcd, module->mcu());
        vcd->start();
    }

    Timeline timeline;
    Scheduler& sched = module->scheduler();
    for (chip::BoardSignal led : {chip::BoardSignal::Led1, chip::BoardSignal::Led2}) {
        const char* name = chip::board_pin(led).name;
        module->mcu().pin(led).watch([&timeline, &sched, name](bool on) {
            timeline.add(sched.now(), fmt::format("{} {}", name, on ? "on" : "off"));
        });
    }
    for (const Press& p : presses) {
        module->board().button().press(start + p.at, p.duration);
        timeline.add(start + p.at, "button pressed");
        timeline.add(start + p.at + p.duration, "button released");
    }
    if (!o.serial_in.empty()) {
        auto bytes = read_serial_input(o.serial_in);
        module->board().serial().send_at(start + serial_at, bytes);
        timeline.add(start + serial_at, fmt::format("serial in: {} bytes", bytes.size()));
    }

    SerialPrinter serial(module->board().serial());
    SimTime end = start + length;
    int code = 0;
    std::string reason;
    for (;;) {
        SimTime slice_end = std::min(end, module->now() + kSlice);
        RunResult r = module->run_until(slice_end);
        SimTime open = serial.collect(timeline, module->now(), false);
        timeline.flush(std::min(open, module->now() + 1));
        if (r.stop == CpuStop::Fault) {
            reason = r.message;
            code = 1;
            break;
        }
        if (auto parked = module->cpu().parked_at()) {
            reason = fmt::format("time-out: the core is stuck in an endless loop at {}", module->cpu().describe(*parked));
            code = 1;
            break;
        }
        if (module->now() >= end) {
            reason = fmt::format("end: ran for {}", o.for_text);
            break;
        }
    }
    serial.collect(timeline, module->now(), true);
    timeline.flush(kNever);
    if (vcd) vcd->finish();
    std::printf("%s %s\n", timestamp(module->now()).c_str(), reason.c_str());
    return code;
}

void add_run_command(CLI::App& app) {
    auto o = std::make_shared<RunOptions>();
    CLI::App* sub = app.add_subcommand("run", "run one module and print its timeline");
    sub->add_option("image", o->image, "firmware image (ELF)")->required();
    sub->add_option("--for", o->for_text, "emulated time to run, e.g. 5s, 200ms (default 5s)");
    sub->add_option("--serial-in", o->serial_in, "bytes to send into the serial port (file, or - for stdin)");
    sub->add_option("--serial-at", o->serial_at_text, "when the serial input starts (default 0s)");
    sub->add_option("--press", o->presses, "button press at T, held for D (default 200ms): T[:D]; repeatable");
    sub->add_option("--vcd", o->vcd, "write a VCD trace of the pins to this file");
    sub->add_option("--vcd-timescale", o->vcd_timescale_text, "VCD time unit (default 100ns)");
    sub->add_option("--radio", o->radio,
                    "Si4463 on the board: auto (by the image name: 26m / 30m), none, 26MHz, 30MHz");
    sub->add_flag("--no-skip", o->no_skip, "execute every poll of busy-wait loops (slower, same result)");
    sub->callback([o] { command_exit(run(*o)); });
}

}  // namespace

HC32SIM_COMMAND(run, add_run_command);

}  // namespace hc32sim::tool
