// gdb-multiarch in batch mode against `hc32sim run --gdb 0`, as a user
// would debug the shipped images: each case starts the emulator, waits for
// the port it prints, runs GDB's commands (both under a hard timeout) and
// checks what GDB and the run printed.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hc32sim/chip_map.hpp"
#include "run_command.hpp"

namespace hc32sim::test {
namespace {

struct Session {
    std::string gdb;  // GDB's output, standard error included
    std::string run;  // the emulator's timeline and messages
};

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// `gdb_prefix` goes before gdb-multiarch (e.g. a timeout that sends SIGINT).
Session debug(const std::string& image, const std::string& run_arguments, const std::vector<std::string>& commands,
              const std::string& gdb_prefix = "timeout 60") {
    char dir[] = "/tmp/hc32sim_gdb_XXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string d = dir;
    std::string gdb =
        gdb_prefix + " gdb-multiarch -batch -nx " + quote(image) + " -ex \"target remote 127.0.0.1:$PORT\"";
    for (const std::string& c : commands) gdb += " -ex " + quote(c);
    const std::string script =
        "timeout 60 " + quote(HC32_SIM_EXE) + " run " + quote(image) + " " + run_arguments + " --gdb 0 >" + d +
        "/run.out 2>&1 & for i in $(seq 200); do grep -q listening " + d + "/run.out && break; sleep 0.05; done; " +
        "PORT=$(sed -n 's/.*listening on 127.0.0.1:\\([0-9]*\\)$/\\1/p' " + d + "/run.out); " + gdb + " >" + d +
        "/gdb.out 2>&1; wait; cat " + d + "/gdb.out; echo '=== run'; cat " + d + "/run.out; rm -rf " + d;
    CommandOutcome o = run_command("sh -c " + quote(script));
    const size_t cut = o.out.find("=== run\n");
    if (cut == std::string::npos) return {o.out, ""};
    return {o.out.substr(0, cut), o.out.substr(cut + 8)};
}

std::string fw(const std::string& name) { return std::string(HC32_FW_DIR) + "/" + name; }

struct SessionCase {
    const char* what;
    const char* image;
    const char* run_arguments;
    std::vector<std::string> commands;
    std::vector<std::string> gdb_shows;  // in this order
    std::vector<std::string> run_shows;
};

TEST(GdbSession, GdbMultiarchDrivesTheEmulatedModule) {
    const std::string led_port = fmt::format("{:#x}", chip::kGpioBase + chip::gpio::port_block(3) + chip::gpio::OUT);
    const SessionCase cases[] = {
        {"halt at the reset vector, break, backtrace, print, finish",
         "radio_tx_26m.elf",
         "--xtal 26MHz --for 3s",
         {"info registers pc", "break main", "break SI446x_Init", "continue", "continue", "bt", "print g_TxMode",
          "finish", "monitor time", "detach"},
         {"Reset_Handler", "Breakpoint 1, main ()", "Breakpoint 2, SI446x_Init ()", "#1 ", "main ()", "$1 = 0",
          "node_start_up () at", "s emulated", "detached"},
         {"LED1 on", "end: ran for 3s"}},
        {"stepi runs exactly one instruction",
         "radio_tx_26m.elf",
         "--xtal 26MHz --for 1s",
         {"break *SystemClkConfig", "continue", "info symbol $pc", "stepi", "info symbol $pc", "stepi",
          "info symbol $pc", "kill"},
         {"SystemClkConfig in section", "SystemClkConfig + 2 in section", "SystemClkConfig + 4 in section"},
         {"killed by the debugger"}},
        {"a watch on the serial buffer stops when serial input arrives",
         "radio_tx_26m.elf",
         "--xtal 26MHz --for 12s --press 5s",
         {"break drv_uart_rx_bytes", "continue", "delete", "watch g_UartRxBuffer[0]", "monitor serial A", "continue",
          "print g_TxMode", "detach"},
         {"Breakpoint 1, ", "drv_uart_rx_bytes", "bytes into the serial port", "atchpoint 2: g_UartRxBuffer[0]",
          "New value = 65 'A'", "$1 = 1"},
         {"end: ran for 12s"}},
        {"a watch on the LED port register stops at the firmware's write; x reads the register",
         "radio_tx_26m.elf",
         "--xtal 26MHz --for 3s",
         {"break main", "continue", "watch *(volatile unsigned *)" + led_port, "continue", "bt 1", "x/xw " + led_port,
          "delete", "continue"},
         {"Breakpoint 1, main ()", "atchpoint 2: *(volatile unsigned *)" + led_port, "New value =", "#0 ",
          led_port.substr(2) + ":\t0x", "exited normally"},
         {"end: ran for 3s"}},
        {"a fault stops with its signal and the emulator's message",
         "tests/wrong/wrong_thumb2_udiv.elf",
         "--for 100ms",
         {"continue", "info registers pc", "kill"},
         {"instruction outside ARMv6-M", "Program received signal SIGILL", "pc "},
         {"killed by the debugger"}},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Session s = debug(fw(c.image), c.run_arguments, c.commands);
        size_t at = 0;
        for (const std::string& line : c.gdb_shows) {
            const size_t found = s.gdb.find(line, at);
            EXPECT_NE(found, std::string::npos) << "GDB did not show '" << line << "' after offset " << at << ":\n"
                                                << s.gdb;
            if (found != std::string::npos) at = found + line.size();
        }
        for (const std::string& line : c.run_shows)
            EXPECT_NE(s.run.find(line), std::string::npos) << "the run did not show '" << line << "':\n" << s.run;
    }
}

TEST(GdbSession, CtrlCInterruptsARunningCore) {
    // GDB gets SIGINT from the outer timeout while `continue` runs (far
    // longer than that takes).
    const Session s = debug(fw("radio_tx_26m.elf"), "--xtal 26MHz --for 5000s",
                            {"continue", "info registers pc", "kill"}, "timeout -s INT 2");
    EXPECT_NE(s.gdb.find("Program received signal SIGINT"), std::string::npos) << s.gdb;
    EXPECT_NE(s.gdb.find("pc "), std::string::npos) << s.gdb;
    EXPECT_NE(s.run.find("killed by the debugger"), std::string::npos) << s.run;
}

}  // namespace
}  // namespace hc32sim::test
