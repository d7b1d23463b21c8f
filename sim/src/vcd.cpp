/*
 * Records the levels of watched nets as a VCD text file on the scheduler's time. Nets are
 * registered with watch(), start() writes the header and the initial levels, and from then on a
 * probe on each net appends its changes until finish() closes the file.
 */
#include "hc32sim/vcd.hpp"

#include <stdexcept>

#include <fmt/core.h>

namespace hc32sim {

// Accepts only 1, 10 or 100 of a unit, so 10,000 ps becomes "10 ns", while 0 or 20 ps throws.
std::string vcd_timescale(SimTime t) {
    struct Unit {
        SimTime ps;
        const char* name;
    };
    for (Unit u : {Unit{kSecond, "s"}, Unit{kMillisecond, "ms"}, Unit{kMicrosecond, "us"}, Unit{kNanosecond, "ns"},
                   Unit{kPicosecond, "ps"}})
        for (SimTime m : {100, 10, 1})
            if (t == m * u.ps) return fmt::format("{} {}", m, u.name);
    throw std::invalid_argument(fmt::format("VCD timescale {} ps is not 1, 10 or 100 of a unit", t));
}

// Shared with the net probes, which hold it weakly. The scheduler and nets are referenced, not
// owned, so they must outlive the recording.
struct VcdWriter::State {
    struct Signal {
        Net* net;
        std::string name;
        std::string id;
    };
    Scheduler& scheduler;
    SimTime timescale;
    std::FILE* file = nullptr;
    std::vector<Signal> signals;
    bool started = false;
    // No tick written yet, so the first stamp() always prints.
    uint64_t last_tick = UINT64_MAX;

    State(Scheduler& s, SimTime ts) : scheduler(s), timescale(ts) {}

    void stamp() {
        // Division truncates: at a 1000 ps timescale, changes at 1000 and 1999 ps share tick 1 and
        // one time line.
        uint64_t tick = scheduler.now() / timescale;
        if (tick != last_tick) {
            std::fprintf(file, "#%llu\n", static_cast<unsigned long long>(tick));
            last_tick = tick;
        }
    }
    void change(const Signal& s) {
        // Changes before start() need no record, since start() dumps the levels current at that
        // time.
        if (!file || !started) return;
        stamp();
        std::fprintf(file, "%c%s\n", value(*s.net), s.id.c_str());
    }
    // A line nobody drives is shown as such, whatever an input would read from it.
    static char value(const Net& net) { return net.floating() ? 'z' : net.level() ? '1' : '0'; }
};

VcdWriter::VcdWriter(Scheduler& scheduler, const std::string& path, SimTime timescale)
    : state_(std::make_shared<State>(scheduler, timescale)), timescale_(timescale) {
    // Runs before the file is opened, so a bad timescale leaves an existing file untouched; it
    // also keeps 0 out of the division in stamp().
    vcd_timescale(timescale);  // validates
    state_->file = std::fopen(path.c_str(), "w");
    if (!state_->file) throw std::runtime_error(fmt::format("{}: cannot write the VCD file", path));
}

VcdWriter::~VcdWriter() { finish(); }

void VcdWriter::watch(Net& net, std::string name) {
    if (state_->started) throw std::logic_error("VcdWriter::watch after start()");
    size_t n = state_->signals.size();
    // Identifiers from the printable range '!'..'~', more characters when needed.
    std::string id;
    // Base 94, lowest digit first: signal 0 is "!", 93 is "~", and 94 takes two characters.
    do {
        id += char('!' + n % 94);
        n /= 94;
    } while (n);
    state_->signals.push_back({&net, name.empty() ? net.name() : std::move(name), id});
    std::weak_ptr<State> weak = state_;
    // The probe keeps an index because a later watch() may reallocate the vector and move its
    // signals.
    size_t index = state_->signals.size() - 1;
    net.probe([weak, index](const Net&) {
        if (auto s = weak.lock()) s->change(s->signals[index]);
    });
}

void VcdWriter::start() {
    State& s = *state_;
    if (s.started || !s.file) return;
    std::fprintf(s.file, "$date emulated $end\n$version hc32sim $end\n$timescale %s $end\n",
                 vcd_timescale(s.timescale).c_str());
    std::fprintf(s.file, "$scope module module $end\n");
    for (const auto& sig : s.signals)
        std::fprintf(s.file, "$var wire 1 %s %s $end\n", sig.id.c_str(), sig.name.c_str());
    std::fprintf(s.file, "$upscope $end\n$enddefinitions $end\n");
    s.stamp();
    std::fprintf(s.file, "$dumpvars\n");
    for (const auto& sig : s.signals) std::fprintf(s.file, "%c%s\n", State::value(*sig.net), sig.id.c_str());
    std::fprintf(s.file, "$end\n");
    s.started = true;
}

void VcdWriter::finish() {
    State& s = *state_;
    // A repeated call does nothing, so the destructor may follow an explicit finish().
    if (!s.file) return;
    if (s.started) {
        // One tick past the last change, so that the final levels have a duration.
        s.last_tick = UINT64_MAX;
        uint64_t tick = s.scheduler.now() / s.timescale + 1;
        std::fprintf(s.file, "#%llu\n", static_cast<unsigned long long>(tick));
    }
    std::fclose(s.file);
    s.file = nullptr;
}

}  // namespace hc32sim
