// The options every command that runs modules on the engine shares (run,
// link, net), added and read in this one place, and the one way such a
// command runs its scenario: build, warn, run, summarise, write the files.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

#include "engine/network.hpp"
#include "engine/scenario.hpp"

namespace hc32sim::tool {

struct SessionOptions {
    std::vector<std::string> xtals;
    std::string vcd;
    std::string vcd_signals;
    std::string vcd_window;
    std::string vcd_timescale = "100ns";
    bool no_skip = false;
    unsigned threads = 0;  // 0: World::default_threads
    std::string json;
    std::string report;
    std::vector<std::string> gdb;  // [NAME=][ADDR:]PORT
    std::string gdb_wait = "on";
    std::string faults = "stop";
};

enum class SessionShape : uint8_t {
    OneModule,  // run: an unnamed timeline, --vcd names a file, no summary
    Modules,    // link: named timeline, --vcd names a folder, --xtal per module
    Scenario,   // net: as link, the crystals come from the scenario
};

void add_session_options(CLI::App& command, SessionOptions& o, SessionShape shape);

// The crystal each module was given by --xtal (usage error for a name not
// in the scenario); modules without one keep theirs.
void apply_xtal_options(const SessionOptions& o, engine::Scenario& scenario);

// Runs `scenario` and returns the exit code. `more` prints what a command
// reports beyond the summary (link's forwarded bursts), from what `watch`
// saw of the serial output as the run went.
int run_session(const engine::Scenario& scenario, const SessionOptions& o, SessionShape shape,
                const std::function<void(engine::Network&, const engine::RunFacts&)>& more = {},
                engine::SerialOutWatch watch = {});

}  // namespace hc32sim::tool
