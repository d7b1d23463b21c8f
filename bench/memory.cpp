// How a link run's memory grows with emulated time: `hc32sim link` of the
// beacon transmitter and the receiver, run for a short and a long time in a
// child process each (wait4's ru_maxrss is the child's peak), and the peak's
// growth per emulated minute between the two. Records that only grow with
// time show here; bounded ones do not.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench.hpp"

namespace hc32bench {
namespace {

constexpr unsigned kShortSeconds = 60;
constexpr unsigned kLongSeconds = 300;

// Peak memory of one link run, its output thrown away.
long link_peak_kib(const Context& ctx, unsigned seconds) {
    const std::string tx = (ctx.fw_dir / "radio_tx_26m.elf").string();
    const std::string rx = (ctx.fw_dir / "radio_rx_26m.elf").string();
    const std::string run_for = fmt::format("{}s", seconds);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execl(HC32_SIM_EXE, HC32_SIM_EXE, "link", "--tx", tx.c_str(), "--rx", rx.c_str(), "--xtal", "26MHz", "--for",
              run_for.c_str(), "--threads", "1", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(fmt::format("hc32sim link exited with {}", status));
    }
    return usage.ru_maxrss;
}

std::vector<Row> memory_rows(const Context& ctx) {
    const long short_kib = link_peak_kib(ctx, kShortSeconds);
    const long long_kib = link_peak_kib(ctx, kLongSeconds);
    const double minutes = (kLongSeconds - kShortSeconds) / 60.0;
    return {
        {"memory", "link run, peak memory growth", fmt::format("{:.1f}", (long_kib - short_kib) / minutes),
         "KiB / emulated min",
         fmt::format("peak {} KiB after {} s, {} KiB after {} s", short_kib, kShortSeconds, long_kib, kLongSeconds)}};
}

}  // namespace

HC32_BENCH_ROWS(67_memory, memory_rows);

}  // namespace hc32bench
