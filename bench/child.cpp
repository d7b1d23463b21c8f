/*
 * Forks and execs the simulator with its standard output on a pipe, drains the pipe to end of
 * file, then reaps the child for its exit code and peak memory.
 */
#include "child.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include <fmt/format.h>

namespace hc32bench {

ChildRun run_hc32sim(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(HC32_SIM_EXE));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execv(HC32_SIM_EXE, argv.data());
        _exit(127);
    }
    // The parent's copy of the write end must go, or read would never report end of file.
    close(out[1]);
    ChildRun r{};
    char buf[65536];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    // Waiting comes after the drain: a child blocked on a full pipe would never exit.
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status)) throw std::runtime_error(fmt::format("hc32sim {} ended with {}", args.at(0), status));
    r.exit_code = WEXITSTATUS(status);
    r.peak_kib = usage.ru_maxrss;
    return r;
}

}  // namespace hc32bench
