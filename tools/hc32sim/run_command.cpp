// hc32sim run IMAGE.elf [--for 5s] [--serial-in FILE|-] [--serial-at T]
//                       [--press 3.5s[:1.5s]]... [--vcd FILE] [--vcd-timescale 100ns]
//                       [--xtal 26MHz|30MHz] [--no-skip]
// Runs one module and prints its timeline: LED changes, button presses and
// the serial output, with emulated timestamps, then why the run ended.
#include <algorithm>
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "command.hpp"
#include "front/events.hpp"
#include "front/timeline.hpp"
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
    std::vector<std::string> xtals;
    bool no_skip = false;
};

constexpr SimTime kSlice = 10 * kMillisecond;

int run(const RunOptions& o) {
    const std::string name(kSingleModule);
    SimTime length = duration_option(o.for_text, "--for");
    SimTime serial_at = duration_option(o.serial_at_text, "--serial-at");
    SimTime timescale = duration_option(o.vcd_timescale_text, "--vcd-timescale");
    const std::vector<front::Press> presses = press_options(o.presses);
    // Without a crystal, by option or by image name, the board carries no radio.
    const std::optional<uint32_t> xtal = front::choose_xtal(xtal_options(o.xtals, {kSingleModule}), name, o.image);

    auto module = std::make_unique<Module>();
    std::unique_ptr<Si4463> radio;
    if (xtal) {
        radio = std::make_unique<Si4463>(module->scheduler(), *xtal);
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

    front::Timeline timeline(std::cout, false);
    for (const front::Press& p : presses) {
        module->board().button().press(start + p.at, p.hold);
        front::add_press(timeline, name, {start + p.at, p.hold});
    }
    if (!o.serial_in.empty()) {
        front::SerialInput input = serial_input_stream(o.serial_in);
        if (input.whole()) {
            module->board().serial().send_at(start + serial_at, input.head());
            front::add_serial_in(timeline, name, start + serial_at, input.head());
        } else {
            module->board().serial().stream_at(start + serial_at, input.bytes());
            front::add_serial_stream(timeline, name, start + serial_at, input.head());
        }
    }

    front::BoardEvents board(name, module->board());
    SimTime end = start + length;
    int code = 0;
    std::string reason;
    for (;;) {
        SimTime slice_end = std::min(end, module->now() + kSlice);
        RunResult r = module->run_until(slice_end);
        timeline.print_before(std::min(board.collect(timeline, module->now(), false), module->now()));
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
    board.collect(timeline, module->now(), true);
    if (vcd) vcd->finish();
    for (std::string& line : front::stack_report(module->cpu())) timeline.add(module->now(), "", std::move(line));
    timeline.add(module->now(), "", reason);
    timeline.finish(module->now());
    return code;
}

void add_run_command(CLI::App& app) {
    auto o = std::make_shared<RunOptions>();
    CLI::App* sub = app.add_subcommand("run", "run one module and print its timeline");
    sub->add_option("image", o->image, "firmware image (ELF)")->required();
    sub->add_option("--for", o->for_text, "emulated time to run, e.g. 5s, 200ms (default 5s)");
    add_serial_in_option(*sub, o->serial_in, "the serial port");
    sub->add_option("--serial-at", o->serial_at_text, "when the serial input starts (default 0s)");
    add_press_option(*sub, o->presses, "the");
    sub->add_option("--vcd", o->vcd, "write a VCD trace of the pins to this file");
    sub->add_option("--vcd-timescale", o->vcd_timescale_text, "VCD time unit (default 100ns)");
    add_xtal_option(*sub, o->xtals, "no radio");
    sub->add_flag("--no-skip", o->no_skip, "execute every poll of busy-wait loops (slower, same result)");
    sub->callback([o] { command_exit(run(*o)); });
}

}  // namespace

HC32SIM_COMMAND(run, add_run_command);

}  // namespace hc32sim::tool
