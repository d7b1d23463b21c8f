/*
 * Turns the shared command-line options of a simulator session into engine settings, then runs a
 * scenario with them and writes its results. Parsing fills a SessionOptions, which is checked and
 * converted only when a run starts, so option texts stay raw until then. Crystal settings are the
 * exception: they are written into the scenario itself, which has to happen before the run because
 * the run takes the scenario as const. Bad input goes to usage_error, and the code after such
 * calls relies on it not returning. The session shape decides how names, traces and the closing
 * output are handled.
 */
#include "session.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "command.hpp"
#include "engine/report.hpp"

namespace hc32sim::tool {

namespace {

// --gdb: one server per module named (the module of a one-module run needs no name).
std::vector<engine::GdbChoice> gdb_choices(const SessionOptions& o, SessionShape shape,
                                           const engine::Scenario& scenario) {
    // Checked even when no --gdb was given, so a misspelt value is reported rather than ignored.
    if (o.gdb_wait != "on" && o.gdb_wait != "off") {
        usage_error(fmt::format("--gdb-wait: '{}' is neither on nor off", o.gdb_wait));
    }
    const bool one = shape == SessionShape::OneModule;
    std::vector<engine::GdbChoice> out;
    for (const std::string& text : o.gdb) {
        const size_t eq = text.find('=');
        engine::GdbChoice g{.module = one ? scenario.modules.front().name : text.substr(0, eq),
                            .where = {},
                            .wait = o.gdb_wait == "on"};
        const std::optional<gdb::Endpoint> where = gdb::parse_endpoint(
            one || eq == std::string::npos ? std::string_view(text) : std::string_view(text).substr(eq + 1));
        // A missing '=' is caught here, before the name, which would be the whole text in that
        // case, is used. It also guards the dereference of the endpoint below.
        if ((!one && eq == std::string::npos) || !where) {
            usage_error(fmt::format("--gdb: '{}' is not {}[ADDR:]PORT", text, one ? "" : "NAME="));
        }
        g.where = *where;
        const bool known = std::any_of(scenario.modules.begin(), scenario.modules.end(),
                                       [&g](const engine::ModuleSetup& m) { return m.name == g.module; });
        // With one module every --gdb gets the same module name, so a second one is refused here
        // as a duplicate.
        const bool twice =
            std::any_of(out.begin(), out.end(), [&g](const engine::GdbChoice& c) { return c.module == g.module; });
        if (!known || twice) {
            usage_error(
                fmt::format("--gdb: '{}' {}", g.module, twice ? "has a server already" : "is no module of the run"));
        }
        out.push_back(std::move(g));
    }
    return out;
}

// The module count serves only to pick the default number of threads. GDB servers, full facts and
// the serial watch are not set here; run_session adds them afterwards.
engine::RunChoices choices(const SessionOptions& o, SessionShape shape, size_t modules) {
    engine::RunChoices c;
    c.named_timeline = shape != SessionShape::OneModule;
    c.skip_polls = !o.no_skip;
    const std::optional<FaultMode> faults = front::parse_fault_mode(o.faults);
    if (!faults) {
        usage_error(fmt::format("--faults: '{}' is neither stop nor vector", o.faults));
    }
    c.faults = *faults;
    // Zero can only mean that --threads was not given, since the option's range starts at 1.
    // hardware_concurrency may itself return 0 when the host cannot tell.
    c.threads = o.threads != 0 ? o.threads : World::default_threads(modules, std::thread::hardware_concurrency());
    c.vcd.path = o.vcd;
    c.vcd.one_file = shape == SessionShape::OneModule;
    c.vcd.timescale = duration_option(o.vcd_timescale, "--vcd-timescale");
    if (!o.vcd_signals.empty()) {
        std::istringstream in(o.vcd_signals);
        // Splits at commas without trimming: "sck, mosi" yields "sck" and " mosi" with its space.
        // An empty name between two commas is checked like any other, while a single trailing
        // comma adds no name.
        for (std::string name; std::getline(in, name, ',');) {
            if (!engine::is_vcd_signal(name)) {
                usage_error(
                    fmt::format("--vcd-signals: '{}' is not a signal (signals: {})", name, engine::vcd_signal_names()));
            }
            c.vcd.signals.push_back(name);
        }
    }
    // Without a window, from and to keep the defaults of RunChoices.
    if (!o.vcd_window.empty()) {
        const std::optional<front::Window> w = front::parse_window(o.vcd_window);
        if (!w) {
            usage_error(
                fmt::format("--vcd-window: '{}' is not FROM..TO with FROM before TO (like 2s..4.5s)", o.vcd_window));
        }
        c.vcd.from = w->from;
        c.vcd.to = w->to;
    }
    return c;
}

// An output file that cannot be written fails before the run, not after it.
void check_writable(const std::string& path, const char* option) {
    // An empty path means the option was not given. Opening for output creates the file or empties
    // an existing one, so earlier contents are gone even if the run then fails.
    if (!path.empty() && !std::ofstream(path)) {
        usage_error(fmt::format("{}: cannot write '{}'", option, path));
    }
}

}  // namespace

// CLI11 keeps references to the fields of `o` and fills them when it parses, so `o` must outlive
// the parsing. An option that is not given leaves the field's initial value in place.
void add_session_options(CLI::App& command, SessionOptions& o, SessionShape shape) {
    const bool one = shape == SessionShape::OneModule;
    if (shape != SessionShape::Scenario) {
        add_xtal_option(command, o.xtals, std::string(front::xtal_name(front::kDefaultXtalHz)));
    }
    command.add_option("--vcd", o.vcd,
                       one ? "write a VCD trace of the pins to this file"
                           : "write a VCD trace of each module's pins (NAME.vcd) into this folder");
    command.add_option("--vcd-signals", o.vcd_signals,
                       fmt::format("signals to trace, comma-separated, from {} (default: all but the SPI lines "
                                   "sck, mosi and miso, which are traced bit by bit only when named)",
                                   engine::vcd_signal_names()));
    command.add_option("--vcd-window", o.vcd_window, "trace only from FROM to TO, e.g. 2s..4.5s");
    command.add_option("--vcd-timescale", o.vcd_timescale, "VCD time unit (default 100ns)");
    command.add_option("--faults", o.faults,
                       "stop (default): a fault the core detects ends the run with its message; vector: the "
                       "firmware's HardFault handler runs, as on the chip (a fault inside it is a lockup)");
    command.add_flag("--no-skip", o.no_skip, "execute every poll of busy-wait loops (slower, same result)");
    // The lower bound of 1 keeps 0 free as the mark for "not given".
    command
        .add_option("--threads", o.threads,
                    fmt::format("host threads running the modules (default: one per {} modules, at most one per "
                                "core; the result is the same for any)",
                                World::kNodesPerThread))
        ->check(CLI::Range(1u, 1024u));
    command.add_option("--json", o.json, "write the facts of the run as one JSON document (see docs/scenario.md)");
    command.add_option("--report", o.report, "write a page (HTML) with a lane per module over time");
    command.add_option("--gdb", o.gdb,
                       one ? "serve GDB at [ADDR:]PORT (address 127.0.0.1 unless named; port 0: a free one)"
                           : "serve GDB for module NAME at NAME=[ADDR:]PORT (address 127.0.0.1 unless named; "
                             "port 0: a free one); the whole run stands still while a module is halted");
    command.add_option("--gdb-wait", o.gdb_wait,
                       "on (default): halt at the reset vector until GDB connects; off: run until it does");
}

// Gathers all module names first, because the settings are parsed against the full list, then
// looks up each module's crystal. A module without a match is left untouched.
void apply_xtal_options(const SessionOptions& o, engine::Scenario& scenario) {
    std::vector<std::string> names;
    for (const engine::ModuleSetup& m : scenario.modules) {
        names.push_back(m.name);
    }
    const std::vector<front::XtalSetting> settings = xtal_options(o.xtals, names);
    for (engine::ModuleSetup& m : scenario.modules) {
        if (const std::optional<uint32_t> hz = front::choose_xtal(settings, m.name)) {
            m.xtal_hz = hz;
        }
    }
}

int run_session(const engine::Scenario& scenario, const SessionOptions& o, SessionShape shape,
                const std::function<void(engine::Network&, const engine::RunFacts&)>& more,
                engine::SerialOutWatch watch) {
    // Options are checked before the output files are touched and before the network is built, so
    // a mistyped option leaves existing files as they were.
    engine::RunChoices c = choices(o, shape, scenario.modules.size());
    c.gdb = gdb_choices(o, shape, scenario);
    c.full_facts = !o.json.empty() || !o.report.empty();
    c.serial_watch = std::move(watch);
    check_writable(o.json, "--json");
    check_writable(o.report, "--report");
    // Declared outside the try so that it lives on through the run and the callback. Only
    // exceptions from construction become usage errors; one thrown by run() passes on to the
    // caller.
    std::unique_ptr<engine::Network> network;
    try {
        network = std::make_unique<engine::Network>(scenario, c, std::cout);
    } catch (const std::exception& e) {
        usage_error(e.what());  // an image or a trace file that cannot be used
    }
    for (const std::string& w : network->warnings()) {
        std::fprintf(stderr, "hc32sim: warning: %s\n", w.c_str());
    }
    const engine::RunFacts facts = network->run();
    if (shape != SessionShape::OneModule) {
        engine::print_summary(std::cout, facts);
    } else {
        engine::print_radio_warnings(std::cout, facts);
    }
    // An empty std::function throws when called, hence the test. The callback prints after the
    // summary, while the network still exists.
    if (more) {
        more(*network, facts);
    }
    std::cout.flush();
    // The document is built only if a path was given. The earlier check showed just that the file
    // could be opened, so the write itself can still fail, for instance on a full disk.
    if (!o.json.empty() && !engine::write_file(o.json, engine::facts_json(facts).dump(2) + "\n")) {
        usage_error(fmt::format("--json: cannot write '{}'", o.json));
    }
    if (!o.report.empty() && !engine::write_file(o.report, engine::report_html(facts))) {
        usage_error(fmt::format("--report: cannot write '{}'", o.report));
    }
    return facts.exit_code();
}

}  // namespace hc32sim::tool
