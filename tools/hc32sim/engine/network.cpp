/*
 * Runs the modules of a scenario on one shared air and turns what happened into printed lines and
 * a record of facts. Construction builds one Node per module inside the World, queues its faults
 * and trace, and puts the known inputs on the timeline. run() then repeats one cycle: advance the
 * World, collect events, print what is complete, feed the tally, and let boards and air drop what
 * both readers have taken. One index names a module in nodes_, the World, the tally and the air's
 * radio ids, so nodes must be added in scenario order. print_summary() works from the finished
 * facts alone.
 */
#include "engine/network.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "hc32sim/chip_map.hpp"
#include "hc32sim/radio_module.hpp"
#include "hc32sim/serial_line.hpp"
#include "hc32sim/si4463_faults.hpp"
#include "hc32sim/vcd.hpp"

namespace hc32sim::engine {

namespace {

// How far the run goes between printing the timeline.
constexpr SimTime kPrintStep = 50 * kMillisecond;

// Both the default signal choice and trace()'s decision to turn on bit-level pins depend on this
// list.
constexpr std::string_view kSpiBitSignals[] = {"sck", "mosi", "miso"};

bool is_spi_bit_signal(std::string_view name) {
    return std::find(std::begin(kSpiBitSignals), std::end(kSpiBitSignals), name) != std::end(kSpiBitSignals);
}

// Both spans are half-open, so a window that ends exactly when a frame starts does not touch it.
bool overlaps(const FaultWindow& w, const Frame& f) { return w.at < f.end && f.start < w.at + w.length; }

// "4s", "3.5s", "0.25s"
std::string seconds_text(SimTime t) {
    // The remainder is padded to twelve digits so that its leading zeros survive: a quarter second
    // past 3 s gives "3.250000000000", not a shortened fraction.
    std::string s = fmt::format("{}.{:012}", t / kSecond, t % kSecond);
    // The point stops this loop, so whole seconds keep their own zeros: "10.000000000000" shrinks
    // to "10." and then, below, to "10".
    while (s.back() == '0') {
        s.pop_back();
    }
    if (s.back() == '.') {
        s.pop_back();
    }
    return s + "s";
}

}  // namespace

// Board pins without a label have a null trace and are skipped; the rest come in board table
// order.
std::vector<std::string> default_vcd_signals() {
    std::vector<std::string> names;
    for (const chip::BoardPin& p : chip::kBoardPins) {
        if (p.trace && !is_spi_bit_signal(p.trace)) {
            names.emplace_back(p.trace);
        }
    }
    return names;
}

std::string vcd_signal_names() {
    std::string names;
    for (const chip::BoardPin& p : chip::kBoardPins) {
        if (p.trace) {
            names += (names.empty() ? "" : ",") + std::string(p.trace);
        }
    }
    return names;
}

bool is_vcd_signal(std::string_view name) {
    // The null test must come first, because comparing a string_view with a null char pointer is
    // undefined.
    return std::any_of(std::begin(chip::kBoardPins), std::end(chip::kBoardPins),
                       [name](const chip::BoardPin& p) { return p.trace && name == p.trace; });
}

// Works out when each input occupies the line, assuming the default baud rate. An input due while
// the one before is still going out waits for it. With a frame time of F, 3 bytes at 0 and 2 bytes
// at F give bursts 0 to 3F and 3F to 5F. The list is taken in the order given, not sorted.
std::vector<front::SerialBurst> input_bursts(const std::vector<SerialInput>& inputs) {
    const SimTime frame_time = bit_times(kFrameBits, SerialEndpoint::kDefaultBaud);
    std::vector<front::SerialBurst> bursts;
    SimTime free_from = 0;
    for (const SerialInput& s : inputs) {
        const SimTime start = std::max(s.at, free_from);
        free_from = start + frame_time * s.bytes.size();
        bursts.push_back({start, free_from, s.bytes});
    }
    return bursts;
}

bool RunFacts::any_stopped() const {
    return std::any_of(modules.begin(), modules.end(), [](const ModuleFacts& m) { return !m.stopped.empty(); });
}

// True for a run without expectations, so such a run fails only if a module stopped.
bool RunFacts::expectations_hold() const {
    return std::all_of(expectations.begin(), expectations.end(), [](const ExpectationResult& e) { return e.passed; });
}

// One module of the scenario: its radio module, switched on at its time,
// with its inputs, faults and trace.
// Enough of the radio's command and FIFO history for a look in a debugger.
constexpr size_t kRadioLogEntries = 64;

class Network::Node : public WorldNode {
public:
    // Prepares everything that can be set before time moves: image, fault mode, fault events,
    // trace and debugger. The callbacks hold this node's address, so a Node must stay where it was
    // built; the World owns it through a unique_ptr.
    Node(const ModuleSetup& setup, uint32_t xtal_hz, const RunChoices& choices)
        : setup_(setup), inner_(setup.name, xtal_hz), events_(setup.name, inner_.module().board()) {
        Module& m = inner_.module();
        m.load_elf(setup.image);
        // Nothing here reads the radio's command history: keep it short.
        inner_.radio().set_log_length(kRadioLogEntries);
        m.cpu().set_poll_skipping(choices.skip_polls);
        // A fault mode in the module's own setup wins over the one chosen for the whole run.
        m.cpu().set_fault_mode(setup.faults_mode.value_or(choices.faults));
        m.set_system_reset_listener([this] { events_.note(inner_.now(), "system reset request (AIRCR.SYSRESETREQ)"); });
        // Silent windows need nothing on the SPI side, since the air's drop filter applies them.
        if (std::any_of(setup.faults.begin(), setup.faults.end(),
                        [](const FaultWindow& w) { return w.fault != RadioFault::Silent; })) {
            inner_.spi_faults();  // in place before the first byte, not mid-frame
        }
        for (const FaultWindow& w : setup.faults) {
            schedule(w);
        }
        if (!choices.vcd.path.empty()) {
            trace(choices.vcd);
        }
        // Only the module with the matching name gets a server; the others run without one.
        for (const GdbChoice& g : choices.gdb) {
            if (g.module == setup.name) {
                gdb_ = std::make_unique<gdb::Server>(
                    g.where, g.wait, inner_, [this] { reset(); }, choices.named_timeline);
            }
        }
        // A module that is on from the start takes its inputs now, without the extra reset() that
        // a later power-on goes through in run_until().
        if (setup.power_on == 0) {
            power_up();
        }
    }

