// `hc32sim link` as a user runs it, and the demo script of `make demo`.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_command.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Outcome = hc32sim::test::CommandOutcome;
using hc32sim::test::occurrences;
using hc32sim::test::run_command;

// Runs the simulator's link command and the demo script as shell commands and judges them by exit
// code, standard output and standard error. Paths are built by image, put in single quotes by
// quote, which needs them free of single quotes, and joined into a command by link_command for
// run_command to execute. Checks on event order or time limits go through timeline, which turns
// printed lines into pairs of time and text; the rest search the raw output. Expected counts
// follow from the run length given with --for, so changing one means recomputing the other.
std::string quote(const std::string& s) { return "'" + s + "'"; }

std::string image(const char* name) { return std::string(HC32_FW_DIR) + "/" + name + ".elf"; }

// The arguments go in unquoted so that one string can carry several options; callers quote the
// paths inside it themselves.
std::string link_command(const std::string& args) { return quote(HC32_SIM_EXE) + " link " + args; }

TEST(LinkCommand, BadArgumentsGetOneLineAndExitCode2) {
    const std::string tx = quote(image("radio_tx_26m"));
    const std::string rx = quote(image("radio_rx_26m"));
    const std::string both = "--tx " + tx + " --rx " + rx;
    // Each case with both images present spoils one further argument, so a failure points at that
    // argument. The /proc path cannot be created even by root, which keeps that case failing under
    // any user.
    const std::vector<std::string> cases = {
        "",
        "--tx " + tx,
        "--rx " + rx,
        "--tx /nonexistent/tx.elf --rx " + rx,
        "--tx " + tx + " --rx " + quote(std::string(HC32_FW_DIR) + "/radio_rx_26m.map"),
        both + " --for 5parsecs",
        both + " --for 0s",
        both + " --press soon",
        both + " --press 5s:0s",
        both + " --xtal 27MHz",
        both + " --xtal 26",
        both + " --xtal module=30MHz",
        both + " --tx-xtal 30",
        both + " --serial-in /nonexistent/input.txt",
        both + " --serial-at 4s",
        both + " --vcd /proc/no-such-dir",
        both + " --no-such-option",
    };
    for (const std::string& args : cases) {
        const Outcome o = run_command(link_command(args));
        EXPECT_EQ(o.exit_code, 2) << args;
        // Exactly one newline means one finished line: silence fails, and so does a message
        // followed by usage text.
        EXPECT_EQ(occurrences(o.err, "\n"), 1u) << args << "\n" << o.err;
        EXPECT_THAT(o.err, HasSubstr("hc32sim")) << args;
        EXPECT_EQ(o.out, "") << args;
    }
}

// Lines "[   3.073875 s] ..." of the timeline, with their times.
std::vector<std::pair<double, std::string>> timeline(const std::string& out) {
    // The time needs exactly six decimals, while the padding after the bracket may vary. Lines of
    // another shape, such as the summary, are skipped by the loop below.
    static const std::regex line(R"(^\[\s*([0-9]+\.[0-9]{6}) s\] (.*)$)");
    std::vector<std::pair<double, std::string>> events;
    std::istringstream in(out);
    std::string l;
    std::smatch m;
    while (std::getline(in, l)) {
        // The match refers into l, so both fields are copied out before the next getline
        // overwrites it.
        if (std::regex_match(l, m, line)) {
            events.emplace_back(std::stod(m[1]), m[2]);
        }
    }
    return events;
}

