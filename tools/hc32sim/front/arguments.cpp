/*
 * Turns command-line text into durations, presses, windows and crystal settings, and feeds serial
 * input from a file or standard input. Presses and windows are split at their separator and both
 * halves go through the duration parser, so they accept the same units. One crystal table serves
 * parsing, naming and listing. Serial input is opened by reading a bounded head; the byte function
 * then replays that head and goes on through a reader it shares with the input object, a chunk at
 * a time.
 */
#include "front/arguments.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace hc32sim::front {

// The unit sets the scale and the digits are summed in integers, so nothing is rounded through
// floating point. "3.5s" gives whole = 3; the 5 is taken at a tenth of a second, so frac is
// 500'000'000'000 and the result 3'500'000'000'000.
std::optional<SimTime> parse_duration(std::string_view text) {
    struct Unit {
        std::string_view suffix;
        SimTime ps;
    };
    // "ms" before "s": the longer suffix decides.
    for (Unit u : {Unit{"ms", kMillisecond}, Unit{"us", kMicrosecond}, Unit{"ns", kNanosecond}, Unit{"s", kSecond}}) {
        // A bare suffix has no number and is passed over. "5ms" also ends with "s"; were that
        // tried first, the number would be "5m" and be rejected.
        if (text.size() <= u.suffix.size() || !text.ends_with(u.suffix)) {
            continue;
        }
        const std::string_view number = text.substr(0, text.size() - u.suffix.size());
        SimTime whole = 0, frac = 0, scale = u.ps;
        size_t i = 0;
        bool digits = false;
        for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i, digits = true) {
            if (whole > (kNever / 10 - 9) / u.ps) {
                return std::nullopt;
            }
            whole = whole * 10 + SimTime(number[i] - '0');
        }
        if (i < number.size() && number[i] == '.') {
            // Digits below a picosecond are read and ignored.
            for (++i; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i, digits = true) {
                // For "1.2345ns" the scale goes from 1000 to 100, 10 and 1, adding 200, 30 and 4;
                // the last digit finds scale at 1 and is dropped, which leaves 1234.
                if (scale >= 10) {
                    scale /= 10;
                    frac += SimTime(number[i] - '0') * scale;
                }
            }
        }
        // One digit on either side of the point is enough, so ".5s" and "5.s" pass while ".s" does
        // not. Signs, spaces and a second point leave i short of the end and are rejected.
        if (!digits || i != number.size()) {
            return std::nullopt;
        }
        return whole * u.ps + frac;
    }
    return std::nullopt;
}

std::optional<Press> parse_press(std::string_view text) {
    const size_t colon = text.find(':');
    const std::optional<SimTime> at = parse_duration(text.substr(0, colon));
    // Without a colon the whole text is the time and the default hold applies. With one, the hold
    // must be there: "2s:" parses an empty text and fails.
    const std::optional<SimTime> hold =
        colon == std::string_view::npos ? kDefaultPressHold : parse_duration(text.substr(colon + 1));
    // The last test keeps the release time, at + hold, from passing kNever when add_press()
    // computes it.
    if (!at || !hold || *hold == 0 || *at > kNever - *hold) {
        return std::nullopt;
    }
    return Press{*at, *hold};
}

std::optional<FaultMode> parse_fault_mode(std::string_view text) {
    if (text == "stop") {
        return FaultMode::Stop;
    }
    if (text == "vector") {
        return FaultMode::Vector;
    }
    return std::nullopt;
}