    const std::string& name() const override { return inner_.name(); }
    Si4463& radio() override { return inner_.radio(); }
    SimTime now() const override { return inner_.now(); }

    // Advances this module to t and returns why it stopped, or an empty string. With power-on at
    // 120 ms, a call for 100 ms only moves the clock; a call for 150 ms moves it to 120 ms,
    // resets, queues the inputs and runs the rest. A call for exactly 120 ms leaves the module off
    // until the next one.
    std::string run_until(SimTime t) override {
        Module& m = inner_.module();
        if (!powered_) {
            // Switched off, the board only sees time pass.
            m.scheduler().advance_to(std::min(t, setup_.power_on));
            if (t <= setup_.power_on) {
                return {};
            }
            reset();
            power_up();
        }
        // With a debugger attached, the server drives the module in place of the direct run.
        std::string stop = gdb_ ? gdb_->run_until(t) : inner_.run_until(t);
        // A stop reason already given is kept; only a run that ended normally is checked for a
        // core that is stuck, which then counts as a stop too.
        if (stop.empty()) {
            stop = front::stuck_core(m.cpu()).value_or("");
        }
        return stop;
    }

    // Is the module's antenna cut by a silent fault while `f` is on air?
    bool silent_during(const Frame& f) const {
        // Reads only the setup, which does not change after construction, so the answer depends on
        // the frame's times alone.
        return std::any_of(setup_.faults.begin(), setup_.faults.end(),
                           [&f](const FaultWindow& w) { return w.fault == RadioFault::Silent && overlaps(w, f); });
    }

    const ModuleSetup& setup() const { return setup_; }
    RadioModule& inner() { return inner_; }
    front::BoardEvents& events() { return events_; }
    const std::string& vcd_path() const { return vcd_path_; }