TEST(LinkCommand, TimelineShowsEveryFrameWithItsFateAndTheSerialOutput) {
    const Outcome o = run_command(
        link_command("--tx " + quote(image("radio_tx_26m")) + " --rx " + quote(image("radio_rx_26m")) + " --for 7s"));
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const auto events = timeline(o.out);
    // Without this check an empty timeline would pass the ordering loop, which starts at the
    // second event.
    ASSERT_FALSE(events.empty());
    for (size_t i = 1; i < events.size(); i++) {
        EXPECT_LE(events[i - 1].first, events[i].first) << events[i].second;
    }
    // Both greetings: twelve LED changes per module in the first 3 s.
    size_t greeting = 0;
    size_t frames = 0;
    for (const auto& [t, text] : events) {
        // The comparison adds 0 or 1. The 3 s limit keeps LED changes that come with later beacons
        // out of the greeting count.
        greeting += t < 3.0 && text.find(" LED") != std::string::npos;
        if (text.find("tx frame on air") != std::string::npos) {
            frames++;
            // At 1 kbit/s, 152 ms is 152 bits or 19 bytes: the 8 payload bytes and 11 more. The
            // demo's 14-byte line has the same 11 extra bytes, giving 25.
            EXPECT_THAT(text, HasSubstr("152.000 ms air time: length byte 8, payload \"tovrelka\" -> rx delivered"));
            EXPECT_GT(t, 3.0);
        }
    }
    EXPECT_EQ(greeting, 24u);
    EXPECT_EQ(frames, 4u);  // at 3.07, 4.08, 5.08 and 6.08 s
    // One serial burst per frame, hence 4 times 8 = 32 bytes in the summary.
    EXPECT_EQ(occurrences(o.out, "rx serial out (8 bytes): \"tovrelka\""), frames);
    EXPECT_THAT(o.out, HasSubstr("frames sent by tx: 4, received by rx: 4"));
    EXPECT_THAT(o.out, HasSubstr("rx serial output: 32 bytes in 4 bursts"));
    EXPECT_THAT(o.out, HasSubstr("Run ended at the requested time."));
}

TEST(LinkCommand, EachModuleGetsItsCrystalByNameThenForAllThenTheDefaultWithAWarning) {
    // The transmitter's image declares a 30 MHz crystal to its radio, the
    // receiver's 26 MHz: a board with another crystal warns and stays deaf.
    // A module given no crystal runs with 26 MHz, whatever its image is named.
    const std::string both = "--tx " + quote(image("radio_tx_30m")) + " --rx " + quote(image("radio_rx_26m"));
    struct Case {
        const char* xtal;
        const char* warning;    // nullptr: both boards fit their images
        const char* defaulted;  // the modules that run with the default crystal
    };
    // The last two cases differ only in option order: a crystal given by module name wins over the
    // general one whether it comes before or after it.
    const Case cases[] = {
        {"", "tx radio warning: POWER_UP declares XO_FREQ 30000000 Hz, but the crystal is 26000000 Hz", "tx rx"},
        {"--xtal tx=26MHz", "tx radio warning: POWER_UP declares XO_FREQ 30000000 Hz, but the crystal is 26000000 Hz",
         "rx"},
        {"--xtal tx=30MHz", nullptr, "rx"},
        {"--xtal 30MHz", "rx radio warning: POWER_UP declares XO_FREQ 26000000 Hz, but the crystal is 30000000 Hz", ""},
        {"--xtal 30MHz --xtal rx=26MHz", nullptr, ""},
        {"--xtal rx=26MHz --xtal 30MHz", nullptr, ""},
    };
    for (const Case& c : cases) {
        // 4.5 s leaves room for two beacons, at about 3.07 and 4.08 s, which is where the counts
        // of 2 below come from.
        const Outcome o = run_command(link_command(both + " --for 4.5s " + c.xtal));
        ASSERT_EQ(o.exit_code, 0) << c.xtal << o.err;
        std::string expected_err;
        // Splits the names at spaces. An empty list adds nothing, so standard error must then be
        // empty; with two names, tx has to come first because the whole text is compared.
        std::istringstream defaulted(c.defaulted);
        for (std::string name; defaulted >> name;) {
            expected_err += "hc32sim: warning: no radio crystal given for module '" + name + "' (radio_" + name +
                            (name == "tx" ? "_30m" : "_26m") + ".elf): its radio runs with the default 26MHz\n";
        }
        EXPECT_EQ(o.err, expected_err) << c.xtal;
        if (c.warning == nullptr) {
            EXPECT_EQ(occurrences(o.out, "radio warning"), 0u) << c.xtal << "\n" << o.out;
            EXPECT_THAT(o.out, HasSubstr("frames sent by tx: 2, received by rx: 2")) << c.xtal;
        } else {
            EXPECT_THAT(o.out, HasSubstr(c.warning)) << c.xtal;
            EXPECT_EQ(occurrences(o.out, "radio warning"), 1u) << c.xtal << "\n" << o.out;
            // The transmitter still sends both frames whichever side has the wrong crystal; what
            // drops to zero is reception.
            EXPECT_THAT(o.out, HasSubstr("frames sent by tx: 2, received by rx: 0")) << c.xtal;
        }
    }
}

