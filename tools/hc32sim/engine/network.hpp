// The engine under `run`, `link` and `net`: the modules of a scenario on one
// air (World), their inputs and faults scheduled, a merged timeline printed
// as the run goes, and the facts of the run gathered at its end.
//
// Each module keeps its own inputs, faults, traces and collected events, and
// touches the shared air only through its radio, so modules run side by side
// on threads in windows of the air's look-ahead (world.hpp); the timeline is
// collected between windows, on the calling thread.
// The timeline is ordered by time, then module order, then event order,
// never by which module happened to be collected first.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/scenario.hpp"
#include "engine/tally.hpp"
#include "front/events.hpp"
#include "front/timeline.hpp"
#include "gdb/server.hpp"
#include "hc32sim/board.hpp"
#include "hc32sim/medium.hpp"
#include "hc32sim/world.hpp"

namespace hc32sim::engine {

// What goes into each module's VCD trace.
struct VcdChoice {
    std::string path;                  // empty: no traces
    bool one_file = false;             // path is the file of a one-module run, else a folder of NAME.vcd
    std::vector<std::string> signals;  // trace labels; empty: kDefaultVcdSignals
    SimTime from = 0;
    SimTime to = kNever;
    SimTime timescale = 100 * kNanosecond;
};
// Everything but the SPI lines at bit level, which slow a run down and
// fill the file: they are written only when named.
std::vector<std::string> default_vcd_signals();
// Every trace label of the board table, comma-separated.
std::string vcd_signal_names();
// True when `name` is a trace label of the board table.
bool is_vcd_signal(std::string_view name);

// A GDB server for one module (`--gdb`).
struct GdbChoice {
    std::string module;
    gdb::Endpoint where;
    bool wait = true;  // halt before the first instruction until GDB connects
};

struct RunChoices {
    bool named_timeline = true;  // lines carry the module's name (runs of several)
    bool skip_polls = true;
    FaultMode faults = FaultMode::Stop;  // of the modules whose setup names none
    unsigned threads = 1;  // host threads running the modules; the result is the same for any
    // Every printed timeline line, LED change, serial output burst and frame
    // kept for the facts (the JSON and the report show them); off, these
    // take no memory as a run goes on and the facts hold their totals.
    bool full_facts = false;
    SerialOutWatch serial_watch;
    VcdChoice vcd;
    std::vector<GdbChoice> gdb;
};

// The facts of one module at the end of the run.
struct ModuleFacts {
    std::string name;
    std::string image;
    uint32_t xtal_hz = 0;
    bool xtal_given = false;
    SimTime power_on = 0;
    std::string stopped;  // why the module stopped; empty if it ran to the end
    unsigned frames_sent = 0;
    // Frames of others at this module: reached its packet handler, overlapped
    // by another, lost on the air.
    unsigned frames_delivered = 0;
    unsigned frames_collided = 0;
    unsigned frames_lost = 0;
    size_t serial_in_bytes = 0;
    size_t serial_out_bytes = 0;
    size_t serial_out_bursts = 0;
    size_t led_toggles[2] = {};
    std::vector<front::SerialBurst> serial_in;
    // With RunChoices::full_facts only.
    std::vector<Led::Change> leds[2];
    std::vector<front::SerialBurst> serial_out;
    std::vector<FaultWindow> faults;
    std::vector<std::string> radio_warnings;
    std::optional<StackUse> stack;  // none for an image without a stack section
    std::string vcd_path;
};

struct ExpectationResult {
    Expectation expectation;
    bool passed = false;
    std::string detail;  // what was seen
};

struct RunFacts {
    SimTime duration = 0;
    SimTime end = 0;
    uint64_t seed = 1;
    double loss = 0;
    std::vector<ModuleFacts> modules;
    // Every frame with its fate per radio id (= module index), and the
    // printed timeline: empty unless RunChoices::full_facts.
    std::vector<Medium::Record> frames;
    std::vector<front::Timeline::Entry> timeline;
    std::vector<ExpectationResult> expectations;
    uint64_t late_deliveries = 0;  // see Medium::late_deliveries()
    double host_seconds = 0;

    bool any_stopped() const;
    bool expectations_hold() const;
    // 0: ran to the end and every expectation holds; 1 otherwise.
    int exit_code() const { return any_stopped() || !expectations_hold() ? 1 : 0; }
};

class Network {
public:
    // Builds the modules and loads their images. Throws std::runtime_error
    // with a one-line message for an image or trace file that cannot be used.
    Network(const Scenario& scenario, RunChoices choices, std::ostream& out);
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // One line each: modules whose crystal was not given run with the default.
    std::vector<std::string> warnings() const;

    // Runs to the scenario's end or until a module stops, printing the
    // timeline as it goes.
    RunFacts run();

    // The modules' boards, for commands that report more (link's bursts).
    Board& board(size_t module);

private:
    class Node;
    SimTime collect(bool final);
    // The boards and the air let go of what every reader has taken.
    void forget_taken();

    Scenario scenario_;
    RunChoices choices_;
    World world_;
    std::vector<Node*> nodes_;
    front::Timeline timeline_;
    front::AirEvents air_;
    RunTally tally_;
};

// The bursts of serial input, each from its time or when the one before has
// gone out.
std::vector<front::SerialBurst> input_bursts(const std::vector<SerialInput>& inputs);

// The per-module table, the expectations with PASS/FAIL, radio warnings.
void print_summary(std::ostream& out, const RunFacts& facts);
// Only the radio warnings, for a run whose timeline is all it prints.
void print_radio_warnings(std::ostream& out, const RunFacts& facts);

}  // namespace hc32sim::engine
