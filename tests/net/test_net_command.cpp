// `hc32sim net` as a user runs it: scenarios of several modules on one air,
// judged from the JSON facts; expectations that hold and that fail; bad
// scenario files; the fault mode per module; traces chosen by signal and
// window; the report page.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_command.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;
using hc32sim::test::CommandOutcome;
using hc32sim::test::run_command;

// Single quotes keep the shell from splitting or expanding a path. Nothing inside is escaped, so
// the string must not hold a single quote itself.
std::string quote(const std::string& s) { return "'" + s + "'"; }
std::string image(const char* name) { return std::string(HC32_FW_DIR) + "/" + name + ".elf"; }

// A folder of its own per test, removed afterwards.
class NetCommand : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and the process id together keep tests that run at the same time in
        // separate processes out of each other's files.
        dir_ =
            fs::temp_directory_path() / ("hc32sim_net_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        // A killed process leaves its folder behind and its id can come round again, so the folder
        // is emptied before use. Removing a folder that does not exist is no error.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Gives back the full path, ready to hand to net(). The stream is a temporary, so the file is
    // flushed and closed before the command reads it. Writing the same name again replaces the
    // earlier text.
    std::string write(const std::string& name, const std::string& text) {
        const fs::path p = dir_ / name;
        std::ofstream(p) << text;
        return p.string();
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // The scenario path is quoted here, but args goes to the shell as it stands, so that it can
    // hold several options. Callers quote the paths inside it themselves.
    CommandOutcome net(const std::string& scenario, const std::string& args = "") {
        return run_command(quote(HC32_SIM_EXE) + " net " + quote(scenario) + " " + args);
    }
    // A file that is missing or cut short makes the parser throw, which fails the test instead of
    // giving an empty document to compare with.
    Json json(const std::string& name) const {
        std::ifstream in(path(name));
        return Json::parse(in);
    }

    // Set in SetUp. Whatever write() and path() name lies below it, browser profiles and traces
    // included, so removing this one folder cleans up after the test.
    fs::path dir_;
};

// A gateway and three beacon transmitters switched on at the given times.
std::string three_sensors(const std::string& duration, const std::vector<std::string>& power_on) {
    // One sensor is made per entry of power_on, whatever their number. The text ends inside the
    // last sensor's mapping, so a caller can append lines indented by four spaces to give that
    // sensor more keys, or unindented lines to add keys to the scenario.
    std::string s = "duration: " + duration +
                    "\nseed: 1\nmodules:\n  - name: gateway\n    image: " + image("radio_rx_26m") +
                    "\n    xtal: 26MHz\n";
    for (size_t i = 0; i < power_on.size(); i++) {
        // Numbering from 1 makes sensor-N the module at index N, as the gateway takes index 0.
        s += "  - name: sensor-" + std::to_string(i + 1) + "\n    image: " + image("radio_tx_26m") +
             "\n    xtal: 26MHz\n    power_on: " + power_on[i] + "\n";
    }
    return s;
}

// Frames of the sensors at the gateway: each collides exactly when another
// frame is on air at some time during it, and is delivered otherwise.
// Returns how many collided.
int check_fates_follow_air_time(const Json& facts) {
    const Json& frames = facts["frames"];
    int collided = 0;
    for (const Json& f : frames) {
        bool overlapped = false;
        for (const Json& g : frames) {
            // Two frames overlap when each starts before the other ends. Frames at 0 to 152 ms and
            // 50 to 202 ms do, since 50 < 152 and 0 < 202; one starting at 350 ms does not, since
            // 350 is past 152. The comparisons are strict, so frames that only touch do not count,
            // and the id test keeps a frame from overlapping itself.
            overlapped |= g["id"] != f["id"] && g["start_s"].get<double>() < f["end_s"].get<double>() &&
                          f["start_s"].get<double>() < g["end_s"].get<double>();
        }
        const std::string fate = f["receptions"]["gateway"];
        EXPECT_EQ(fate, overlapped ? "collided" : "delivered") << f.dump();
        // Counts the fate the simulator reported, not the one computed here, so that callers can
        // hold it against the simulator's own summary.
        collided += fate == "collided";
    }
    return collided;
}

TEST_F(NetCommand, BeaconsCollideWhenSwitchedOnCloseTogetherAndNotWhenApart) {
    struct Case {
        const char* what;
        std::vector<std::string> power_on;
        bool collide;
    };
    // Beacons are 152 ms on air, about one a second: 50 ms apart they
    // overlap, 350 ms apart they leave the gateway time to write one out and
    // listen again.
    const Case cases[] = {
        {"close", {"0s", "0.05s", "0.1s"}, true},
        {"apart", {"0s", "0.35s", "0.7s"}, false},
    };
    for (const Case& c : cases) {
        // Each case has its own scenario file, but both write facts.json, so the facts must be
        // read before the next case runs.
        const std::string scenario = write(std::string(c.what) + ".yaml", three_sensors("7s", c.power_on));
        const CommandOutcome o = net(scenario, "--json " + quote(path("facts.json")));
        ASSERT_EQ(o.exit_code, 0) << c.what << o.err << o.out;
        EXPECT_EQ(o.err, "") << c.what;
        const Json facts = json("facts.json");
        ASSERT_EQ(facts["modules"].size(), 4u);
        ASSERT_GE(facts["frames"].size(), 9u) << c.what;  // three beacons each from about 3 s on
        const int collided = check_fates_follow_air_time(facts);
        if (c.collide) {
            // With starts at 0, 50 and 100 ms and 152 ms on air, even the first and the last
            // sensor overlap, so no frame of a round gets through.
            EXPECT_EQ(collided, static_cast<int>(facts["frames"].size())) << c.what;
        } else {
            // Starts 350 ms apart leave 350 - 152 = 198 ms of quiet between neighbours, and about
            // 1000 - 852 = 148 ms before the first sensor's next beacon.
            EXPECT_EQ(collided, 0) << c.what;
        }
        // The summary counts agree with the frames.
        const Json& gateway = facts["modules"][0];
        EXPECT_EQ(gateway["name"], "gateway");
        EXPECT_EQ(gateway["frames_collided"], collided) << c.what;
        // Delivered and collided must add up to all frames, so a frame with some third fate at the
        // gateway fails here.
        EXPECT_EQ(gateway["frames_delivered"].get<int>() + collided, static_cast<int>(facts["frames"].size()));
        // The gateway writes 8 bytes to its serial line for each frame delivered. A collided frame
        // that still produced output would break the product.
        EXPECT_EQ(gateway["serial_out_bytes"], 8 * gateway["frames_delivered"].get<int>()) << c.what;
        unsigned sent = 0;
        // Starts at 1 to leave out the gateway, which is module 0.
        for (size_t i = 1; i < 4; i++) {
            sent += facts["modules"][i]["frames_sent"].get<unsigned>();
        }
        EXPECT_EQ(sent, facts["frames"].size());
        // The merged timeline is in time order, every module's events in it.
        double last = 0;
        for (const Json& e : facts["timeline"]) {
            // Events may share a time, since different modules can act at the same moment; only a
            // step backwards is wrong.
            EXPECT_GE(e["t_s"].get<double>(), last);
            last = e["t_s"];
        }
        EXPECT_THAT(o.out, HasSubstr("sensor-3 frame on air"));
    }
}

TEST_F(NetCommand, ExpectationsPassOrFailTheRunAndTheFailingOneIsNamed) {
    // A sensor switched to serial-bridge mode forwards a line to the gateway;
    // its antenna is cut for a while, and what it sends then is lost.
    const std::string scenario = write("bridge.yaml",
                                       "duration: 12s\nmodules:\n"
                                       "  - name: gateway\n    image: " +
                                           image("radio_rx_26m") +
                                           "\n    xtal: 26MHz\n"
                                           "  - name: sensor\n    image: " +
                                           image("radio_tx_26m") +
                                           "\n    xtal: 26MHz\n"
                                           "    press: [5s]\n"
                                           "    serial:\n      - {at: 10s, text: \"hello\\n\"}\n"
                                           "    faults:\n      - {at: 3.5s, for: 1.2s, radio: silent}\n"
                                           "expect:\n"
                                           "  - {module: gateway, serial_contains: \"hello\\n\", before: 11s}\n"
                                           "  - {module: gateway, frames_received_at_least: 2}\n"
                                           "  - {module: sensor, led1_toggles_at_least: 1000}\n"
                                           "  - {module: gateway, serial_contains: \"goodbye\"}\n");
    // Exit code 1 means that the scenario ran and was judged a failure. A scenario or an option
    // that is refused gives 2 instead, as other tests here check.
    const CommandOutcome o = net(scenario, "--json " + quote(path("facts.json")));
    EXPECT_EQ(o.exit_code, 1) << o.err << o.out;
    // The report prints the newline as \x0a and times in milliseconds, so the 11s of the scenario
    // comes out as 11000.000 ms.
    EXPECT_THAT(o.out, HasSubstr("  PASS gateway serial_contains \"hello\\x0a\" before 11000.000 ms (complete at"));
    // The closing bracket pins the count to exactly 2, although the expectation would accept more.
    EXPECT_THAT(o.out, HasSubstr("  PASS gateway frames_received_at_least 2 (counted 2)"));
    // The text stops after "counted" so that the actual number of toggles is not pinned.
    EXPECT_THAT(o.out, HasSubstr("  FAIL sensor led1_toggles_at_least 1000 (counted"));
    EXPECT_THAT(o.out, HasSubstr("  FAIL gateway serial_contains \"goodbye\" (not in its serial output)"));
    EXPECT_THAT(o.out, HasSubstr("sensor serial in (6 bytes): \"hello\\x0a\""));
    EXPECT_THAT(o.out, HasSubstr("sensor radio fault: silent for 1200.000 ms"));

    const Json facts = json("facts.json");
    EXPECT_EQ(facts["passed"], false);
    // In the order of the expect list in the scenario, which the JSON keeps.
    const std::vector<bool> passed = {true, true, false, false};
    ASSERT_EQ(facts["expectations"].size(), passed.size());
    for (size_t i = 0; i < passed.size(); i++) {
        EXPECT_EQ(facts["expectations"][i]["passed"], passed[i]) << facts["expectations"][i].dump();
    }
    // Frames on air during the cut antenna are lost, the others arrive.
    int lost = 0;
    for (const Json& f : facts["frames"]) {
        // The antenna is cut from 3.5 s to 3.5 + 1.2 = 4.7 s, and a partial overlap is enough to
        // lose a frame: one on air from 3.45 s to 3.602 s counts as cut. The button press at 5 s
        // and the line at 10 s both come after it.
        const bool cut = f["start_s"].get<double>() < 4.7 && f["end_s"].get<double>() > 3.5;
        EXPECT_EQ(f["receptions"]["gateway"], cut ? "lost" : "delivered") << f.dump();
        lost += cut;
    }
    // Without a frame inside the cut, the loop above would hold without having tested any loss.
    EXPECT_GE(lost, 1);
    EXPECT_EQ(facts["modules"][0]["frames_lost"], lost);
    // Five letters and the newline: the escape in the quoted YAML text becomes a single byte.
    EXPECT_EQ(facts["modules"][1]["serial_in_bytes"], 6);

    // Without the failing ones the same run passes.
    std::string text;
    std::ifstream in(scenario);
    for (std::string l; std::getline(in, l);) {
        // Works on whole lines, so each expectation must stay on a line of its own, and the two
        // markers must not occur in a line that has to be kept.
        if (l.find("1000") == std::string::npos && l.find("goodbye") == std::string::npos) {
            text += l + "\n";
        }
    }
    const CommandOutcome ok = net(write("passing.yaml", text));
    EXPECT_EQ(ok.exit_code, 0) << ok.out;
    EXPECT_THAT(ok.out, Not(HasSubstr("FAIL")));
}

// Everything of a run but the host time it took.
std::string without_host_time(const std::string& out) {
    std::istringstream in(out);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test. The whole summary line is dropped, and a difference elsewhere in it goes
        // unseen by the comparison of the outputs.
        if (line.rfind("Summary: ", 0) != 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

TEST_F(NetCommand, TheRunIsTheSameForAnyNumberOfThreads) {
    // Two gateways and four sensors, some switched on close together, frames lost
    // at random and one antenna cut: collisions, losses and deliveries all
    // cross between modules that run on different threads.
    std::string text = three_sensors("6s", {"0s", "0.05s", "0.4s", "0.75s"});
    // The second gateway goes in before the first sensor, not at the end, so that the last sensor
    // stays the last module and takes the keys appended next.
    text.insert(text.find("  - name: sensor-1"), "  - name: gateway-2\n    image: " + image("radio_rx_26m") +
                                                     "\n    xtal: 26MHz\n    power_on: 0.01s\n");
    // The indented faults belong to sensor-4, whose antenna is cut from 4 s to 5 s; air and seed
    // start at the margin and so belong to the scenario.
    text += "    faults:\n      - {at: 4s, for: 1s, radio: silent}\nair: {loss: 0.3}\nseed: 5\n";
    // A mapping should hold a key once, so the seed written by three_sensors has to go now that
    // another is appended. The 8 is the length of that line with its newline.
    text.erase(text.find("seed: 1\n"), 8);
    const std::string scenario = write("crowd.yaml", text);
    std::vector<CommandOutcome> runs;
    std::vector<std::string> documents;
    // The run on one thread comes first and is the reference for the other two.
    for (const char* threads : {"1", "8", "3"}) {
        const std::string facts = path(std::string("facts-") + threads + ".json");
        runs.push_back(net(scenario, std::string("--threads ") + threads + " --json " + quote(facts)));
        ASSERT_EQ(runs.back().exit_code, 0) << threads << runs.back().err << runs.back().out;
        std::ifstream in(facts);
        // Kept as raw text, so that the order of keys and the way numbers are printed must agree
        // too, not only the parsed values.
        documents.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The run has what makes threads matter: frames delivered, collided and lost.
    const Json facts = Json::parse(documents[0]);
    std::set<std::string> fates;
    for (const Json& f : facts["frames"]) {
        for (const auto& [receiver, fate] : f["receptions"].items()) {
            fates.insert(fate.get<std::string>());
        }
    }
    // Guards the scenario itself: if a changed seed or timing no longer gave all three fates,
    // equal documents would prove much less.
    EXPECT_THAT(fates, ::testing::IsSupersetOf({"delivered", "collided", "lost"}));
    for (size_t i = 1; i < runs.size(); i++) {
        EXPECT_EQ(documents[i], documents[0]) << "run " << i;
        EXPECT_EQ(without_host_time(runs[i].out), without_host_time(runs[0].out)) << "run " << i;
    }
    const CommandOutcome none = net(scenario, "--threads 0");
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_THAT(none.err, HasSubstr("--threads"));
}

TEST_F(NetCommand, BadScenariosGetOneLineWithTheirLineAndColumnAndNothingRuns) {
    const std::string rx = image("radio_rx_26m");
    const std::string one = "duration: 5s\nmodules:\n  - name: a\n    image: " + rx + "\n";
    struct Case {
        std::string text;
        // Lines and columns count from 1. In "duration: soon" the value follows ten characters,
        // hence :1:11:, and in "      - {at: 1s}" the brace is the ninth character, hence column
        // 9.
        const char* at;  // ":LINE:COLUMN: "
        const char* says;
    };
    const Case cases[] = {
        {"", ":1:1: ", "must be a mapping"},
        {"duration: 5s\nmodules: [\n", ":3:1: ", ""},  // the YAML itself
        {"modules:\n  - name: a\n    image: " + rx + "\n", ":1:1: ", "needs the key 'duration'"},
        {"duration: soon\n" + one.substr(13), ":1:11: ", "'soon' is not a duration"},
        {"duration: 0s\n" + one.substr(13), ":1:11: ", "longer than 0 s"},
        {one + "colour: blue\n", ":5:1: ", "unknown key 'colour' in the scenario"},
        {one + "    colour: blue\n", ":5:5: ", "unknown key 'colour' in a module"},
        {"duration: 5s\nmodules: []\n", ":2:10: ", "at least one module"},
        {"duration: 5s\nmodules:\n  - name: a\n    image: /nonexistent/a.elf\n", ":4:12: ", "cannot read"},
        {"duration: 5s\nmodules:\n  - name: a\n", ":3:5: ", "needs the key 'image'"},
        {one + "  - name: a\n    image: " + rx + "\n", ":5:11: ", "a second module is named 'a'"},
        {one + "    xtal: 27MHz\n", ":5:11: ", "'27MHz' is not 26MHz or 30MHz"},
        {one + "    power_on: 6s\n", ":5:15: ", "past the end of the run"},
        {one + "    press: 3s\n", ":5:12: ", "press must be a list"},
        {one + "    press: [3s:0s]\n", ":5:13: ", "'3s:0s' is not TIME[:HOLD]"},
        {one + "    power_on: 2s\n    press: [1s]\n", ":6:13: ", "before the module is switched on"},
        {one + "    serial:\n      - {at: 1s}\n", ":6:9: ", "exactly one of 'text' and 'file'"},
        {one + "    serial:\n      - {at: 1s, file: missing.bin}\n", ":6:24: ", "cannot read"},
        {one + "    serial:\n      - {at: 1s, text: [1, 2]}\n", ":6:24: ", "must be a single value"},
        {one + "    faults:\n      - {at: 1s, for: 1s, radio: melted}\n", ":6:34: ", "'melted' is not a radio fault"},
        {one + "    faults:\n      - {at: 1s, radio: silent}\n", ":6:9: ", "needs 'for'"},
        {one + "    faults:\n      - {at: 1s, for: 1s, radio: brown_out}\n", ":6:23: ", "takes no 'for'"},
        {one + "    faults_mode: sometimes\n", ":5:18: ", "faults_mode: 'sometimes' is neither stop nor vector"},
        {one + "    faults_mode: [vector]\n", ":5:18: ", "must be a single value"},
        {one + "air: {loss: 1.5}\n", ":5:13: ", "not a probability"},
        {one + "seed: -3\n", ":5:7: ", "not a whole number"},
        {one + "expect:\n  - {module: b, frames_received_at_least: 1}\n", ":6:14: ", "no module is named 'b'"},
        {one + "expect:\n  - {module: a}\n", ":6:5: ", "needs one of serial_contains"},
        {one + "expect:\n  - {module: a, frames_sent_at_least: 1, led1_toggles_at_least: 2}\n",
         ":6:65: ", "checks one thing"},
        {one + "expect:\n  - {module: a, frames_sent_at_least: many}\n", ":6:39: ", "'many' is not a whole number"},
        {one + "expect:\n  - {module: a, frames_sent_at_least: 1, before: 9s}\n", ":6:50: ", "past the end"},
    };
    for (const Case& c : cases) {
        const std::string scenario = write("bad.yaml", c.text);
        const CommandOutcome o = net(scenario, "--json " + quote(path("never.json")));
        EXPECT_EQ(o.exit_code, 2) << c.text;
        EXPECT_EQ(o.out, "") << c.text;
        // The position follows the path directly, giving the form hc32sim: PATH:LINE:COLUMN: and
        // then the message.
        EXPECT_THAT(o.err, HasSubstr("hc32sim: " + scenario + c.at)) << c.text;
        EXPECT_THAT(o.err, HasSubstr(c.says)) << c.text;
        // One newline in all, so the first error found is reported without a list of others after
        // it.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << c.text << o.err;
        EXPECT_FALSE(fs::exists(path("never.json"))) << c.text;  // nothing ran
    }
    const CommandOutcome missing = net(path("none.yaml"));
    EXPECT_EQ(missing.exit_code, 2);
    // Compared as a whole: a file that cannot be opened has no line or column to point at.
    EXPECT_EQ(missing.err, "hc32sim: " + path("none.yaml") + ": cannot read the scenario file\n");
}

// faults_mode sets one module apart from --faults: under vector the HardFault
// handler of the image takes its three faults and the firmware reaches its
// final loop; under stop the first fault ends the module; a fault inside the
// handler is a lockup.
TEST_F(NetCommand, FaultsModeDecidesPerModuleWhetherTheHardFaultHandlerRuns) {
    const std::string handled = std::string(HC32_FW_DIR) + "/tests/interrupts/irq_hardfault.elf";
    const std::string locking = std::string(HC32_FW_DIR) + "/tests/interrupts/irq_lockup.elf";
    struct Module {
        const char* name;
        std::string image;
        const char* mode;  // nullptr: no faults_mode key
    };
    // The first three modules run the same image, so a difference between them can come only from
    // the fault mode.
    const Module modules[] = {
        {"vectored", handled, "vector"},
        {"stopped", handled, "stop"},
        {"unset", handled, nullptr},
        {"locked", locking, "vector"},
    };
    // Each module has to stop within these 2 ms, as the checks below require a reason for stopping
    // from all four.
    std::string text = "duration: 2ms\nmodules:\n";
    for (const Module& m : modules) {
        text += std::string("  - name: ") + m.name + "\n    image: " + m.image + "\n    xtal: 26MHz\n";
        if (m.mode) {
            text += std::string("    faults_mode: ") + m.mode + "\n";
        }
    }
    const std::string scenario = write("faults.yaml", text);
    const char* const kHandlerRan = "endless loop";
    const char* const kFirstFault = "unmapped 32-bit read at 0x30000000";
    struct Run {
        const char* args;
        const char* unset_says;  // the module without the key follows --faults
    };
    const Run runs[] = {{"", kFirstFault}, {"--faults stop", kFirstFault}, {"--faults vector", kHandlerRan}};
    for (const Run& r : runs) {
        SCOPED_TRACE(r.args);
        // The run's own arguments stay unquoted so that the shell splits the option from its
        // value.
        const CommandOutcome o = net(scenario, std::string(r.args) + " --json " + quote(path("facts.json")));
        EXPECT_EQ(o.exit_code, 1) << o.out << o.err;  // every module stops, one way or the other
        const Json facts = json("facts.json");
        ASSERT_EQ(facts["modules"].size(), 4u);
        std::map<std::string, std::string> stopped;
        for (const Json& m : facts["modules"]) {
            // Checked before the conversion below, which would throw on a value that is not a
            // string and hide which module it was.
            ASSERT_TRUE(m["stopped"].is_string()) << m.dump();
            stopped[m["name"]] = m["stopped"];
        }
        // The modules with a key of their own must give the same answer in all three runs, which
        // shows that the key wins over --faults. Only the expected text for the unset module
        // changes from run to run.
        EXPECT_THAT(stopped["vectored"], HasSubstr(kHandlerRan));
        EXPECT_THAT(stopped["vectored"], Not(HasSubstr("fault")));
        EXPECT_THAT(stopped["stopped"], HasSubstr(kFirstFault));
        EXPECT_THAT(stopped["unset"], HasSubstr(r.unset_says));
        EXPECT_THAT(stopped["locked"], HasSubstr("lockup: unmapped 32-bit read at 0x30000004 inside HardFault"));
    }
}

TEST_F(NetCommand, TracesHoldTheChosenSignalsInTheChosenWindow) {
    const std::string scenario = write("pair.yaml", three_sensors("4s", {"0s"}));
    const CommandOutcome o =
        net(scenario, "--vcd " + quote(path("vcd")) + " --vcd-signals led1,uart_tx,sck --vcd-window 1s..2s");
    ASSERT_EQ(o.exit_code, 0) << o.err;
    for (const char* module : {"gateway", "sensor-1"}) {
        std::ifstream in(path("vcd") + "/" + module + ".vcd");
        ASSERT_TRUE(in) << module;
        std::vector<std::string> vars;
        long first = -1, last = -1;
        for (std::string l; std::getline(in, l);) {
            std::istringstream w(l);
            std::string word, type, size, id, name;
            // A declaration such as "$var wire 1 ! led1 $end" has the signal's name as its fifth
            // word, after the type, the width and the short id.
            if (l.rfind("$var", 0) == 0 && (w >> word >> type >> size >> id >> name)) {
                vars.push_back(name);
            } else if (l.size() > 1 && l[0] == '#') {
                last = std::stol(l.substr(1));
                // The -1 stands for no stamp seen yet, so first keeps the earliest line's time
                // while last moves on with each stamp.
                first = first < 0 ? last : first;
            }
        }
        // The order of the declarations is left open, but a signal that was not asked for fails as
        // much as a missing one.
        EXPECT_THAT(vars, ::testing::UnorderedElementsAre("led1", "uart_tx", "sck")) << module;
        // Ticks of 100 ns: from 1 s to 2 s.
        EXPECT_EQ(first, 10'000'000) << module;
        EXPECT_GE(last, 20'000'000) << module;  // the end stamp of the window
        // 2 s is 20,000,000 ticks; the closing stamp may lie on it or one tick later, and no
        // further.
        EXPECT_LE(last, 20'000'001) << module;
    }
    const CommandOutcome bad = net(scenario, "--vcd-signals led3");
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_THAT(bad.err, HasSubstr("--vcd-signals: 'led3' is not a signal"));
}

TEST_F(NetCommand, ReportPageDrawsALanePerModuleAndAMarkPerFrameInChromium) {
    const std::string scenario = write("close.yaml", three_sensors("6s", {"0s", "0.05s", "0.4s"}));
    const CommandOutcome o =
        net(scenario, "--json " + quote(path("facts.json")) + " --report " + quote(path("report.html")));
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const Json facts = json("facts.json");
    // With no frames the count of marks below would compare 0 with 0 and prove nothing.
    ASSERT_FALSE(facts["frames"].empty());

    std::ifstream page_in(path("report.html"));
    const std::string page((std::istreambuf_iterator<char>(page_in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(page, Not(HasSubstr("src=")));  // self-contained: nothing loaded from elsewhere
    EXPECT_THAT(page, Not(HasSubstr("href=")));

    // Chromium refuses to start as root with its sandbox on, so the switch is added just for that
    // user.
    const std::string flags = std::string(" --headless --disable-gpu --disable-quic --no-first-run") +
                              " --disable-background-networking --disable-component-update --disable-sync" +
                              (::geteuid() == 0 ? " --no-sandbox" : "");
    const std::string url = quote("file://" + path("report.html"));
    // Dumps the document after its scripts have run, so the checks see what was drawn and not just
    // the source. Error output is discarded to keep it out of the text that is searched, and the
    // profile folder of its own keeps the user's profile out of the run.
    const CommandOutcome dom = run_command(quote(CHROMIUM) + flags + " --user-data-dir=" + quote(path("profile-dom")) +
                                           " --dump-dom " + url + " 2>/dev/null");
    ASSERT_EQ(dom.exit_code, 0);
    EXPECT_THAT(dom.out, HasSubstr("data-drawn=\"yes\""));
    // Matches only while the element is empty; a message written into it would come between the
    // tags.
    EXPECT_THAT(dom.out, HasSubstr("<div id=\"errors\"></div>"));
    // Counts in the rendered document, moving on one character after each match. The searched
    // attributes include their closing quote, so an element with further classes is not counted.
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = dom.out.find(what); at != std::string::npos; at = dom.out.find(what, at + 1)) {
            n++;
        }
        return n;
    };
    EXPECT_EQ(count("class=\"lane\""), facts["modules"].size());
    EXPECT_EQ(count("class=\"frame\""), facts["frames"].size());
    for (const Json& m : facts["modules"]) {
        EXPECT_THAT(dom.out, HasSubstr("data-module=\"" + m["name"].get<std::string>() + "\""));
    }

    // Here the error output is merged into the normal output, so that a failed start shows its
    // reason in the assertion.
    const CommandOutcome shot =
        run_command(quote(CHROMIUM) + flags + " --user-data-dir=" + quote(path("profile-shot")) +
                    " --screenshot=" + quote(path("report.png")) + " --window-size=1280,480 " + url + " 2>&1");
    ASSERT_EQ(shot.exit_code, 0) << shot.out;
    std::ifstream png(path("report.png"), std::ios::binary);
    char magic[8] = {};
    png.read(magic, sizeof magic);
    // A PNG file begins with a byte that is not a letter, followed by the letters PNG, so the
    // comparison starts at the second byte. If no file was written, the read fails, the buffer
    // stays zero and the check fails.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

}  // namespace
