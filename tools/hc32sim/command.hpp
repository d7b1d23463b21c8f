// Subcommands of hc32sim. Each lives in its own source file and registers
// itself:
//
//   static void add_flash_command(CLI::App& app) { auto* sub = app.add_subcommand("flash", "..."); ... }
//   HC32SIM_COMMAND(flash, add_flash_command);
//
// A subcommand's callback ends with command_exit(code): 0 success, 1 the
// emulated module failed (fault, unmodelled access, time-out), 2 bad
// arguments or files (after a one-line message on stderr).
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hc32sim/time.hpp"

namespace hc32sim {
class Mcu;
class VcdWriter;
}  // namespace hc32sim

namespace hc32sim::tool {

using CommandAdder = void (*)(CLI::App&);

struct CommandRegistration {
    CommandRegistration(const char* name, CommandAdder add);
};

#define HC32SIM_COMMAND(name, adder) \
    static const ::hc32sim::tool::CommandRegistration hc32sim_command_##name(#name, adder)

// Ends the subcommand with this exit code.
[[noreturn]] void command_exit(int code);
// "hc32sim: <message>" on stderr, exit code 2.
[[noreturn]] void usage_error(const std::string& message);

// "5s", "3.5s", "200ms", "100us", "20ns" -> picoseconds; nothing on bad text.
std::optional<SimTime> parse_duration(const std::string& text);
// The duration given to `option`, or a usage error naming it.
SimTime duration_option(const std::string& text, const char* option);
// "[   3.000123 s]"
std::string timestamp(SimTime t);

// The bytes of a file, or of standard input for "-"; a usage error when unreadable.
std::vector<uint8_t> read_serial_input(const std::string& source);
// Printable ASCII as it is, a backslash doubled, any other byte as \xNN.
std::string printable(const std::vector<uint8_t>& bytes);

// Puts the board's pins on the trace under the names sigrok-cli decodes
// (sck, mosi, miso, nss, uart_tx, uart_rx, ...) and turns on bit-level pins.
void trace_board_pins(VcdWriter& vcd, Mcu& mcu);

}  // namespace hc32sim::tool
