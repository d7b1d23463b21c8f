// gdb-multiarch in batch mode against `hc32sim run --gdb 0` (and a module of
// `link`), as a user would debug the shipped images: each case starts the
// emulator, waits for the port it prints, runs GDB's commands (both under a
// hard timeout) and checks what GDB and the run printed.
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

std::string fw(const std::string& name) { return std::string(HC32_FW_DIR) + "/" + name; }

// `hc32sim run IMAGE ARGUMENTS` with a GDB server on a free port.
std::string run_with_gdb(const std::string& image, const std::string& arguments) {
    return "run " + quote(image) + " " + arguments + " --gdb 0";
}

// GDB, with `image` for its symbols, against the server that `emulator`
// (hc32sim's arguments, one --gdb among them) opens. `gdb_prefix` goes before
// gdb-multiarch (e.g. a timeout that sends SIGINT).
Session debug(const std::string& image, const std::string& emulator, const std::vector<std::string>& commands,
              const std::string& gdb_prefix = "timeout 60") {
    char dir[] = "/tmp/hc32sim_gdb_XXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string d = dir;
    std::string gdb =
        gdb_prefix + " gdb-multiarch -batch -nx " + quote(image) + " -ex \"target remote 127.0.0.1:$PORT\"";
    for (const std::string& c : commands) gdb += " -ex " + quote(c);
    const std::string script =
        "timeout 60 " + quote(HC32_SIM_EXE) + " " + emulator + " >" + d +
        "/run.out 2>&1 & for i in $(seq 200); do grep -q listening " + d + "/run.out && break; sleep 0.05; done; " +
        "PORT=$(sed -n 's/.*listening on 127.0.0.1:\\([0-9]*\\)$/\\1/p' " + d + "/run.out); " + gdb + " >" + d +
        "/gdb.out 2>&1; wait; cat " + d + "/gdb.out; echo '=== run'; cat " + d + "/run.out; rm -rf " + d;
    CommandOutcome o = run_command("sh -c " + quote(script));
    const size_t cut = o.out.find("=== run\n");
    if (cut == std::string::npos) return {o.out, ""};
    return {o.out.substr(0, cut), o.out.substr(cut + 8)};
}

// Each of `lines` in GDB's output, in this order.
void expect_gdb_shows(const Session& s, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = s.gdb.find(line, at);
        EXPECT_NE(found, std::string::npos) << "GDB did not show '" << line << "' after offset " << at << ":\n"
                                            << s.gdb;
        if (found != std::string::npos) at = found + line.size();
    }
}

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
        const Session s = debug(fw(c.image), run_with_gdb(fw(c.image), c.run_arguments), c.commands);
        expect_gdb_shows(s, c.gdb_shows);
        for (const std::string& line : c.run_shows)
            EXPECT_NE(s.run.find(line), std::string::npos) << "the run did not show '" << line << "':\n" << s.run;
    }
}

TEST(GdbSession, CtrlCInterruptsARunningCore) {
    // GDB gets SIGINT from the outer timeout while `continue` runs (far
    // longer than that takes), once: in the foreground, timeout signals GDB
    // alone, not its process group as well, which GDB would take as a
    // second Ctrl-C before the first was answered.
    const Session s = debug(fw("radio_tx_26m.elf"), run_with_gdb(fw("radio_tx_26m.elf"), "--xtal 26MHz --for 100000s"),
                            {"continue", "info registers pc", "kill"}, "timeout --foreground -s INT 2");
    EXPECT_NE(s.gdb.find("Program received signal SIGINT"), std::string::npos) << s.gdb;
    EXPECT_NE(s.gdb.find("pc "), std::string::npos) << s.gdb;
    EXPECT_NE(s.run.find("killed by the debugger"), std::string::npos) << s.run;
}

// The timeline lines of a run's output (stamped "[ ... s]"), and the link's
// closing report, which has no host times in it.
std::string emulated_lines(const std::string& output) {
    std::string out;
    size_t from = 0;
    while (from < output.size()) {
        const size_t end = std::min(output.find('\n', from), output.size());
        const std::string line = output.substr(from, end - from);
        if (line.starts_with("[") || line.starts_with("  frames sent by tx") || line.starts_with("  rx serial output"))
            out += line + "\n";
        from = end + 1;
    }
    return out;
}

TEST(GdbSession, DebuggingOneModuleOfALinkLeavesTheLinkUnchanged) {
    const std::string link = "link --tx " + quote(fw("radio_tx_26m.elf")) + " --rx " + quote(fw("radio_rx_26m.elf")) +
                             " --xtal 26MHz --for 4s --threads 2";
    const Session s = debug(
        fw("radio_tx_26m.elf"), link + " --gdb tx=0",
        {"break main", "continue", "break SI446x_Init", "continue", "print g_TxMode", "bt 1", "delete", "detach"});
    expect_gdb_shows(s, {"Breakpoint 1, main ()", "Breakpoint 2, SI446x_Init ()", "$1 = 0", "#0 ", "detached"});
    EXPECT_NE(s.run.find("gdb server for tx listening on 127.0.0.1:"), std::string::npos) << s.run;
    const CommandOutcome plain = run_command(quote(HC32_SIM_EXE) + " " + link);
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_NE(plain.out.find("end: ran for 4s"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("tx frame"), std::string::npos) << plain.out;
    EXPECT_EQ(emulated_lines(s.run), emulated_lines(plain.out));
}

}  // namespace
}  // namespace hc32sim::test