TEST(LinkCommand, PressesAndInputPastTheEndAreNotOnTheTimeline) {
    // The process id keeps test processes running at the same time from sharing the file.
    const fs::path input = fs::temp_directory_path() / ("hc32sim_link_in_" + std::to_string(::getpid()));
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // command starts.
    std::ofstream(input) << "late\n";
    const Outcome o = run_command(link_command("--tx " + quote(image("radio_tx_26m")) + " --rx " +
                                               quote(image("radio_rx_26m")) + " --for 3s --press 2.5s --press 9s" +
                                               " --serial-in " + quote(input.string()) + " --serial-at 4s"));
    // Removed ahead of the assertions, so a failing one does not leave the file behind.
    fs::remove(input);
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const auto events = timeline(o.out);
    ASSERT_FALSE(events.empty());
    for (const auto& [t, text] : events) {
        EXPECT_LE(t, 3.0) << text;
    }
    EXPECT_EQ(occurrences(o.out, "tx button pressed"), 1u) << o.out;   // 2.5 s, not 9 s
    EXPECT_EQ(occurrences(o.out, "tx button released"), 0u) << o.out;  // at 4 s
    EXPECT_EQ(occurrences(o.out, "serial in"), 0u) << o.out;
}

TEST(LinkCommand, ExecutingEveryPollAndIdleIterationGivesTheSameLink) {
    // Beacons, then the bridge forwarding serial lines: both images' idle
    // loops, frames arriving and serial bytes coming in.
    const fs::path dir = fs::temp_directory_path() / ("hc32sim_link_same_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "in.txt") << "one line\nand a second one\n";
    const std::string args = "--tx " + quote(image("radio_tx_26m")) + " --rx " + quote(image("radio_rx_26m")) +
                             " --xtal 26MHz --for 14s --press 4.2s --serial-in " + quote((dir / "in.txt").string()) +
                             " --serial-at 9.5s";
    // Drops everything from the summary on, leaving the timeline to compare. If there is no
    // summary, find returns npos and the whole text is kept.
    auto without_summary = [](const std::string& out) { return out.substr(0, out.find("\nSummary:")); };
    const Outcome fast = run_command(link_command(args + " --json " + quote((dir / "fast.json").string())));
    const Outcome slow = run_command(link_command(args + " --no-skip --json " + quote((dir / "slow.json").string())));
    ASSERT_EQ(fast.exit_code, 0) << fast.err;
    ASSERT_EQ(slow.exit_code, 0) << slow.err;
    // Keeps the comparison from passing on two runs in which nothing reached the receiver's serial
    // port.
    EXPECT_THAT(fast.out, HasSubstr("rx serial out"));
    EXPECT_EQ(without_summary(fast.out), without_summary(slow.out));
    auto read = [](const fs::path& p) {
        std::stringstream ss;
        // The temporary file stream lives until the end of the statement, long enough for its
        // buffer to be copied.
        ss << std::ifstream(p).rdbuf();
        return ss.str();
    };
    EXPECT_EQ(read(dir / "fast.json"), read(dir / "slow.json"));
    fs::remove_all(dir);
}

TEST(LinkCommand, DemoShowsBeaconsThePressAndTheForwardedLine) {
    // The demo runs on the build tree that holds this test: <build>/host, <build>/fw.
    const fs::path build = fs::path(HC32_SIM_EXE).parent_path().parent_path();
    ASSERT_TRUE(fs::exists(build / "fw" / "radio_tx_26m.elf")) << build;
    // The script is named relative to the source tree, hence the cd; if that fails, && passes its
    // error on as the exit code.
    const Outcome o = run_command("cd " + quote(HC32_SOURCE_DIR) + " && sh scripts/demo " + quote(build.string()));
    ASSERT_EQ(o.exit_code, 0) << o.err;

    EXPECT_GE(occurrences(o.out, "rx serial out (8 bytes): \"tovrelka\""), 2u);
    EXPECT_THAT(o.out, HasSubstr("tx button pressed"));
    // 13 characters and the newline make 14 bytes. The doubled backslash stands for the literal
    // text \x0a, as the program prints it.
    EXPECT_THAT(o.out, HasSubstr("rx serial out (14 bytes): \"hello, radio!\\x0a\""));
    static const std::regex latency(R"(forwarded burst "hello, radio!\\x0a" \(14 bytes\): .* latency ([0-9.]+) ms)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o.out, m, latency)) << o.out;
    // 25 bytes on air at 1 kbit/s (200 ms), the end-of-burst silence and 14 bytes out.
    EXPECT_GT(std::stod(m[1]), 200.0);
    // 14 bytes at 9600 baud take 140 bit times, about 15 ms, so the bound leaves some 85 ms for
    // the silence and processing.
    EXPECT_LT(std::stod(m[1]), 300.0);

    // The receiver's trace decodes to exactly what its serial port carried.
    const fs::path rx_vcd = build / "demo" / "rx.vcd";
    ASSERT_THAT(o.out, HasSubstr("VCD trace: " + rx_vcd.string()));
    // An independent decoder reads the traced pin, so this checks the waveform itself and not the
    // simulator's own account of it.
    const Outcome decoded = run_command(quote(SIGROK_CLI) + " -I vcd -i " + quote(rx_vcd.string()) +
                                        " -P uart:baudrate=9600:rx=uart_tx -A uart=rx-data");
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    std::string bytes;
    std::istringstream in(decoded.out);
    std::string l;
    while (std::getline(in, l)) {
        // The value follows the last colon and space, in hex: a line ending in ": 74" adds 0x74,
        // the letter t. Lines without that separator are ignored.
        const size_t colon = l.rfind(": ");
        if (colon != std::string::npos) {
            bytes += static_cast<char>(std::stoi(l.substr(colon + 2), nullptr, 16));
        }
    }
    // Exact, so one beacon more or less, or a line forwarded out of order, fails: 8 + 8 + 14 = 30
    // bytes.
    EXPECT_EQ(bytes, "tovrelkatovrelkahello, radio!\n");
    EXPECT_TRUE(fs::exists(build / "demo" / "tx.vcd"));

    // The network part: beacons of two sensors collide, the third's arrive,
    // the expectations hold and the page is written.
    EXPECT_THAT(o.out, HasSubstr("-> gateway collided"));
    EXPECT_THAT(o.out, HasSubstr("sensor-3 frame on air, 152.000 ms air time: length byte 8, payload \"tovrelka\" "
                                 "-> gateway delivered"));
    EXPECT_THAT(o.out, HasSubstr("  PASS gateway frames_received_at_least 4"));
    EXPECT_EQ(occurrences(o.out, "FAIL"), 0u);
    EXPECT_THAT(o.out, HasSubstr("Report page: " + (build / "demo" / "network.html").string()));
    EXPECT_TRUE(fs::exists(build / "demo" / "network.html"));
    // Even a warning fails here, such as the one for a module left on the default crystal.
    EXPECT_EQ(o.err, "");
}

}  // namespace
