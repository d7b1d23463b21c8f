// `hc32sim` run in a child process of its own, so that its peak memory
// (wait4's ru_maxrss) is the run's alone.
#pragma once

#include <string>
#include <vector>

namespace hc32bench {

struct ChildRun {
    std::string output;  // standard output
    int exit_code;
    long peak_kib;
};

// Runs hc32sim with `args`; throws std::runtime_error if it cannot start or
// does not exit normally.
ChildRun run_hc32sim(const std::vector<std::string>& args);

}  // namespace hc32bench