    // Closes a trace that has no end time of its own. One whose end time fell inside the run
    // reaches finish() a second time here.
    void finish_trace() {
        if (vcd_) {
            vcd_->finish();
        }
    }

private:
    // Shared by a delayed power-on and the debugger's reset. It does not call power_up(), so a
    // debugger's reset does not queue the setup's inputs again.
    void reset() {
        inner_.module().reset();
        Si4463ChipFaults(inner_.radio()).brown_out();  // its supply comes up with the board's
    }

    // Presses and serial input after the power-on reset, which clears them.
    void power_up() {
        // From here on run_until() skips the power-on branch, so the inputs are queued once.
        powered_ = true;
        Board& board = inner_.module().board();
        for (const front::Press& p : setup_.presses) {
            board.button().press(p.at, p.hold);
        }
        for (const SerialInput& s : setup_.serial) {
            // An input with a stream is handed to the port as a source to read from; otherwise its
            // bytes are sent as one block.
            if (s.stream) {
                board.serial().stream_at(s.at, s.stream);
            } else {
                board.serial().send_at(s.at, s.bytes);
            }
        }
    }

    // Turns a fault window into events on this module's own scheduler. CtsNever and MisoStuck get
    // one event to switch on and one to switch off, so 500 ms from 2 s acts at 2 s and 2.5 s. A
    // brown-out is a single moment and its length is not used.
    void schedule(const FaultWindow& w) {
        Scheduler& s = inner_.module().scheduler();
        // The events outlive this call, but r refers to the member inner_, so capturing it by
        // reference stays valid as long as the node does.
        RadioModule& r = inner_;
        switch (w.fault) {
            case RadioFault::Silent:
                break;  // the air asks silent_during()
            case RadioFault::CtsNever:
                s.at(w.at, [&r] { r.spi_faults().cts_never(true); });
                s.at(w.at + w.length, [&r] { r.spi_faults().cts_never(false); });
                break;
            case RadioFault::MisoStuck:
                s.at(w.at, [&r] { r.spi_faults().miso_stuck(kStuckMiso); });
                // An empty value releases the line, where the event above gave it a fixed level.
                s.at(w.at + w.length, [&r] { r.spi_faults().miso_stuck(std::nullopt); });
                break;
            case RadioFault::BrownOut:
                s.at(w.at, [&r] { Si4463ChipFaults(r.radio()).brown_out(); });
                break;
        }
    }

    // Chooses the file, registers the pins to watch and queues the start and end of recording.
    // Pins are registered here, before the queued start can run.
    void trace(const VcdChoice& choice) {
        Module& m = inner_.module();
        vcd_path_ =
            choice.one_file ? choice.path : (std::filesystem::path(choice.path) / (setup_.name + ".vcd")).string();
        vcd_ = std::make_unique<VcdWriter>(m.scheduler(), vcd_path_, choice.timescale);
        const std::vector<std::string> names = choice.signals.empty() ? default_vcd_signals() : choice.signals;
        bool spi_bits = false;
        for (const chip::BoardPin& p : chip::kBoardPins) {
            // The board table drives the search, so signals are watched in table order whatever
            // order they were named in. A name that matches no label adds nothing.
            if (p.trace && std::find(names.begin(), names.end(), p.trace) != names.end()) {
                vcd_->watch(m.mcu().pin(p.at), p.trace);
                // One of the three bit-level names is enough: choosing nss and sck turns bit-level
                // pins on, nss alone does not.
                spi_bits |= is_spi_bit_signal(p.trace);
            }
        }
        VcdWriter* vcd = vcd_.get();
        Mcu* mcu = &m.mcu();
        m.scheduler().at(choice.from, [vcd, mcu, spi_bits] {
            mcu->set_trace_pins(spi_bits);
            vcd->start();
        });
        // Without an end time, finish_trace() closes the file after the run.
        if (choice.to != kNever) {
            m.scheduler().at(choice.to, [vcd, mcu] {
                vcd->finish();
                mcu->set_trace_pins(false);
            });
        }
    }

