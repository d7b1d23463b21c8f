// The timeline every hc32sim command prints: events stamped in emulated
// time, from one module or several, printed in time order once no earlier
// event can still arrive, and never past the end of the run.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hc32sim/time.hpp"

namespace hc32sim::front {

// "[   3.000123 s]"
std::string timestamp(SimTime t);
// "152.000 ms", exact to the microsecond like the timestamps.
std::string milliseconds(SimTime t);

class Timeline {
public:
    struct Entry {
        SimTime t;
        std::string module;
        std::string text;
    };

    // With `named`, each line carries its module's name (runs of several
    // modules). Stamps count from `origin`.
    Timeline(std::ostream& out, bool named, SimTime origin = 0);

    // Events at one time print in this order of their modules (events of
    // the run as a whole and of unlisted modules last), so the merged
    // timeline does not depend on which module was collected first.
    void set_module_order(std::vector<std::string> modules);
    // Keeps every printed event for printed().
    void keep_printed(bool on) { keep_ = on; }
    const std::vector<Entry>& printed() const { return printed_; }

    // `module` is empty for an event of the run as a whole.
    void add(SimTime t, std::string module, std::string text);
    // Prints every event before `t`, in order of time, then module order,
    // then the order they were added in.
    void print_before(SimTime t);
    // Prints every event up to `end` and drops the later ones: what was
    // scheduled past the end of the run did not happen in it.
    void finish(SimTime end);

private:
    struct Event {
        SimTime t;
        size_t rank;  // place of the module in the module order
        uint64_t seq;
        std::string module;
        std::string text;
    };
    std::ostream& out_;
    bool named_;
    SimTime origin_;
    std::vector<std::string> order_;
    std::vector<Event> pending_;
    uint64_t seq_ = 0;
    bool keep_ = false;
    std::vector<Entry> printed_;
};

}  // namespace hc32sim::front
