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

#include <optional>
#include <string>

#include "hc32sim/time.hpp"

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
// "[   3.000123 s]"
std::string timestamp(SimTime t);

}  // namespace hc32sim::tool
