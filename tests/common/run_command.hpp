// Tests that check a tool's output (objdump, readelf, sigrok-cli, hc32sim
// itself) run it through the shell with this.
#pragma once

#include <string>

namespace hc32sim::test {

struct CommandOutcome {
    int exit_code = -1;  // -1: the command did not start or did not exit normally
    std::string out;
    std::string err;
};

// Runs `command_line` with sh, keeping its standard output and standard
// error apart; a line that ends in 2>&1 has both in `out`.
CommandOutcome run_command(const std::string& command_line);

// How often `what` stands in `text`, without overlaps (lines of a command's output).
size_t occurrences(const std::string& text, const std::string& what);

}  // namespace hc32sim::test
