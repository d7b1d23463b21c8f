// hc32sim run on real images: the timeline it prints and its exit codes; and
// what the command line says before any subcommand runs.
#include <gtest/gtest.h>

#include <elf.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "hc32sim/elf_image.hpp"
#include "run_command.hpp"

namespace {

// The name may include a subdirectory, as in "tests/bsp_demo.elf".
std::string fw(const std::string& name) { return std::string(HC32_FW_DIR) + "/" + name; }

struct Result {
    std::string out, err;
    int code;
};

// The arguments are one string, joined to the command unquoted, so a space separates two arguments
// and a case can add a redirection such as "< /dev/null".
Result run_tool(const std::string& args) {
    const hc32sim::test::CommandOutcome o = hc32sim::test::run_command(std::string(HC32_SIM_EXE) + " " + args);
    return {o.out, o.err, o.exit_code};
}

// The newline that ends the text adds no empty entry, so back() is the last printed line. Empty
// text gives an empty vector, which callers rule out before they use back().
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A copy of sim_core.elf whose reset vector points at `function`.
std::string with_reset_vector(const std::string& function) {
    std::ifstream in(fw("tests/sim_core.elf"), std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf32_Ehdr eh;
    // Copied out rather than cast, since a char buffer promises no alignment for the ELF structs.
    std::memcpy(&eh, data.data(), sizeof eh);
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf32_Phdr ph;
        std::memcpy(&ph, data.data() + eh.e_phoff + i * eh.e_phentsize, sizeof ph);
        // The vector table starts at address 0 with the initial stack pointer, followed by the
        // reset vector. The segment must therefore hold at least 8 bytes in the file, and the
        // patch goes 4 bytes into it.
        if (ph.p_type == PT_LOAD && ph.p_paddr == 0 && ph.p_filesz >= 8) {
            // The function must be a symbol of sim_core.elf.
            uint32_t entry = hc32sim::ElfImage::load(fw("tests/sim_core.elf")).symbol(function)->address;
            std::memcpy(data.data() + ph.p_offset + 4, &entry, 4);
        }
    }
    // The function is part of the name, so images for different functions do not overwrite one
    // another.
    std::string path = testing::TempDir() + "/sim_core_" + function + ".elf";
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // caller runs it.
    std::ofstream(path, std::ios::binary).write(data.data(), data.size());
    return path;
}

}  // namespace

