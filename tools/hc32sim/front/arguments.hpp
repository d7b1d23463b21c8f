// What hc32sim's commands read from their command line and input files,
// parsed the same way for every command; each parser gives nothing on bad
// text and leaves the message to the command.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hc32sim/cpu.hpp"
#include "hc32sim/time.hpp"

namespace hc32sim::front {

// "5s", "3.5s", "200ms", "100us", "20ns" -> picoseconds.
std::optional<SimTime> parse_duration(std::string_view text);

struct Press {
    SimTime at;
    SimTime hold;
    bool operator==(const Press&) const = default;
};
// The transmitter looks at its button once per beacon period (about 1.15 s),
// so a press is held long enough to be seen, and short enough to be seen
// only once (the mode change that follows lasts 3 s).
constexpr SimTime kDefaultPressHold = 1500 * kMillisecond;
// "TIME[:HOLD]", the hold above 0.
std::optional<Press> parse_press(std::string_view text);

// "FROM..TO", two durations with FROM before TO.
struct Window {
    SimTime from;
    SimTime to;
    bool operator==(const Window&) const = default;
};
std::optional<Window> parse_window(std::string_view text);

// One --faults value: "stop" (the run stops at a fault the core detects)
// or "vector" (the firmware's HardFault handler runs, as on the chip).
std::optional<FaultMode> parse_fault_mode(std::string_view text);

// One --xtal value: "26MHz" or "30MHz" for every module of the run,
// "NAME=30MHz" for the module NAME alone.
struct XtalSetting {
    std::string module;  // empty: every module
    uint32_t hz;
    bool operator==(const XtalSetting&) const = default;
};
std::optional<XtalSetting> parse_xtal(std::string_view text);
// "26MHz" for 26'000'000, as parse_xtal() reads it; empty for no crystal it knows.
std::string_view xtal_name(uint32_t hz);
// "26MHz or 30MHz"
std::string xtal_choices();
// The crystal a module runs with when none is given, always with a warning
// (default_xtal_warning): a wrong crystal leaves the radio deaf.
constexpr uint32_t kDefaultXtalHz = 26'000'000;
// The crystal given for `module`: a setting naming it, else one for every
// module (the last given wins), else nothing. Never guessed from an image.
std::optional<uint32_t> choose_xtal(std::span<const XtalSetting> settings, std::string_view module);
// "no radio crystal given for module 'tx' (radio_tx_30m.elf): its radio runs with the default 26MHz"
std::string default_xtal_warning(std::string_view module, const std::string& image);

// Serial input from a file, or from standard input for "-", read as the port
// takes it: memory stays bounded for input of any length.
class SerialInput {
public:
    // Reads the first `head_bytes` at once; nothing when unreadable.
    static std::optional<SerialInput> open(const std::string& source, size_t head_bytes);
    const std::vector<uint8_t>& head() const { return head_; }
    // The head is the whole input.
    bool whole() const { return whole_; }
    // The head, then the rest of the input a byte at a time (for one reader).
    std::function<std::optional<uint8_t>()> bytes();

private:
    struct Reader;
    std::vector<uint8_t> head_;
    bool whole_ = false;
    std::shared_ptr<Reader> reader_;
};
// Each line with its newline (and a last line without one) is one burst.
std::vector<std::vector<uint8_t>> split_lines(std::span<const uint8_t> bytes);

}  // namespace hc32sim::front
