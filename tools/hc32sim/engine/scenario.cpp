/*
 * Turns a YAML scenario file into a checked Scenario, or into one line that says where and why it
 * was refused. read_scenario loads the tree and hands it to Reader, whose methods walk it from the
 * top down, each mapping going through a Mapping that finds keys and reports unknown ones. The
 * first broken rule throws an Error from fail, which read_scenario catches and located turns into
 * text. Order matters: the run's duration is read before the modules, a module's power_on before
 * its presses, serial input and faults, and the modules before the expectations that name them.
 */
#include "engine/scenario.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "front/events.hpp"

namespace hc32sim::engine {

// The search result is dereferenced with no test for the end, so each RadioFault value must have
// its row in kRadioFaults; a new enumerator needs a new row. The reference points into that table
// and stays valid.
const RadioFaultName& fault_name(RadioFault f) {
    return *std::find_if(std::begin(kRadioFaults), std::end(kRadioFaults),
                         [f](const RadioFaultName& n) { return n.fault == f; });
}

// Needs a row in kMeasures for each Measure value, for the same reason as fault_name.
const MeasureName& measure_name(Measure m) {
    return *std::find_if(std::begin(kMeasures), std::end(kMeasures),
                         [m](const MeasureName& n) { return n.measure == m; });
}

// The table row decides which of count and text is printed, so a new measure needs no change here.
// Module gw with a count of 3 gives "gw frames_sent_at_least 3", with the bound added when there
// is one.
std::string Expectation::describe() const {
    const MeasureName& n = measure_name(measure);
    std::string what =
        n.counts
            ? fmt::format("{} {}", n.key, count)
            : fmt::format("{} {}", n.key, front::quoted({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
    if (before) {
        what += " before " + front::milliseconds(*before);
    }
    return module + " " + what;
}

namespace {

namespace fs = std::filesystem;

// Carries the position apart from the message, since the file's path is known only to
// read_scenario, which joins the three.
struct Error {
    YAML::Mark mark;
    std::string message;
};

// Being noreturn, it lets callers go on after their check as if the value were good, with no
// return of their own.
[[noreturn]] void fail(const YAML::Node& at, std::string message) { throw Error{at.Mark(), std::move(message)}; }

// The keys of one mapping: each read once, and any left over is unknown.
class Mapping {
public:
    // Refusing anything but a mapping here lets the other methods iterate over key and value pairs
    // without a test.
    Mapping(const YAML::Node& node, std::string what) : node_(node), what_(std::move(what)) {
        if (!node.IsMap()) {
            fail(node, what_ + " must be a mapping of keys");
        }
    }
    // Marks the key as known even if the caller then ignores its value, so optional keys must be
    // taken before done runs. A key that is itself a list or mapping makes as<std::string> throw a
    // YAML::Exception, which read_scenario also reports.
    std::optional<YAML::Node> take(const std::string& key) {
        for (auto it = node_.begin(); it != node_.end(); ++it) {
            if (it->first.as<std::string>() == key) {
                taken_.insert(key);
                return it->second;
            }
        }
        return std::nullopt;
    }
    YAML::Node need(const std::string& key) {
        std::optional<YAML::Node> n = take(key);
        if (!n) {
            // An absent key has no position of its own, so the error points at the mapping that
            // lacks it.
            fail(node_, fmt::format("{} needs the key '{}'", what_, key));
        }
        return *n;
    }
    // Fails on the first key nobody took.
    void done() const {
        for (auto it = node_.begin(); it != node_.end(); ++it) {
            const std::string key = it->first.as<std::string>();
            if (!taken_.contains(key)) {
                fail(it->first, fmt::format("unknown key '{}' in {}", key, what_));
            }
        }
    }
    const YAML::Node& node() const { return node_; }

private:
    YAML::Node node_;
    std::string what_;
    std::set<std::string> taken_;
};

// Returns the text as written, before any typing by YAML, so 5 and "5" read alike. A key with
// nothing after it is null, not a scalar, and fails here.
std::string scalar(const YAML::Node& n, const std::string& what) {
    if (!n.IsScalar()) {
        fail(n, what + " must be a single value");
    }
    return n.Scalar();
}

// Zero is not refused here; callers that need a real length, such as the run and a lasting fault,
// test for it themselves.
SimTime duration(const YAML::Node& n, const std::string& what) {
    const std::string text = scalar(n, what);
    const std::optional<SimTime> d = front::parse_duration(text);
    if (!d) {
        fail(n, fmt::format("{}: '{}' is not a duration (like 5s, 3.5s, 200ms)", what, text));
    }
    return *d;
}

uint64_t count(const YAML::Node& n, const std::string& what) {
    const std::string text = scalar(n, what);
    uint64_t v = 0;
    // Signs, spaces and decimal points fail the digit test. The cap of 18 digits keeps the sum
    // below from overflowing: the largest value, 10^18 - 1, is well under the 64-bit limit of
    // about 1.8 * 10^19.
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), ::isdigit)) {
        fail(n, fmt::format("{}: '{}' is not a whole number", what, text));
    }
    // Digits are always read as decimal: "042" goes 0, 4, 42.
    for (char c : text) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

double probability(const YAML::Node& n, const std::string& what) {
    const std::string text = scalar(n, what);
    size_t used = 0;
    // Starts outside the accepted range so that an empty text is refused: stod throws, `used` is 0
    // and equals the text's size, and only the -1 still fails the check.
    double v = -1;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // All of the text must have been read: "0.5x" stops at 3 of 4 characters. The range is tested
    // in its positive form and then negated because a NaN fails both comparisons and is thereby
    // refused too.
    if (used != text.size() || !(v >= 0.0 && v <= 1.0)) {
        fail(n, fmt::format("{}: '{}' is not a probability from 0 to 1", what, text));
    }
    return v;
}

// Catches a quoted empty string, which scalar lets through. An empty search text could never be
// found by SerialSearch, and an empty path would name the folder itself.
std::string text_value(const YAML::Node& n, const std::string& what) {
    const std::string text = scalar(n, what);
    if (text.empty()) {
        fail(n, what + " must not be empty");
    }
    return text;
}

// A file named in the scenario, relative to the scenario's folder.
std::string file_path(const YAML::Node& n, const std::string& what, const fs::path& folder) {
    const fs::path given = text_value(n, what);
    // For a scenario given as a bare file name the folder is empty, and the joined path is then
    // relative to the working directory.
    const fs::path path = given.is_absolute() ? given : folder / given;
    // With an error code is_regular_file returns false on failure instead of throwing, so the
    // error keeps its position in the scenario. Opening the file as well catches one that exists
    // but may not be read.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || !std::ifstream(path)) {
        fail(n, fmt::format("{}: cannot read '{}'", what, path.string()));
    }
    return path.string();
}

void within_run(const YAML::Node& n, SimTime t, SimTime duration, const std::string& what) {
    // A time equal to the duration is allowed: in a 10 s run, 10 s passes.
    if (t > duration) {
        fail(n, fmt::format("{} {} is past the end of the run ({})", what, front::milliseconds(t),
                            front::milliseconds(duration)));
    }
}

// Each method returns one finished part. The Scenario and ModuleSetup under construction are
// passed down by const reference, so that a part can be checked against what was read before it.
class Reader {
public:
    Reader(fs::path folder) : folder_(std::move(folder)) {}

    Scenario scenario(const YAML::Node& root) {
        Mapping top(root, "the scenario");
        Scenario s;
        const YAML::Node d = top.need("duration");
        // Must come before the modules: within_run compares with s.duration, which is 0 until now
        // and would refuse any later time.
        s.duration = duration(d, "duration");
        if (s.duration == 0) {
            fail(d, "duration: the run must last longer than 0 s");
        }
        if (auto seed = top.take("seed")) {
            s.seed = count(*seed, "seed");
        }
        if (auto air = top.take("air")) {
            Mapping a(*air, "air");
            if (auto loss = a.take("loss")) {
                s.loss = probability(*loss, "air.loss");
            }
            a.done();
        }
        const YAML::Node modules = top.need("modules");
        if (!modules.IsSequence() || modules.size() == 0) {
            fail(modules, "modules must be a list of at least one module");
        }
        // While a module is read, s.modules holds just those listed before it, so a repeated name
        // is reported at its second use.
        for (const YAML::Node& m : modules) {
            s.modules.push_back(module(m, s));
        }
        if (auto expect = top.take("expect")) {
            if (!expect->IsSequence()) {
                fail(*expect, "expect must be a list");
            }
            for (const YAML::Node& e : *expect) {
                s.expect.push_back(expectation(e, s));
            }
        }
        // Has to follow the last take, or valid keys would be called unknown.
        top.done();
        return s;
    }

private:
    ModuleSetup module(const YAML::Node& node, const Scenario& s) {
        Mapping m(node, "a module");
        ModuleSetup setup;
        const YAML::Node name = m.need("name");
        setup.name = text_value(name, "name");
        for (const ModuleSetup& other : s.modules) {
            if (other.name == setup.name) {
                fail(name, fmt::format("a second module is named '{}'", setup.name));
            }
        }
        setup.image = file_path(m.need("image"), "image", folder_);
        if (auto xtal = m.take("xtal")) {
            const std::string text = scalar(*xtal, "xtal");
            const std::optional<front::XtalSetting> x = front::parse_xtal(text);
            // The parsed setting can also carry a module's name. Here the key already sits inside
            // its module, so a setting that names one is refused.
            if (!x || !x->module.empty()) {
                fail(*xtal, fmt::format("xtal: '{}' is not {}", text, front::xtal_choices()));
            }
            setup.xtal_hz = x->hz;
        }
        // Read ahead of press, serial and faults, whatever their order in the file, because
        // after_power_on compares their times with it.
        if (auto on = m.take("power_on")) {
            setup.power_on = duration(*on, "power_on");
            within_run(*on, setup.power_on, s.duration, "power_on");
        }
        if (auto presses = m.take("press")) {
            if (!presses->IsSequence()) {
                fail(*presses, "press must be a list of TIME[:HOLD]");
            }
            for (const YAML::Node& p : *presses) {
                const std::string text = scalar(p, "press");
                const std::optional<front::Press> press = front::parse_press(text);
                if (!press) {
                    fail(p, fmt::format("press: '{}' is not TIME[:HOLD] with a hold above 0", text));
                }
                after_power_on(p, press->at, setup, "press at");
                setup.presses.push_back(*press);
            }
            // Presses may be listed in any order, while ModuleSetup promises time order. The
            // stable sort keeps presses at the same time as they were written.
            std::stable_sort(setup.presses.begin(), setup.presses.end(),
                             [](const front::Press& a, const front::Press& b) { return a.at < b.at; });
        }
        if (auto serial = m.take("serial")) {
            if (!serial->IsSequence()) {
                fail(*serial, "serial must be a list of {at, text} or {at, file}");
            }
            for (const YAML::Node& item : *serial) {
                setup.serial.push_back(serial_input(item, setup, s));
            }
        }
        if (auto mode = m.take("faults_mode")) {
            const std::string text = scalar(*mode, "faults_mode");
            setup.faults_mode = front::parse_fault_mode(text);
            if (!setup.faults_mode) {
                fail(*mode, fmt::format("faults_mode: '{}' is neither stop nor vector", text));
            }
        }
        if (auto faults = m.take("faults")) {
            if (!faults->IsSequence()) {
                fail(*faults, "faults must be a list of {at, for, radio}");
            }
            for (const YAML::Node& item : *faults) {
                setup.faults.push_back(fault(item, setup, s));
            }
        }
        m.done();
        return setup;
    }

    void after_power_on(const YAML::Node& n, SimTime t, const ModuleSetup& setup, const std::string& what) {
        // Something may happen at the very instant of power-on; only earlier times fail.
        if (t < setup.power_on) {
            fail(n, fmt::format("{} {} is before the module is switched on ({})", what, front::milliseconds(t),
                                front::milliseconds(setup.power_on)));
        }
    }

    SerialInput serial_input(const YAML::Node& node, const ModuleSetup& setup, const Scenario& s) {
        Mapping m(node, "a serial input");
        const YAML::Node at = m.need("at");
        SerialInput in{duration(at, "serial at"), {}};
        within_run(at, in.at, s.duration, "serial at");
        after_power_on(at, in.at, setup, "serial at");
        std::optional<YAML::Node> text = m.take("text");
        std::optional<YAML::Node> file = m.take("file");
        // One comparison refuses both wrong cases: neither key given, and both given.
        if (text.has_value() == file.has_value()) {
            fail(node, "a serial input has exactly one of 'text' and 'file'");
        }
        if (text) {
            const std::string t = text_value(*text, "serial text");
            // The bytes go in exactly as YAML decoded them; no line ending is added.
            in.bytes.assign(t.begin(), t.end());
        } else {
            const std::string path = file_path(*file, "serial file", folder_);
            std::optional<front::SerialInput> input = front::SerialInput::open(path, kSerialShownWhole);
            if (!input) {
                fail(*file, fmt::format("serial file: cannot read '{}'", path));
            }
            in = serial_input_at(in.at, std::move(*input));
            // `bytes` holds the head whether the file is streamed or whole, so this test serves
            // for files of any size.
            if (in.bytes.empty()) {
                fail(*file, fmt::format("serial file: '{}' is empty", path));
            }
        }
        m.done();
        return in;
    }

    FaultWindow fault(const YAML::Node& node, const ModuleSetup& setup, const Scenario& s) {
        Mapping m(node, "a fault");
        const YAML::Node at = m.need("at");
        // The length and kind are placeholders until the radio key has been looked up. Only the
        // start is held to the run: a fault at 9 s for 5 s is accepted in a 10 s run.
        FaultWindow w{duration(at, "fault at"), 0, RadioFault::Silent};
        within_run(at, w.at, s.duration, "fault at");
        after_power_on(at, w.at, setup, "fault at");
        const YAML::Node radio = m.need("radio");
        const std::string kind = scalar(radio, "radio");
        const auto* found = std::find_if(std::begin(kRadioFaults), std::end(kRadioFaults),
                                         [&](const RadioFaultName& n) { return n.name == kind; });
        if (found == std::end(kRadioFaults)) {
            std::string names;
            for (const RadioFaultName& n : kRadioFaults) {
                names += (names.empty() ? "" : ", ") + std::string(n.name);
            }
            fail(radio, fmt::format("radio: '{}' is not a radio fault ({})", kind, names));
        }
        w.fault = found->fault;
        // Taken before the kind is considered, so that a brown_out with a 'for' gets its own
        // message and not the one for unknown keys.
        std::optional<YAML::Node> length = m.take("for");
        if (found->lasts) {
            if (!length) {
                fail(node, fmt::format("a {} fault needs 'for', how long it lasts", kind));
            }
            w.length = duration(*length, "fault for");
            // A window of length 0 would never cover a moment, since covers needs at <= t < at +
            // 0.
            if (w.length == 0) {
                fail(*length, "fault for: a fault must last longer than 0 s");
            }
        } else if (length) {
            fail(*length, fmt::format("a {} happens at one instant and takes no 'for'", kind));
        }
        m.done();
        return w;
    }

    Expectation expectation(const YAML::Node& node, const Scenario& s) {
        Mapping m(node, "an expectation");
        Expectation e;
        const YAML::Node module = m.need("module");
        e.module = scalar(module, "module");
        if (std::none_of(s.modules.begin(), s.modules.end(),
                         [&](const ModuleSetup& setup) { return setup.name == e.module; })) {
            fail(module, fmt::format("module: no module is named '{}'", e.module));
        }
        const MeasureName* measure = nullptr;
        // Goes on after a match so that a second measure is noticed. With two given, the error
        // points at the one later in kMeasures, whatever their order in the file.
        for (const MeasureName& n : kMeasures) {
            std::optional<YAML::Node> value = m.take(std::string(n.key));
            if (!value) {
                continue;
            }
            if (measure != nullptr) {
                fail(*value, fmt::format("an expectation checks one thing: both {} and {}", measure->key, n.key));
            }
            measure = &n;
            e.measure = n.measure;
            if (n.counts) {
                e.count = count(*value, std::string(n.key));
            } else {
                e.text = text_value(*value, std::string(n.key));
            }
        }
        if (measure == nullptr) {
            std::string keys;
            for (const MeasureName& n : kMeasures) {
                keys += (keys.empty() ? "" : ", ") + std::string(n.key);
            }
            fail(node, "an expectation needs one of " + keys);
        }
        if (auto before = m.take("before")) {
            e.before = duration(*before, "before");
            within_run(*before, *e.before, s.duration, "before");
        }
        m.done();
        return e;
    }

    fs::path folder_;
};

// An empty document has no position; its errors belong to the start.
std::string located(const std::string& path, const YAML::Mark& mark, const std::string& message) {
    return fmt::format("{}:{}:{}: {}", path, std::max(mark.line, 0) + 1, std::max(mark.column, 0) + 1, message);
}

}  // namespace

SerialInput serial_input_at(SimTime at, front::SerialInput input) {
    SerialInput in{at, input.head()};
    // An unset stream tells the user of the result that `bytes` is the complete input.
    if (!input.whole()) {
        in.stream = input.bytes();
    }
    return in;
}

std::variant<Scenario, std::string> read_scenario(const std::string& path) {
    std::error_code ec;
    // Tested ahead of the parser so that a missing file gets a plain message without a line and
    // column.
    if (!fs::is_regular_file(path, ec) || !std::ifstream(path)) {
        return fmt::format("{}: cannot read the scenario file", path);
    }
    try {
        const YAML::Node root = YAML::LoadFile(path);
        return Reader(fs::path(path).parent_path()).scenario(root);
    } catch (const Error& e) {
        return located(path, e.mark, e.message);
    } catch (const YAML::Exception& e) {
        // Syntax errors from the parser end here. It uses msg because what() already has the
        // position worked into its text.
        return located(path, e.mark, e.msg);
    }
}

}  // namespace hc32sim::engine
