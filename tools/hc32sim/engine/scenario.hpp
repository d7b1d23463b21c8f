// A scenario: modules on one air, what is done to them and when, and what
// the run must show. `hc32sim net` reads one from a YAML file (keys in
// docs/scenario.md); `link` and `run` build one from their options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "front/arguments.hpp"
#include "hc32sim/time.hpp"

namespace hc32sim::engine {

struct SerialInput {
    SimTime at;
    std::vector<uint8_t> bytes;
    // Set for input of any length, read as the port takes it; `bytes` then
    // holds only its first bytes, for the timeline.
    std::function<std::optional<uint8_t>()> stream = {};
};
// Input up to this size shows whole on the timeline.
constexpr size_t kSerialShownWhole = 64 * 1024;
// Input from `input` at `at`: whole when it is short, else its head for the
// timeline and the rest streamed, so memory stays bounded for any length.
SerialInput serial_input_at(SimTime at, front::SerialInput input);

// Faults of a module's radio, as the fault layers around the model offer them.
enum class RadioFault : uint8_t {
    Silent,     // antenna cut: what it sends and what is sent to it is lost
    CtsNever,   // command processor hung: CTS never rises
    MisoStuck,  // every SPI byte reads kStuckMiso
    BrownOut,   // supply dip at one instant: the chip resets into boot mode
};
struct RadioFaultName {
    RadioFault fault;
    std::string_view name;
    bool lasts;  // has a length ("for"); a brown-out is an instant
};
constexpr RadioFaultName kRadioFaults[] = {
    {RadioFault::Silent, "silent", true},
    {RadioFault::CtsNever, "cts_never", true},
    {RadioFault::MisoStuck, "miso_stuck", true},
    {RadioFault::BrownOut, "brown_out", false},
};
// A floating SDO line reads high.
constexpr uint8_t kStuckMiso = 0xFF;
const RadioFaultName& fault_name(RadioFault f);

struct FaultWindow {
    SimTime at;
    SimTime length;  // 0 for an instant
    RadioFault fault;
    bool covers(SimTime t) const { return at <= t && t < at + length; }
};

struct ModuleSetup {
    std::string name;
    std::string image;
    std::optional<uint32_t> xtal_hz = {};  // nothing: the default, with a warning
    SimTime power_on = 0;
    std::vector<front::Press> presses = {};  // in time order
    std::vector<SerialInput> serial = {};
    std::vector<FaultWindow> faults = {};
    std::optional<FaultMode> faults_mode = {};  // nothing: the command's --faults
};

// One check of `expect`: what is counted or sought, in one module, before
// a time (the end of the run without `before`).
enum class Measure : uint8_t {
    SerialContains,
    FramesSentAtLeast,
    FramesReceivedAtLeast,
    Led1TogglesAtLeast,
    Led2TogglesAtLeast,
};
struct MeasureName {
    Measure measure;
    std::string_view key;
    bool counts;  // an at-least count; otherwise a text
};
constexpr MeasureName kMeasures[] = {
    {Measure::SerialContains, "serial_contains", false},
    {Measure::FramesSentAtLeast, "frames_sent_at_least", true},
    {Measure::FramesReceivedAtLeast, "frames_received_at_least", true},
    {Measure::Led1TogglesAtLeast, "led1_toggles_at_least", true},
    {Measure::Led2TogglesAtLeast, "led2_toggles_at_least", true},
};
const MeasureName& measure_name(Measure m);

struct Expectation {
    std::string module;
    Measure measure;
    std::string text;    // SerialContains
    uint64_t count = 0;  // the at-least measures
    std::optional<SimTime> before;
    // "gateway serial_contains "hello\x0a" before 15s"
    std::string describe() const;
};

struct Scenario {
    SimTime duration = 0;
    uint64_t seed = 1;
    double loss = 0;
    std::vector<ModuleSetup> modules;
    std::vector<Expectation> expect;
};

// The scenario in `path`, or one line "FILE:LINE:COLUMN: what is wrong".
// Image and serial files are found relative to the scenario's folder and
// must be readable; every time lies within the run.
std::variant<Scenario, std::string> read_scenario(const std::string& path);

}  // namespace hc32sim::engine
