// hc32sim run IMAGE.elf [--for 5s] [--serial-in FILE|-] [--serial-at T]
//                       [--press 3.5s[:1.5s]]... [--xtal 26MHz|30MHz] [session options]
// Runs one module and prints its timeline: LED changes, button presses and
// the serial output, with emulated timestamps, then why the run ended.
#include <memory>

#include "command.hpp"
#include "engine/scenario.hpp"
#include "session.hpp"

namespace hc32sim::tool {

namespace {

struct RunOptions {
    std::string image;
    std::string for_text = "5s";
    std::string serial_in;
    std::string serial_at_text = "0s";
    std::vector<std::string> presses;
    SessionOptions session;
};

int run(const RunOptions& o) {
    engine::Scenario scenario;
    scenario.duration = duration_option(o.for_text, "--for");
    engine::ModuleSetup module{.name = std::string(kSingleModule), .image = o.image};
    const SimTime serial_at = duration_option(o.serial_at_text, "--serial-at");
    module.presses = press_options(o.presses);
    if (!o.serial_in.empty()) {
        module.serial.push_back(engine::serial_input_at(serial_at, serial_input_stream(o.serial_in)));
    }
    scenario.modules.push_back(std::move(module));
    apply_xtal_options(o.session, scenario);
    return run_session(scenario, o.session, SessionShape::OneModule);
}

void add_run_command(CLI::App& app) {
    auto o = std::make_shared<RunOptions>();
    CLI::App* sub = app.add_subcommand("run", "run one module and print its timeline");
    sub->add_option("image", o->image, "firmware image (ELF)")->required();
    sub->add_option("--for", o->for_text, "emulated time to run, e.g. 5s, 200ms (default 5s)");
    add_serial_in_option(*sub, o->serial_in, "the serial port");
    sub->add_option("--serial-at", o->serial_at_text, "when the serial input starts (default 0s)");
    add_press_option(*sub, o->presses, "the");
    add_session_options(*sub, o->session, SessionShape::OneModule);
    sub->callback([o] { command_exit(run(*o)); });
}

}  // namespace

HC32SIM_COMMAND(run, add_run_command);

}  // namespace hc32sim::tool
