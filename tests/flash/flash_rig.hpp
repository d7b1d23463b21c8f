// A core with the two models the flash algorithms touch (clock control and
// the flash controller), wired as in the module, plus the register-access
// trace the tests compare against tables.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hc32sim/bus.hpp"
#include "hc32sim/clock_control.hpp"
#include "hc32sim/cpu.hpp"
#include "hc32sim/flash_controller.hpp"
#include "hc32sim/flash_hosts.hpp"
#include "recording_diagnostics.hpp"

namespace hc32sim::flashtest {

// Addresses and values written here from the chip facts, not from the algorithms' headers.
constexpr uint32_t kSysctrl0 = 0x40002000, kSysctrl2 = 0x40002008, kRchCr = 0x4000200C;
constexpr uint32_t kTnvs = 0x40020000, kTpgs = 0x40020004, kTprog = 0x40020008, kTserase = 0x4002000C,
                   kTmerase = 0x40020010, kTprcv = 0x40020014, kTsrcv = 0x40020018, kTmrcv = 0x4002001C,
                   kCr = 0x40020020, kBypass = 0x4002002C, kSlock = 0x40020030;
constexpr uint32_t kBusy = 1u << 4;

inline const char* register_name(uint32_t address) {
    switch (address) {
        case kSysctrl0:
            return "SYSCTRL0";
        case kSysctrl2:
            return "SYSCTRL2";
        case kRchCr:
            return "RCH_CR";
        case kTnvs:
            return "TNVS";
        case kTpgs:
            return "TPGS";
        case kTprog:
            return "TPROG";
        case kTserase:
            return "TSERASE";
        case kTmerase:
            return "TMERASE";
        case kTprcv:
            return "TPRCV";
        case kTsrcv:
            return "TSRCV";
        case kTmrcv:
            return "TMRCV";
        case kCr:
            return "CR";
        case kBypass:
            return "BYPASS";
        case kSlock:
            return "SLOCK";
        default:
            return nullptr;
    }
}

// One step of a trace: a register read or write, a store into the flash
// array, or (expected side only) a poll: one or more reads of one register.
struct Step {
    enum Kind : char { Read = 'R', Write = 'W', Store = 'S', Poll = 'P' };
    Kind kind;
    uint32_t address;
    uint8_t width;
    uint32_t value;
    bool any_value = false;  // reads whose value the table does not pin down
    bool operator==(const Step&) const = default;
};
std::string to_string(const Step& s);
inline void PrintTo(const Step& s, std::ostream* os) { *os << to_string(s); }

// Builders that keep the tables short.
inline Step rd(uint32_t a, uint8_t w = 4) { return {Step::Read, a, w, 0, true}; }
inline Step rd_is(uint32_t a, uint32_t v, uint8_t w = 4) { return {Step::Read, a, w, v, false}; }
inline Step wr(uint32_t a, uint32_t v, uint8_t w = 4) { return {Step::Write, a, w, v}; }
inline Step st(uint32_t a, uint32_t v, uint8_t w) { return {Step::Store, a, w, v}; }
inline Step poll(uint32_t a, uint8_t w = 4) { return {Step::Poll, a, w, 0, true}; }
using Trace = std::vector<Step>;
inline void append(Trace& t, const Trace& more) { t.insert(t.end(), more.begin(), more.end()); }
inline Trace clk_key() { return {wr(kSysctrl2, 0x5A5A), wr(kSysctrl2, 0xA5A5)}; }
inline Trace flash_key() { return {wr(kBypass, 0x5A5A), wr(kBypass, 0xA5A5)}; }
// Key, read, write: a keyed read-modify-write.
inline Trace keyed_rmw(Trace key, uint32_t a, uint32_t v, uint8_t w = 4) {
    append(key, {rd(a, w), wr(a, v, w)});
    return key;
}
inline Trace keyed_write(Trace key, uint32_t a, uint32_t v, uint8_t w = 4) {
    key.push_back(wr(a, v, w));
    return key;
}

// Access widths in the clock preparation, the one thing in it that differs
// between the Keil form and the IAR form.
struct PreparationWidths {
    uint8_t rch_cr;  // its poll and its read-modify-write
    uint8_t tpgs_tprog;
    uint8_t recovery;  // TPRCV, TSRCV, TMRCV
};
// The clock preparation both forms run first: back to RCH (by way of a
// wait for it when another source is on), prescalers 1, RCH_CR's band
// cleared, then the flash timing for 4 MHz. `sysctrl0` is the value its first
// read finds, `rch_cr_read` what its RCH_CR read-modify-write reads.
Trace clock_preparation(uint32_t sysctrl0, uint32_t rch_cr_read, const PreparationWidths& widths);

// Compares a recorded trace with a table: Poll steps match one or more
// reads of their register; the last of them is the one the loop left on.
::testing::AssertionResult matches(const Trace& actual, const Trace& expected);

class FlashRig {
public:
    FlashRig();

    SimContext context() { return SimContext{scheduler, clock, diagnostics}; }
    FlashTarget target() {
        return FlashTarget{cpu, clock, [this] { return diagnostics.first_fault(); }};
    }

    // Host-side register access, as a debugger would do it (recorded if on).
    void keyed_clock_write(uint32_t address, uint32_t value);
    void keyed_flash_write(uint32_t address, uint32_t value);
    // Puts the system clock on `source` with the prescalers and RCH_CR given,
    // every other oscillator off (RCH stays on when it is the source).
    void start_on(ClockSource source, uint32_t hclk_prs = 0, uint32_t pclk_prs = 0, uint32_t rch_cr = 0x100);

    void start_recording();
    // Register accesses of clock control and the flash controller and the
    // stores into the array, in order, since start_recording().
    Trace trace() const;
    // Reads of CR recorded since start_recording().
    size_t cr_reads() const;

    Scheduler scheduler;
    CoreClock clock{scheduler};
    test::RecordingDiagnostics diagnostics;
    Bus bus{clock, diagnostics};
    Cpu cpu{clock, bus, diagnostics};
    ClockControlModel clock_control{context()};
    FlashControllerModel flash{context()};

private:
    struct ArrayStore {
        size_t bus_index;  // position among the bus accesses
        Step step;
    };
    std::vector<ArrayStore> stores_;
};

}  // namespace hc32sim::flashtest
