// hc32sim: the emulated HC32L110 radio module on the command line.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

#include <fmt/format.h>

#include "command.hpp"
#include "hc32sim/mcu.hpp"
#include "hc32sim/vcd.hpp"

namespace hc32sim::tool {

namespace {
std::map<std::string, CommandAdder>& registry() {
    static std::map<std::string, CommandAdder> r;
    return r;
}
struct Exit {
    int code;
};
}  // namespace

CommandRegistration::CommandRegistration(const char* name, CommandAdder add) { registry()[name] = add; }

void command_exit(int code) { throw Exit{code}; }

void usage_error(const std::string& message) {
    std::fprintf(stderr, "hc32sim: %s\n", message.c_str());
    command_exit(2);
}

std::optional<SimTime> parse_duration(const std::string& text) {
    struct Unit { const char* suffix; SimTime ps; };
    for (Unit u : {Unit{"ms", kMillisecond}, Unit{"us", kMicrosecond}, Unit{"ns", kNanosecond}, Unit{"s", kSecond}}) {
        std::string s(u.suffix);
        if (text.size() <= s.size() || text.compare(text.size() - s.size(), s.size(), s) != 0) continue;
        std::string number = text.substr(0, text.size() - s.size());
        SimTime whole = 0, frac = 0, scale = u.ps;
        size_t i = 0;
        bool digits = false;
        for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i, digits = true) {
            if (whole > (kNever / 10 - 9) / u.ps) return std::nullopt;
            whole = whole * 10 + SimTime(number[i] - '0');
        }
        if (i < number.size() && number[i] == '.') {
            for (++i; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i, digits = true) {
                if (scale >= 10) {
                    scale /= 10;
                    frac += SimTime(number[i] - '0') * scale;
                }
            }
        }
        if (!digits || i != number.size()) return std::nullopt;
        return whole * u.ps + frac;
    }
    return std::nullopt;
}

SimTime duration_option(const std::string& text, const char* option) {
    const std::optional<SimTime> d = parse_duration(text);
    if (!d) usage_error(fmt::format("{}: '{}' is not a duration (like 5s, 3.5s, 200ms, 100us)", option, text));
    return *d;
}

std::vector<uint8_t> read_serial_input(const std::string& source) {
    std::vector<uint8_t> bytes;
    if (source == "-") {
        bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return bytes;
    }
    std::ifstream in(source, std::ios::binary);
    if (!in) usage_error(fmt::format("--serial-in: cannot read '{}'", source));
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return bytes;
}

std::string printable(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        if (b == '\\') out += "\\\\";
        else if (b >= 0x20 && b < 0x7F) out += char(b);
        else out += fmt::format("\\x{:02x}", b);
    }
    return out;
}

void trace_board_pins(VcdWriter& vcd, Mcu& mcu) {
    for (const chip::BoardPin& p : chip::kBoardPins)
        if (p.trace) vcd.watch(mcu.pin(p.at), p.trace);
    mcu.set_trace_pins(true);
}

std::string timestamp(SimTime t) {
    return fmt::format("[{:4}.{:06} s]", t / kSecond, (t % kSecond) / kMicrosecond);
}

}  // namespace hc32sim::tool

int main(int argc, char** argv) {
    using namespace hc32sim::tool;
    CLI::App app{"hc32sim: runs firmware images on an emulated HC32L110 radio module"};
    app.require_subcommand(1);
    for (const auto& [name, add] : registry()) add(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string m = e.what();
        for (char& c : m)
            if (c == '\n') c = ' ';
        std::fprintf(stderr, "hc32sim: %s (see --help)\n", m.c_str());
        return 2;
    } catch (const Exit& e) {
        return e.code;
    }
    return 0;
}