    ModuleSetup setup_;
    // Must stay ahead of events_, which takes its board during construction, and of vcd_, which
    // uses its scheduler and so has to be destroyed first.
    RadioModule inner_;
    front::BoardEvents events_;
    bool powered_ = false;
    std::unique_ptr<VcdWriter> vcd_;
    std::string vcd_path_;
    std::unique_ptr<gdb::Server> gdb_;  // last: goes before the module it serves
};

// Members are initialised in the order the class declares them, and later ones use earlier ones:
// the World takes the thread count from choices_, air_ takes the World's medium, and tally_ takes
// the stored scenario. The choices parameter is moved from here, so the body reads choices_.
Network::Network(const Scenario& scenario, RunChoices choices, std::ostream& out)
    : scenario_(scenario),
      choices_(std::move(choices)),
      world_(World::kLongestSlice, scenario.seed, choices_.threads),
      timeline_(out, choices_.named_timeline),
      air_(world_.medium()),
      tally_(scenario_, choices_.full_facts, choices_.serial_watch) {
    // The folder has to exist before the nodes are built, because each places its trace file in
    // it. The error from creating it is ignored; what counts is whether a folder is there
    // afterwards, so an existing one is accepted.
    if (!choices_.vcd.path.empty() && !choices_.vcd.one_file) {
        std::error_code ec;
        std::filesystem::create_directories(choices_.vcd.path, ec);
        if (!std::filesystem::is_directory(choices_.vcd.path, ec)) {
            throw std::runtime_error(fmt::format("{}: cannot make the VCD folder", choices_.vcd.path));
        }
    }
    std::vector<std::string> order;
    // The World owns the nodes, and nodes_ keeps plain pointers in the same order.
    for (const ModuleSetup& setup : scenario_.modules) {
        nodes_.push_back(
            &world_.add(std::make_unique<Node>(setup, setup.xtal_hz.value_or(front::kDefaultXtalHz), choices_)));
        order.push_back(setup.name);
    }
    timeline_.set_module_order(std::move(order));
    timeline_.keep_printed(choices_.full_facts);
    world_.medium().set_loss(scenario_.loss);
    // A frame is dropped for a receiver when either end is silent while it is on air. Radio ids
    // serve directly as indexes into nodes_.
    world_.medium().set_drop_filter([this](const Frame& f, int receiver) {
        return nodes_.at(static_cast<size_t>(f.sender))->silent_during(f) ||
               nodes_.at(static_cast<size_t>(receiver))->silent_during(f);
    });
    // Inputs and faults are known in advance, so their lines are all added now; print_before()
    // holds each back until the run gets there.
    for (const ModuleSetup& setup : scenario_.modules) {
        for (const front::Press& p : setup.presses) {
            front::add_press(timeline_, setup.name, p);
        }
        for (const SerialInput& s : setup.serial) {
            if (s.stream) {
                front::add_serial_stream(timeline_, setup.name, s.at, s.bytes);
            } else {
                front::add_serial_in(timeline_, setup.name, s.at, s.bytes);
            }
        }
        for (const FaultWindow& w : setup.faults) {
            const std::string_view kind = fault_name(w.fault).name;
            // A fault without a length gets one line. One of 500 ms at 2 s gets a line at 2 s and
            // an "over" line at 2.5 s.
            if (w.length == 0) {
                timeline_.add(w.at, setup.name, fmt::format("radio fault: {}", kind));
            } else {
                timeline_.add(w.at, setup.name,
                              fmt::format("radio fault: {} for {}", kind, front::milliseconds(w.length)));
                timeline_.add(w.at + w.length, setup.name, fmt::format("radio fault over: {}", kind));
            }
        }
    }
}

Network::~Network() = default;

std::vector<std::string> Network::warnings() const {
    std::vector<std::string> lines;
    for (const ModuleSetup& setup : scenario_.modules) {
        if (!setup.xtal_hz) {
            lines.push_back(front::default_xtal_warning(setup.name, setup.image));
        }
    }
    return lines;
}

// An index past the last module throws std::out_of_range.
Board& Network::board(size_t module) { return nodes_.at(module)->inner().module().board(); }

// Moves new events into the timeline and returns the time up to which no source can still add a
// line. That is the earliest of all answers: with the World at 100 ms and the air complete only to
// 80 ms, printing must wait at 80 ms. `final` tells the sources that nothing more will come.
SimTime Network::collect(bool final) {
    SimTime complete = std::min(world_.now(), air_.collect(timeline_, final));
    for (size_t i = 0; i < nodes_.size(); i++) {
        complete = std::min(complete, nodes_[i]->events().collect(timeline_, world_.now(), final));
    }
    return complete;
}

// The timeline's events and the tally read the same records at their own pace, so only what the
// slower one has passed may go. If one has reached 12 and the other 10, entries from 10 on stay.
void Network::forget_taken() {
    for (size_t i = 0; i < nodes_.size(); i++) {
        Board& b = board(i);
        const front::BoardEvents& shown = nodes_[i]->events();
        b.led1().forget_before(std::min(shown.led_seen(0), tally_.led_taken(i, 0)));
        b.led2().forget_before(std::min(shown.led_seen(1), tally_.led_taken(i, 1)));
        b.serial().forget_frames_before(std::min(shown.serial_seen(), tally_.serial_taken(i)));
    }
    world_.medium().forget_before(std::min(air_.first_unseen_id(), tally_.first_untaken_frame_id()));
}

RunFacts Network::run() {
    const auto host_start = std::chrono::steady_clock::now();
    const SimTime duration = scenario_.duration;
    // The World holds one entry per node, so this covers every module.
    auto any_stopped = [this] {
        for (size_t i = 0; i < world_.size(); i++) {
            if (!world_.stopped(i).empty()) {
                return true;
            }
        }
        return false;
    };
    std::vector<Board*> boards;
    for (size_t i = 0; i < nodes_.size(); i++) {
        boards.push_back(&board(i));
    }
    // The last step is cut to the duration: 120 ms runs as 50, 50 and 20 ms. Stops are looked for
    // between steps. A duration of zero skips the loop, and the final collection below still runs.
    while (world_.now() < duration && !any_stopped()) {
        world_.run_until(std::min(duration, world_.now() + kPrintStep));
        // Collecting and tallying both come before forget_taken(), which drops records that
        // neither needs any more.
        timeline_.print_before(collect(false));
        tally_.take(boards, world_.medium(), world_.now(), false);
        forget_taken();
    }
    collect(true);
    SimTime end = world_.now();
    for (size_t i = 0; i < nodes_.size(); i++) {
        if (!world_.stopped(i).empty()) {
            // A stopped module's own clock can be ahead of the World's, so the end moves out to
            // include its stop time.
            end = std::max(end, nodes_[i]->now());
            timeline_.add(nodes_[i]->now(), nodes_[i]->name(), "stopped: " + world_.stopped(i));
        }
    }
    // Needs the final value of end, so it follows the loop that extends it.
    tally_.take(boards, world_.medium(), end, true);
    for (Node* n : nodes_) {
        for (std::string& line : front::stack_report(n->inner().module().cpu())) {
            timeline_.add(end, n->name(), std::move(line));
        }
    }
    if (!any_stopped()) {
        timeline_.add(end, "", "end: ran for " + seconds_text(duration));
    }
    // Lines for the run must be added before this; the facts below copy what was printed.
    timeline_.finish(end);
    for (Node* n : nodes_) {
        n->finish_trace();
    }

    RunFacts facts;
    facts.duration = duration;
    facts.end = end;
    facts.seed = scenario_.seed;
    facts.loss = scenario_.loss;
    facts.frames = tally_.frames();
    facts.late_deliveries = world_.medium().late_deliveries();
    facts.timeline = timeline_.printed();
    for (size_t i = 0; i < nodes_.size(); i++) {
        Node& n = *nodes_[i];
        const ModuleSetup& setup = n.setup();
        ModuleFacts m;
        m.name = setup.name;
        m.image = setup.image;
        m.xtal_hz = setup.xtal_hz.value_or(front::kDefaultXtalHz);
        m.xtal_given = setup.xtal_hz.has_value();
        m.power_on = setup.power_on;
        m.stopped = world_.stopped(i);
        const RunTally::Module& taken = tally_.module(i);
        m.frames_sent = taken.frames_sent;
        m.frames_delivered = taken.frames_delivered;
        m.frames_collided = taken.frames_collided;
        m.frames_lost = taken.frames_lost;
        m.serial_out_bytes = taken.serial_out_bytes;
        m.serial_out_bursts = taken.serial_out_bursts;
        for (size_t l = 0; l < 2; l++) {
            m.led_toggles[l] = taken.led_toggles[l];
            m.leds[l] = taken.leds[l];
        }
        m.serial_out = taken.serial_out;
        // Serial input is counted from the scenario, not from the port. A burst that began by the
        // end counts in full, even if the run ended partway through it.
        for (const front::SerialBurst& b : input_bursts(setup.serial)) {
            if (b.first_start <= end) {
                m.serial_in_bytes += b.bytes.size();
                m.serial_in.push_back(b);
            }
        }
        m.faults = setup.faults;
        m.radio_warnings = n.inner().radio().warnings();
        m.stack = n.inner().module().cpu().stack_use();
        m.vcd_path = n.vcd_path();
        facts.modules.push_back(std::move(m));
    }
    // Outcomes are matched to the scenario's expectations by position.
    const std::vector<RunTally::Outcome> outcomes = tally_.outcomes(end);
    for (size_t i = 0; i < scenario_.expect.size(); i++) {
        facts.expectations.push_back({scenario_.expect[i], outcomes[i].passed, outcomes[i].detail});
    }
    facts.host_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
    return facts;
}

// Prints the table first, then warnings, stops, trace paths and expectations, leaving out the
// sections that have nothing to show. A host time of zero prints a rate of 0.0 instead of dividing
// by it.
void print_summary(std::ostream& out, const RunFacts& facts) {
    const double emulated = static_cast<double>(facts.end) / kSecond;
    out << fmt::format("\nSummary: {:.3f} s emulated in {:.2f} s of host time ({:.1f} emulated s per host s)\n",
                       emulated, facts.host_seconds, facts.host_seconds > 0 ? emulated / facts.host_seconds : 0.0);
    // Six is the length of the heading "module"; a longer module name widens the column for every
    // row.
    size_t width = 6;
    for (const ModuleFacts& m : facts.modules) {
        width = std::max(width, m.name.size());
    }
    // The column widths are repeated in the row format below, so change both together.
    out << fmt::format("  {:<{}}  {:>5} {:>9} {:>8} {:>5} {:>8} {:>9} {:>5} {:>5} {:>9}\n", "module", width, "sent",
                       "delivered", "collided", "lost", "bytes in", "bytes out", "LED1", "LED2", "stack");
    for (const ModuleFacts& m : facts.modules) {
        // Shows used/total bytes, or "-" for an image without a stack section.
        const std::string stack = m.stack ? fmt::format("{}/{}", m.stack->used(), m.stack->section.size()) : "-";
        out << fmt::format("  {:<{}}  {:>5} {:>9} {:>8} {:>5} {:>8} {:>9} {:>5} {:>5} {:>9}\n", m.name, width,
                           m.frames_sent, m.frames_delivered, m.frames_collided, m.frames_lost, m.serial_in_bytes,
                           m.serial_out_bytes, m.led_toggles[0], m.led_toggles[1], stack);
    }
    for (const ModuleFacts& m : facts.modules) {
        for (const std::string& w : m.radio_warnings) {
            out << front::radio_warning_line(m.name, w);
        }
        if (!m.stopped.empty()) {
            out << fmt::format("  {} stopped: {}\n", m.name, m.stopped);
        }
    }
    if (facts.late_deliveries != 0) {
        out << fmt::format(
            "  air warning: {} deliveries ran late (a module ran further past a window's end than "
            "World allows), so frame timings are not exact\n",
            facts.late_deliveries);
    }
    for (const ModuleFacts& m : facts.modules) {
        if (!m.vcd_path.empty()) {
            out << fmt::format("  VCD trace: {}\n", m.vcd_path);
        }
    }
    if (!facts.expectations.empty()) {
        out << "Expectations:\n";
        for (const ExpectationResult& e : facts.expectations) {
            out << fmt::format("  {} {} ({})\n", e.passed ? "PASS" : "FAIL", e.expectation.describe(), e.detail);
        }
    }
    // Depends on stops alone: a run with a failed expectation still ends "at the requested time",
    // though its exit code is 1.
    out << (facts.any_stopped() ? "Run ended by a fault.\n" : "Run ended at the requested time.\n");
}

void print_radio_warnings(std::ostream& out, const RunFacts& facts) {
    for (const ModuleFacts& m : facts.modules) {
        for (const std::string& w : m.radio_warnings) {
            out << front::radio_warning_line(m.name, w);
        }
    }
}

}  // namespace hc32sim::engine
