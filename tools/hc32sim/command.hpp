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
#include <string>
#include <string_view>
#include <vector>

#include "engine/scenario.hpp"
#include "front/arguments.hpp"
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

// The name of the module in commands that run one.
inline constexpr std::string_view kSingleModule = "module";

// The options every command that runs modules spells the same way; each
// adder writes the option's help once, each reader turns its text into
// values or a usage error naming the option.
void add_press_option(CLI::App& command, std::vector<std::string>& texts, const std::string& whose);
// `otherwise`: what a module gets when the option does not name its crystal.
void add_xtal_option(CLI::App& command, std::vector<std::string>& texts, const std::string& otherwise);
void add_serial_in_option(CLI::App& command, std::string& source, const std::string& what);

SimTime duration_option(const std::string& text, const char* option);
// In time order.
std::vector<front::Press> press_options(const std::vector<std::string>& texts);
// Every setting names one of `modules`, or none.
std::vector<front::XtalSetting> xtal_options(const std::vector<std::string>& texts,
                                             const std::vector<std::string>& modules);
// --serial-in for input of any length: the first bytes read, the rest as the port takes them.
front::SerialInput serial_input_stream(const std::string& source, size_t head_bytes = engine::kSerialShownWhole);

// Puts the board's pins on the trace under the names sigrok-cli decodes
// (sck, mosi, miso, nss, uart_tx, uart_rx, ...) and turns on bit-level pins.
void trace_board_pins(VcdWriter& vcd, Mcu& mcu);

}  // namespace hc32sim::tool