std::optional<Window> parse_window(std::string_view text) {
    const size_t dots = text.find("..");
    if (dots == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<SimTime> from = parse_duration(text.substr(0, dots));
    const std::optional<SimTime> to = parse_duration(text.substr(dots + 2));
    // An empty side, as in "1s..", fails in parse_duration(), and equal ends are rejected, so a
    // window that is returned has some length.
    if (!from || !to || *from >= *to) {
        return std::nullopt;
    }
    return Window{*from, *to};
}

namespace {
struct Crystal {
    std::string_view name;  // as given on the command line and in scenarios
    uint32_t hz;
};
// An entry added here is at once accepted, named and listed by the functions below. The default
// crystal must stay in the table, or its warning would end without a name.
constexpr Crystal kCrystals[] = {{"26MHz", 26'000'000}, {"30MHz", 30'000'000}};
}  // namespace

std::optional<XtalSetting> parse_xtal(std::string_view text) {
    const size_t equals = text.find('=');
    const std::string_view module = equals == std::string_view::npos ? std::string_view{} : text.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? text : text.substr(equals + 1);
    // "=30MHz" is refused because an empty module name means every module, which is written
    // without the equals sign.
    if (equals != std::string_view::npos && module.empty()) {
        return std::nullopt;
    }
    for (const Crystal& c : kCrystals) {
        if (value == c.name) {
            return XtalSetting{std::string(module), c.hz};
        }
    }
    return std::nullopt;
}

// The view points at a string literal of the table, so it stays valid after the call.
std::string_view xtal_name(uint32_t hz) {
    for (const Crystal& c : kCrystals) {
        if (c.hz == hz) {
            return c.name;
        }
    }
    return {};
}

std::string xtal_choices() {
    std::string out;
    for (const Crystal& c : kCrystals) {
        out += (out.empty() ? "" : " or ") + std::string(c.name);
    }
    return out;
}

// A setting that names the module wins wherever it stands: after "tx=26MHz" and then "30MHz", tx
// still gets 26 MHz. Settings for other modules are passed over.
std::optional<uint32_t> choose_xtal(std::span<const XtalSetting> settings, std::string_view module) {
    std::optional<uint32_t> named, every;
    for (const XtalSetting& s : settings) {
        if (s.module == module) {
            named = s.hz;
        } else if (s.module.empty()) {
            every = s.hz;
        }
    }
    if (named) {
        return named;
    }
    return every;
}

std::string default_xtal_warning(std::string_view module, const std::string& image) {
    return "no radio crystal given for module '" + std::string(module) + "' (" +
           std::filesystem::path(image).filename().string() + "): its radio runs with the default " +
           std::string(xtal_name(kDefaultXtalHz));
}

// The bytes from next to the end of chunk are read but not yet handed out. When the source is a
// file, in points into file, so both must live together.
struct SerialInput::Reader {
    static constexpr size_t kChunk = 4096;
    std::unique_ptr<std::ifstream> file;
    std::istream* in = nullptr;
    std::vector<uint8_t> chunk;
    size_t next = 0;

    // Up to `n` more bytes into `out`; false when the input has ended.
    bool read(std::vector<uint8_t>& out, size_t n) {
        out.clear();
        while (out.size() < n) {
            const size_t had = out.size();
            const size_t want = std::min(kChunk, n - had);
            // The buffer grows by at most one chunk before each read and is cut back to what
            // arrived, so a large n costs no memory for a short input. A short read means the
            // input ended.
            out.resize(had + want);
            in->read(reinterpret_cast<char*>(out.data() + had), static_cast<std::streamsize>(want));
            out.resize(had + static_cast<size_t>(in->gcount()));
            if (out.size() < had + want) {
                break;
            }
        }
        return !out.empty();
    }
    // At the end read() leaves chunk empty and next at 0, so further calls try again and keep
    // giving nothing.
    std::optional<uint8_t> take() {
        if (next == chunk.size()) {
            next = 0;
            if (!read(chunk, kChunk)) {
                return std::nullopt;
            }
        }
        return chunk[next++];
    }
};

std::optional<SerialInput> SerialInput::open(const std::string& source, size_t head_bytes) {
    auto reader = std::make_shared<Reader>();
    if (source == "-") {
        reader->in = &std::cin;
    } else {
        std::error_code ec;
        // On some systems a directory opens as a stream without an error and fails only when read.
        if (std::filesystem::is_directory(source, ec)) {
            return std::nullopt;
        }
        reader->file = std::make_unique<std::ifstream>(source, std::ios::binary);
        if (!*reader->file) {
            return std::nullopt;
        }
        reader->in = reader->file.get();
    }
    SerialInput input;
    // One byte more than the head tells whether anything follows it.
    reader->read(input.head_, head_bytes + 1);
    // Reaching the end early does not set bad(), so short and empty inputs pass and only a real
    // read error is refused.
    if (reader->in->bad()) {
        return std::nullopt;
    }
    input.whole_ = input.head_.size() <= head_bytes;
    if (!input.whole_) {
        // The extra byte is already gone from the stream, so it becomes the reader's first chunk.
        // With a head of 4 and 6 bytes of input, the head keeps 4, the chunk holds the fifth and
        // the stream stands at the sixth.
        reader->chunk.assign(input.head_.end() - 1, input.head_.end());
        input.head_.pop_back();
    }
    input.reader_ = std::move(reader);
    return input;
}

std::function<std::optional<uint8_t>()> SerialInput::bytes() {
    // The function copies the head and shares the reader, so it may outlive this object. A second
    // one would replay the head but compete for the rest.
    return [head = head_, i = size_t(0), reader = reader_]() mutable -> std::optional<uint8_t> {
        if (i < head.size()) {
            return head[i++];
        }
        return reader->take();
    };
}

std::vector<std::vector<uint8_t>> split_lines(std::span<const uint8_t> bytes) {
    std::vector<std::vector<uint8_t>> lines;
    std::vector<uint8_t> line;
    for (uint8_t b : bytes) {
        line.push_back(b);
        if (b == '\n') {
            lines.push_back(std::move(line));
            // A moved-from vector has no specified content, so it is cleared before the next line.
            line.clear();
        }
    }
    if (!line.empty()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace hc32sim::front
