// hc32sim: the emulated HC32L110 radio module on the command line.
#include <algorithm>
#include <cstdio>
#include <map>
#include <new>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "command.hpp"
#include "front/timeline.hpp"
#include "hc32sim/mcu.hpp"
#include "hc32sim/vcd.hpp"

#ifndef HC32_PACKAGE_VERSION
#define HC32_PACKAGE_VERSION "0.0.0-dev"
#endif

namespace hc32sim::tool {

namespace {
// The map is a static inside the function, so it is built on first use: a CommandRegistration
// constructed before main, in whatever order the source files initialise, finds it ready. It is
// keyed by name, so main adds the subcommands in alphabetical order.
std::map<std::string, CommandAdder>& registry() {
    static std::map<std::string, CommandAdder> r;
    return r;
}
// Carries a command's exit code out of a CLI11 callback to main. It derives from no exception
// class, so handlers for CLI11 or standard exceptions let it pass.
struct Exit {
    int code;
};
}  // namespace

// A second registration under the same name replaces the first.
CommandRegistration::CommandRegistration(const char* name, CommandAdder add) { registry()[name] = add; }

// Throws even for code 0. Unwinding, unlike std::exit, runs the destructors of the command's
// locals on the way to main.
void command_exit(int code) { throw Exit{code}; }

// Does not return, which the option parsers below rely on when they dereference an optional right
// after their check.
void usage_error(const std::string& message) {
    std::fprintf(stderr, "hc32sim: %s\n", message.c_str());
    command_exit(2);
}

// CLI11 keeps a reference to `texts` and fills it while parsing, so the vector must outlive the
// parse. Without allow_extra_args(false) one --press would also take the words after it, such as
// the image in `run --press 5s fw.elf`.
void add_press_option(CLI::App& command, std::vector<std::string>& texts, const std::string& whose) {
    command
        .add_option("--press", texts,
                    fmt::format("press {} button at TIME, held HOLD (default {}): TIME[:HOLD]; repeatable", whose,
                                front::milliseconds(front::kDefaultPressHold)))
        ->allow_extra_args(false);
}

void add_xtal_option(CLI::App& command, std::vector<std::string>& texts, const std::string& otherwise) {
    command
        .add_option("--xtal", texts,
                    fmt::format("radio crystal, {}: for every module, or NAME=VALUE for one module; "
                                "repeatable (default {}, with a warning)",
                                front::xtal_choices(), otherwise))
        ->allow_extra_args(false);
}

void add_serial_in_option(CLI::App& command, std::string& source, const std::string& what) {
    command.add_option("--serial-in", source, "bytes for " + what + ", from FILE or - (stdin)");
}

SimTime duration_option(const std::string& text, const char* option) {
    const std::optional<SimTime> d = front::parse_duration(text);
    if (!d) usage_error(fmt::format("{}: '{}' is not a duration (like 5s, 3.5s, 200ms, 100us)", option, text));
    return *d;
}

std::vector<front::Press> press_options(const std::vector<std::string>& texts) {
    std::vector<front::Press> presses;
    for (const std::string& text : texts) {
        const std::optional<front::Press> p = front::parse_press(text);
        if (!p)
            usage_error(fmt::format("--press: '{}' is not TIME[:HOLD] with a hold above 0 (like 5s, 5s:1.5s)", text));
        presses.push_back(*p);
    }
    // Callers may take front() as the earliest press: with `--press 5s --press 2s`, link counts
    // its default serial start from 2 s. Presses at equal times keep their command-line order.
    std::stable_sort(presses.begin(), presses.end(),
                     [](const front::Press& a, const front::Press& b) { return a.at < b.at; });
    return presses;
}

std::vector<front::XtalSetting> xtal_options(const std::vector<std::string>& texts,
                                             const std::vector<std::string>& modules) {
    std::vector<front::XtalSetting> settings;
    for (const std::string& text : texts) {
        const std::optional<front::XtalSetting> s = front::parse_xtal(text);
        if (!s)
            usage_error(
                fmt::format("--xtal: '{}' is not {}, for every module or as NAME=VALUE", text, front::xtal_choices()));
        // An empty module name stands for every module, so only a named one is looked up.
        if (!s->module.empty() && std::find(modules.begin(), modules.end(), s->module) == modules.end())
            usage_error(
                fmt::format("--xtal: '{}' names no module of this run (modules: {})", text, fmt::join(modules, ", ")));
        settings.push_back(*s);
    }
    return settings;
}

front::SerialInput serial_input_stream(const std::string& source, size_t head_bytes) {
    std::optional<front::SerialInput> input = front::SerialInput::open(source, head_bytes);
    if (!input) usage_error(fmt::format("--serial-in: cannot read '{}'", source));
    return std::move(*input);
}

void trace_board_pins(VcdWriter& vcd, Mcu& mcu) {
    // Board pins with a null trace name are left out of the waveform.
    for (const chip::BoardPin& p : chip::kBoardPins)
        if (p.trace) vcd.watch(mcu.pin(p.at), p.trace);
    mcu.set_trace_pins(true);
}

}  // namespace hc32sim::tool

int main(int argc, char** argv) {
    using namespace hc32sim::tool;
    CLI::App app{"hc32sim: runs firmware images on an emulated HC32L110 radio module"};
    app.set_version_flag("--version", std::string("hc32sim ") + HC32_PACKAGE_VERSION);
    app.require_subcommand(1);
    for (const auto& [name, add] : registry()) add(app);
    // CLI11 would call a mistyped subcommand an unexpected argument.
    if (argc > 1 && argv[1][0] != '-' && !registry().contains(argv[1])) {
        std::fprintf(stderr, "hc32sim: unknown subcommand '%s' (see --help)\n", argv[1]);
        return 2;
    }
    try {
        // Subcommand callbacks run inside parse, so the whole emulation happens in this call and
        // its Exit or bad_alloc reaches the handlers below.
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help, --version
    } catch (const CLI::ParseError& e) {
        std::string m = e.what();
        // Keeps the error on one line even when CLI11's message spans several.
        std::replace(m.begin(), m.end(), '\n', ' ');
        std::fprintf(stderr, "hc32sim: %s (see --help)\n", m.c_str());
        return 2;
    } catch (const Exit& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "hc32sim: out of memory\n");
        return 1;
    }
    return 0;
}