TEST(Hc32simRun, PrintsTheTimelineInTimeOrderAndEndsCleanly) {
    // bsp_demo: greeting blinks every 500 ms, then LED 2 toggles on presses
    // and serial bursts are echoed with a toggle of LED 1.
    std::string input = testing::TempDir() + "/hc32sim_serial_in.txt";
    std::ofstream(input) << "ping\r\n";
    auto r = run_tool("run " + fw("tests/bsp_demo.elf") + " --for 4s --press 3.3s:0.1s --serial-in " + input +
                      " --serial-at 3.6s --xtal 26MHz");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    auto l = lines(r.out);
    ASSERT_GT(l.size(), 10u) << r.out;
    // Times are padded with spaces on the left and carry six decimals, that is, microseconds.
    const std::regex stamp(R"(^\[ {0,3}\d+\.\d{6} s\] .+$)");
    // Below any printed time, so a first line stamped 0 passes the order check.
    double last = -1;
    int led1_on = 0;
    for (const std::string& line : l) {
        ASSERT_TRUE(std::regex_match(line, stamp)) << line;
        // Dropping the bracket leaves "   3.300000 s] ...": stod skips the spaces and stops at the
        // unit, giving 3.3.
        double t = std::stod(line.substr(1));
        // Equal times are allowed, since several events can fall on the same instant.
        EXPECT_GE(t, last) << line;
        last = t;
        led1_on += line.find("] LED1 on") != std::string::npos;
    }
    EXPECT_EQ(led1_on, 3 + 1);  // three greeting rounds, one echoed burst
    // The option gives start and duration: 3.3s:0.1s presses at 3.3 s and releases at 3.4 s.
    EXPECT_NE(r.out.find("[   3.300000 s] button pressed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[   3.400000 s] button released"), std::string::npos) << r.out;
    // Six bytes are the four letters plus CR and LF, which the timeline prints as hex escapes. The
    // same bytes must come back in the echo.
    EXPECT_NE(r.out.find("] serial in (6 bytes): \"ping\\x0d\\x0a\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("] serial out (6 bytes): \"ping\\x0d\\x0a\""), std::string::npos) << r.out;
    EXPECT_EQ(l.back(), "[   4.000000 s] end: ran for 4s");
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(Hc32simRun, TheSummaryGivesTheStackUseAgainstTheStackSection) {
    auto r = run_tool("run " + fw("radio_tx_26m.elf") + " --for 2s");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // Captures the bytes used and the deepest stack pointer, so that the two can be checked
    // against each other.
    const std::regex use(
        R"(\] stack: (\d+) of 256 bytes used \(deepest SP 0x([0-9a-f]{8}), reached in the block at 0x[0-9a-f]{8} \w+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, use)) << r.out;
    const unsigned used = std::stoul(m[1]);
    EXPECT_GT(used, 0u);
    EXPECT_LE(used, 256u);
    // The stack grows down from 0x20001000. With 96 bytes used, for example, the deepest SP would
    // have to be 0x20000fa0.
    EXPECT_EQ(std::stoul(m[2], nullptr, 16), 0x20001000u - used);
    EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
}

TEST(Hc32simRun, LongSerialInputIsFedAsDueInBoundedMemory) {
    // 20 MB would once have been scheduled up front at 11 events per byte.
    const std::string input = testing::TempDir() + "/hc32sim_serial_in_20mb.bin";
    {
        // The inner block closes the stream, so the whole input is on disk before the simulator
        // opens it.
        std::ofstream out(input, std::ios::binary);
        const std::string line = "0123456789abcdefghijklmnopqrstuvwxyz\r\n";
        // A line is 38 bytes, so the loop stops at the first multiple of 38 that reaches 20 MiB:
        // 20971554 bytes.
        for (size_t n = 0; n < 20u * 1024 * 1024; n += line.size()) out << line;
    }
    const std::string out_file = testing::TempDir() + "/hc32sim_serial_in_20mb.out";
    // Both streams go to a file, which needs no reader while this process sits in waitpid; a full
    // pipe would block the child.
    const std::string cmd = std::string(HC32_SIM_EXE) + " run " + fw("tests/bsp_demo.elf") + " --for 2s --serial-in " +
                            input + " >" + out_file + " 2>&1";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit keeps the forked copy from running the test program's
        // exit handlers or flushing its buffers, and 127 fails the status check below.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    rusage usage{};
    // RUSAGE_CHILDREN counts children that have ended and been waited for, so this must follow
    // waitpid. Its ru_maxrss is the largest single process, not a sum.
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    std::ifstream o(out_file);
    const std::string out((std::istreambuf_iterator<char>(o)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("] serial in (over 65536 bytes, fed as the port takes them): \"0123456789"), std::string::npos)
        << out.substr(0, 2000);
    // Peak of every child so far (ru_maxrss in KiB): generous, far below
    // what holding the input's events would take.
    EXPECT_LT(usage.ru_maxrss, 400 * 1024);
    std::printf("peak RSS of hc32sim with 20 MB of serial input: %ld KiB\n", usage.ru_maxrss);
}

TEST(Hc32simRun, SameRunSameOutput) {
    auto a = run_tool("run " + fw("tests/bsp_demo.elf") + " --for 2s --press 1.7s");
    auto b = run_tool("run " + fw("tests/bsp_demo.elf") + " --for 2s --press 1.7s");
    auto c = run_tool("run " + fw("tests/bsp_demo.elf") + " --for 2s --press 1.7s --no-skip");
    // Without this check, three runs that failed in the same way would pass as equal.
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.out, c.out);  // skipping busy waits changes nothing that can be seen
}

TEST(Hc32simRun, FaultsAndHangsExitWithOne) {
    struct Case {
        std::string function;
        std::string last_line;  // expected part of the final line
    };
    // Each image starts directly in the named function instead of its normal reset code: one ends
    // in a fault, the other in an endless loop. The final line has to give both the reason and the
    // function's name.
    for (const Case& c : {Case{"sc_svc", "has the Thumb bit clear (pc 0x"},
                          Case{"sc_park", "time-out: the core is stuck in an endless loop at 0x"}}) {
        auto r = run_tool("run " + with_reset_vector(c.function) + " --for 1s");
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        auto l = lines(r.out);
        // Stops here on empty output, because back() on an empty vector is undefined.
        ASSERT_FALSE(l.empty());
        EXPECT_NE(l.back().find(c.last_line), std::string::npos) << l.back();
        EXPECT_NE(l.back().find(c.function), std::string::npos) << l.back();
    }
}

TEST(Hc32simRun, BadArgumentsAndFilesExitWithTwoAndOneLine) {
    std::string elf = fw("tests/bsp_demo.elf");
    // Besides files that cannot be opened, these cover values that look nearly right: a time or
    // frequency without its unit, a 27MHz crystal, a window that ends before it starts or has no
    // end, and a crystal for "tx", though the crystal test below shows that "module=" is accepted.
    const std::vector<std::string> cases = {"run",
                                            "run /nonexistent/image.elf",
                                            "run " + elf + " --for five",
                                            "run " + elf + " --for 5",
                                            "run " + elf + " --press 1s:xyz",
                                            "run " + elf + " --serial-in /nonexistent/in.bin",
                                            "run " + elf + " --vcd /nonexistent/dir/t.vcd",
                                            "run " + elf + " --vcd-timescale 3us --vcd /tmp/x.vcd",
                                            "run " + elf + " --xtal 27MHz",
                                            "run " + elf + " --xtal 26",
                                            "run " + elf + " --xtal tx=26MHz",
                                            "run " + elf + " --radio 26MHz",
                                            "run " + elf + " --bogus",
                                            "run " + elf + " --vcd-signals sck,clock",
                                            "run " + elf + " --vcd-window 4s..2s",
                                            "run " + elf + " --vcd-window 2s",
                                            "run " + elf + " --json /nonexistent/x.json",
                                            "run " + elf + " --report /nonexistent/x.html",
                                            "fly"};
    for (const std::string& args : cases) {
        auto r = run_tool(args);
        // Bad usage gives 2, which keeps it apart from the 1 of a simulated fault or hang.
        EXPECT_EQ(r.code, 2) << args << "\n" << r.out << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(r.err.rfind("hc32sim: ", 0), 0u) << r.err;
        // Errors must come before the first timeline line, so a refused run leaves standard output
        // empty.
        EXPECT_TRUE(r.out.empty()) << args << ": " << r.out;
    }
}

TEST(Hc32simRun, PrintsNothingPastTheEndOfTheRun) {
    struct Case {
        std::string args;
        std::vector<std::string> absent;   // scheduled past the end
        std::vector<std::string> present;  // within the run
    };
    const std::string elf = fw("tests/bsp_demo.elf");
    // The middle row straddles the end: the press at 0.5 s prints, but with no duration given its
    // release falls after 1 s. Absent texts carry no time, so they would be caught at any stamp.
    const Case cases[] = {
        {"--for 1s --press 5s", {"button pressed", "button released"}, {}},
        {"--for 1s --press 0.5s", {"button released"}, {"[   0.500000 s] button pressed"}},
        {"--for 1s --serial-in - --serial-at 2s < /dev/null", {"serial in"}, {}},
    };
    for (const Case& c : cases) {
        auto r = run_tool("run " + elf + " " + c.args);
        ASSERT_EQ(r.code, 0) << c.args << "\n" << r.out << r.err;
        auto l = lines(r.out);
        ASSERT_FALSE(l.empty()) << c.args;
        // The run still lasts its full second, and events scheduled later do not move its end.
        EXPECT_EQ(l.back(), "[   1.000000 s] end: ran for 1s") << c.args;
        for (const std::string& text : c.absent)
            EXPECT_EQ(r.out.find(text), std::string::npos) << c.args << "\n" << r.out;
        for (const std::string& text : c.present)
            EXPECT_NE(r.out.find(text), std::string::npos) << c.args << "\n" << r.out;
    }
}

TEST(Hc32simRun, TheCrystalComesFromTheOptionElseTheDefaultWithAWarning) {
    // A 26 MHz image under a name that says 30 MHz: the name is never read,
    // so without --xtal it runs as with the default 26 MHz, and says so once.
    const std::string misnamed = testing::TempDir() + "/radio_tx_30m.elf";
    // Overwriting lets the test run again over a copy left in the temporary directory; otherwise
    // copy_file would throw.
    std::filesystem::copy_file(fw("radio_tx_26m.elf"), misnamed, std::filesystem::copy_options::overwrite_existing);
    const auto given = run_tool("run " + misnamed + " --for 3s --xtal 26MHz");
    ASSERT_EQ(given.code, 0) << given.err;
    // Makes sure the firmware did something visible, so the comparisons below are not between idle
    // runs.
    ASSERT_NE(given.out.find("LED1 on"), std::string::npos) << given.out;
    EXPECT_TRUE(given.err.empty()) << given.err;
    const auto by_default = run_tool("run " + misnamed + " --for 3s");
    ASSERT_EQ(by_default.code, 0) << by_default.err;
    // The warning goes to standard error, so the timeline itself stays identical.
    EXPECT_EQ(by_default.out, given.out);
    EXPECT_EQ(by_default.err,
              "hc32sim: warning: no radio crystal given for module 'module' (radio_tx_30m.elf): "
              "its radio runs with the default 26MHz\n");
    // The second value expands to "--xtal 30MHz --xtal module=26MHz". The setting for the named
    // module must win over the general one, giving the 26 MHz timeline without a warning.
    for (const char* xtal : {"module=26MHz", "30MHz --xtal module=26MHz"}) {
        const auto r = run_tool("run " + misnamed + " --for 3s --xtal " + xtal);
        EXPECT_EQ(r.code, 0) << xtal << r.err;
        EXPECT_TRUE(r.err.empty()) << xtal << r.err;
        EXPECT_EQ(r.out, given.out) << xtal;
    }
}

TEST(Hc32simCommandLine, UnknownSubcommandsAreNamedAndTheVersionPrints) {
    struct Case {
        std::string args;
        int code;
        std::string out;
        std::string err;
    };
    // "Run" is refused because subcommand names are case-sensitive. The comparisons are exact, so
    // extra output on either stream fails too.
    const Case cases[] = {
        {"lnk --tx a.elf", 2, "", "hc32sim: unknown subcommand 'lnk' (see --help)\n"},
        {"Run x.elf", 2, "", "hc32sim: unknown subcommand 'Run' (see --help)\n"},
    };
    for (const Case& c : cases) {
        auto r = run_tool(c.args);
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
    const auto v = run_tool("--version");
    EXPECT_EQ(v.code, 0);
    EXPECT_TRUE(v.err.empty()) << v.err;
    // regex_match has to cover the whole output: three numbers, an optional suffix without spaces,
    // and one newline.
    EXPECT_TRUE(std::regex_match(v.out, std::regex(R"(hc32sim [0-9]+\.[0-9]+\.[0-9]+\S*\n)"))) << v.out;
#ifdef HC32_PACKAGE_VERSION
    // The macro has to be a string literal, since it is joined to its neighbours at compile time.
    // Where it is defined, the exact version is checked and not just its shape.
    EXPECT_EQ(v.out, "hc32sim " HC32_PACKAGE_VERSION "\n");
#endif
}
