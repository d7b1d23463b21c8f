// The pieces every hc32sim command shares: the option and input parsers, the
// byte printer, the serial burst rule, and the timeline.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "front/arguments.hpp"
#include "front/events.hpp"
#include "front/timeline.hpp"

namespace hc32sim::front {
namespace {

// A duration is a plain decimal number directly followed by its unit. At least one digit is
// needed, on either side of the point, so ".5s" passes and ".s" doesn't. A sign, a space, a second
// point or a missing unit refuses the whole text.
TEST(FrontParsers, DurationsInEveryUnitAndNothingElse) {
    struct Case {
        const char* text;
        // Empty where the text must be refused, so one comparison of optionals checks both the
        // refusal and the exact picosecond count.
        std::optional<SimTime> ps;
    };
    const Case cases[] = {
        {"5s", 5 * kSecond},
        {"3.5s", 3500 * kMillisecond},
        {"200ms", 200 * kMillisecond},
        {"100us", 100 * kMicrosecond},
        {"20ns", 20 * kNanosecond},
        {"0s", 0},
        {".5s", 500 * kMillisecond},
        {"1.000000000001s", kSecond + 1},
        {"1.0000000000019s", kSecond + 1},  // below a picosecond is dropped
        {"5", std::nullopt},
        {"s", std::nullopt},
        {".s", std::nullopt},
        {"five", std::nullopt},
        {"5parsecs", std::nullopt},
        {"-1s", std::nullopt},
        {"1.5.2s", std::nullopt},
        {" 5s", std::nullopt},
        {"5 s", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999s", std::nullopt},  // beyond 2^64 ps
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_duration(c.text), c.ps) << c.text;
    }
}

// The hold after the colon may be left out, but once the colon is there it must be followed by a
// nonzero duration. The last case checks the sum: 18446744 s alone still fits in 2^64 ps (about
// 18446744.07 s), but 1000 s more doesn't.
TEST(FrontParsers, PressesAreTimeAndHoldWithOneDefaultHold) {
    struct Case {
        const char* text;
        std::optional<Press> press;
    };
    const Case cases[] = {
        {"5s", Press{5 * kSecond, kDefaultPressHold}},
        {"5s:200ms", Press{5 * kSecond, 200 * kMillisecond}},
        {"0.1s:1.5s", Press{100 * kMillisecond, 1500 * kMillisecond}},
        {"0s:1ns", Press{0, kNanosecond}},
        {"5s:0s", std::nullopt},  // a press is held for some time
        {"5s:", std::nullopt},
        {":1s", std::nullopt},
        {"soon", std::nullopt},
        {"1s:xyz", std::nullopt},
        {"1s:2s:3s", std::nullopt},
        {"18446744s:1000s", std::nullopt},  // its release would be past the end of time
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_press(c.text), c.press) << c.text;
    }
}

// An empty module name in the setting stands for every module. That is why "=26MHz" has to be
// refused: it would otherwise read as a setting for all.
TEST(FrontParsers, CrystalSettingsForEveryModuleOrOneByName) {
    struct Case {
        const char* text;
        std::optional<XtalSetting> setting;
    };
    const Case cases[] = {
        {"26MHz", XtalSetting{"", 26'000'000}},
        {"30MHz", XtalSetting{"", 30'000'000}},
        {"tx=30MHz", XtalSetting{"tx", 30'000'000}},
        {"rx=26MHz", XtalSetting{"rx", 26'000'000}},
        {"27MHz", std::nullopt},
        {"26", std::nullopt},  // the unit is part of the value
        {"26mhz", std::nullopt},
        {"=26MHz", std::nullopt},
        {"tx=", std::nullopt},
        {"tx=27MHz", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_xtal(c.text), c.setting) << c.text;
    }
    // Round trip: the name printed for a frequency must be text the parser takes back, or a
    // printed value could not be given as an option.
    for (uint32_t hz : {26'000'000u, 30'000'000u}) {
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        EXPECT_EQ(parse_xtal(xtal_name(hz)), (XtalSetting{"", hz}));
    }
    EXPECT_EQ(xtal_choices(), "26MHz or 30MHz");
}

// A setting for the module's own name beats one for all, wherever it stands in the list; among
// settings of the same name the later one counts. With no match the result is empty, and the
// caller has to deal with the default.
TEST(FrontParsers, CrystalOfAModuleByNameThenForAllNeverFromItsImage) {
    const std::vector<XtalSetting> none;
    const std::vector<XtalSetting> all30 = {{"", 30'000'000}};
    const std::vector<XtalSetting> named_after_all = {{"", 30'000'000}, {"tx", 26'000'000}};
    // Same two settings as above in reverse order: tx must still get 26 MHz, although the setting
    // for all comes last.
    const std::vector<XtalSetting> named_before_all = {{"tx", 26'000'000}, {"", 30'000'000}};
    const std::vector<XtalSetting> last_wins = {{"tx", 26'000'000}, {"tx", 30'000'000}};
    struct Case {
        // A pointer, so that several cases share one list without copying it; the lists above must
        // outlive the table.
        const std::vector<XtalSetting>* settings;
        const char* module;
        std::optional<uint32_t> hz;
    };
    const Case cases[] = {
        {&none, "tx", std::nullopt},
        {&all30, "tx", 30'000'000},
        {&all30, "rx", 30'000'000},
        {&named_after_all, "tx", 26'000'000},
        {&named_before_all, "tx", 26'000'000},
        {&named_after_all, "rx", 30'000'000},
        {&last_wins, "tx", 30'000'000},
        {&last_wins, "rx", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_xtal(*c.settings, c.module), c.hz) << c.module;
    }
    // The warning names the module, the image and the default it runs with.
    EXPECT_EQ(default_xtal_warning("tx", "build/fw/radio_tx_30m.elf"),
              "no radio crystal given for module 'tx' (radio_tx_30m.elf): its radio runs with the default 26MHz");
}

// The start must lie strictly before the end, so an empty window such as "2s..2s" is refused like
// a reversed one. Two points separate the ends while a single one stays a decimal point, as in
// "2s..4.5s".
TEST(FrontParsers, WindowsAreTwoDurationsInOrder) {
    struct Case {
        const char* text;
        std::optional<Window> window;
    };
    const Case cases[] = {
        {"2s..4.5s", Window{2 * kSecond, 4500 * kMillisecond}},
        {"0s..100ms", Window{0, 100 * kMillisecond}},
        {"4s..2s", std::nullopt},
        {"2s..2s", std::nullopt},
        {"2s-4s", std::nullopt},
        {"..4s", std::nullopt},
        {"2s..", std::nullopt},
        {"2..4", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_window(c.text), c.window) << c.text;
    }
}

// Bytes from 0x20 to 0x7E print as themselves, except the backslash, which is doubled. Others
// become \x and two lowercase hex digits. The values 0x1F and 0x7F sit just outside the two ends
// of that range.
TEST(FrontPrinting, BytesPrintInOneForm) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* printed;
    };
    const Case cases[] = {
        {{'t', 'o', 'v', 'r', 'e', 'l', 'k', 'a'}, "tovrelka"},
        {{'a', ' ', '~', '"'}, "a ~\""},
        {{'\\'}, "\\\\"},
        {{'\r', '\n', 0x00, 0x1F, 0x7F, 0x80, 0xFF}, "\\x0d\\x0a\\x00\\x1f\\x7f\\x80\\xff"},
        {{'\\', 'x', '4', '1'}, "\\\\x41"},  // a printed backslash never starts an escape
        {{}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printable(c.bytes), c.printed);
        // Quoting only wraps the printed form: a quote among the bytes gets no escape of its own.
        EXPECT_EQ(quoted(c.bytes), std::string("\"") + c.printed + "\"");
    }
}

TEST(FrontPrinting, TimestampsAndMillisecondsAreExactToTheMicrosecond) {
    EXPECT_EQ(timestamp(0), "[   0.000000 s]");
    // Cut, not rounded: 123.999 us past the second prints as 000123, so a stamp never runs ahead
    // of its event.
    EXPECT_EQ(timestamp(3 * kSecond + 123 * kMicrosecond + 999 * kNanosecond), "[   3.000123 s]");
    // Seconds are padded to four characters; a fifth digit widens the stamp instead of being lost.
    EXPECT_EQ(timestamp(12345 * kSecond), "[12345.000000 s]");
    EXPECT_EQ(milliseconds(152 * kMillisecond), "152.000 ms");
    EXPECT_EQ(milliseconds(250 * kMillisecond + 908 * kMicrosecond + 999 * kNanosecond), "250.908 ms");
    // Milliseconds don't carry over into seconds.
    EXPECT_EQ(milliseconds(1500 * kMillisecond), "1500.000 ms");
}

TEST(FrontSerial, BurstsEndAfterThreeFramesOfSilence) {
    constexpr uint32_t kBaud = 9600;
    const SimTime frame = bit_times(kFrameBits, kBaud);
    const SimTime gap = burst_gap(kBaud);
    EXPECT_EQ(gap, bit_times(3 * kFrameBits, kBaud));  // 3.125 ms at 9600 baud
    // The gap is worked out from 30 bits at once, which is exactly 3.125 ms. One 10-bit frame
    // lasts 1041666666 2/3 ps, so three times a rounded frame would miss this by a picosecond or
    // two.
    EXPECT_EQ(gap, 3125 * kMicrosecond);
    // Back to back, then exactly the gap after a stop bit (still one burst),
    // then a picosecond more (a new burst).
    const std::vector<SerialEndpoint::Frame> frames = {
        {0, 'a', true},
        {frame, 'b', true},
        {2 * frame + gap, 'c', true},
        {3 * frame + 2 * gap + 1, 'd', true},
    };
    // The silence is measured from the end of one frame to the start of the next. Here 'c' ends at
    // 3 * frame + gap and 'd' starts gap + 1 later, which is what splits them.
    const std::vector<SerialBurst> bursts = serial_bursts(frames, kBaud);
    ASSERT_EQ(bursts.size(), 2u);
    EXPECT_EQ(bursts[0].bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(bursts[0].first_start, 0u);
    // A burst ends with its last frame; the silence that closes it is not counted in.
    EXPECT_EQ(bursts[0].last_end, 3 * frame + gap);
    EXPECT_EQ(bursts[1].bytes, (std::vector<uint8_t>{'d'}));
    EXPECT_EQ(bursts[1].first_start, 3 * frame + 2 * gap + 1);
    EXPECT_TRUE(serial_bursts({}, kBaud).empty());
}

// Only "\n" ends a line, and a "\r" before it stays in the line. An empty line is still a line,
// and so is a last one without a newline. Joining the pieces gives back the input byte for byte.
TEST(FrontSerial, InputLinesKeepTheirNewlines) {
    const std::string text = "one\ntwo\r\n\nlast";
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    const auto lines = split_lines(bytes);
    const std::vector<std::string> expected = {"one\n", "two\r\n", "\n", "last"};
    // Must stop the test here, since the loop indexes both lists by the same count.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); i++) {
        EXPECT_EQ(std::string(lines[i].begin(), lines[i].end()), expected[i]);
    }
    EXPECT_TRUE(split_lines({}).empty());
}

TEST(FrontSerial, InputIsReadWholeOrNotAtAll) {
    const std::filesystem::path dir = testing::TempDir();
    const std::string file = (dir / "front_serial_in.bin").string();
    // The length is given because the text holds a zero byte; without it the string would end
    // after "a".
    const std::string content("a\0\xff\n", 4);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is opened for reading.
    std::ofstream(file, std::ios::binary) << content;
    const auto input = SerialInput::open(file, content.size() + 1);
    ASSERT_TRUE(input.has_value());
    EXPECT_TRUE(input->whole());
    EXPECT_EQ(std::string(input->head().begin(), input->head().end()), content);
    EXPECT_FALSE(SerialInput::open((dir / "no_such_input.bin").string(), 16).has_value());
    // Worth its own check: on Linux a folder can be opened for reading and fails only when it is
    // read.
    EXPECT_FALSE(SerialInput::open(dir.string(), 16).has_value()) << "a folder is no input";
    std::remove(file.c_str());
}

TEST(FrontTimeline, PrintsInTimeOrderWithNamesAndNothingPastTheEnd) {
    std::ostringstream out;
    Timeline timeline(out, true);
    timeline.add(3 * kSecond, "rx", "LED1 on");
    timeline.add(1 * kSecond, "tx", "button pressed");
    timeline.add(3 * kSecond, "tx", "LED2 on");  // same time: after the one added first
    timeline.add(2 * kSecond, "", "whole run");
    // The bound is exclusive: both entries at 3 s stay queued and come out with the next print.
    timeline.print_before(3 * kSecond);
    EXPECT_EQ(out.str(),
              "[   1.000000 s] tx button pressed\n"
              "[   2.000000 s] whole run\n");
    out.str("");
    timeline.add(kSecond / 2, "tx", "late but earlier");  // added after an earlier print: still printed in order
    timeline.add(5 * kSecond, "tx", "button released");
    timeline.add(4 * kSecond, "", "end");
    // Unlike print_before, finish includes its bound: "end" at 4 s is printed, while the release
    // at 5 s is dropped for good.
    timeline.finish(4 * kSecond);
    EXPECT_EQ(out.str(),
              "[   0.500000 s] tx late but earlier\n"
              "[   3.000000 s] rx LED1 on\n"
              "[   3.000000 s] tx LED2 on\n"
              "[   4.000000 s] end\n");
    out.str("");
    // With no end in time, anything still queued would show up here.
    timeline.finish(kNever);
    EXPECT_EQ(out.str(), "") << "what lay past the end was dropped";
}

TEST(FrontTimeline, KeepsWhatItPrintedOnlyWhenAsked) {
    // A long run prints many lines; only a run that writes its facts keeps them.
    constexpr size_t kLines = 5000;
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        std::ostringstream out;
        Timeline timeline(out, true, kSecond);
        timeline.keep_printed(keep);
        for (size_t i = 0; i < kLines; ++i) {
            timeline.add(kSecond + i * kMillisecond, "tx", "LED1 " + std::to_string(i));
            // One picosecond past the entry just added, because the bound is exclusive; each round
            // thus prints its own line at once.
            timeline.print_before(kSecond + i * kMillisecond + 1);
        }
        timeline.finish(kNever);
        const std::string printed = out.str();
        EXPECT_EQ(static_cast<size_t>(std::count(printed.begin(), printed.end(), '\n')), kLines)
            << "every line is printed either way";
        // Also guards the back() calls below, which need a list that is not empty.
        ASSERT_EQ(timeline.printed().size(), keep ? kLines : 0u);
        if (keep) {
            // The last line was added at 1 s + 4999 ms; with the origin at 1 s it is kept as 4999
            // ms.
            EXPECT_EQ(timeline.printed().back().t, (kLines - 1) * kMillisecond) << "stamped from the origin";
            EXPECT_EQ(timeline.printed().back().text, "LED1 " + std::to_string(kLines - 1));
        }
    }
}

TEST(FrontTimeline, OneModuleGoesUnnamedAndStampsCountFromTheOrigin) {
    std::ostringstream out;
    Timeline timeline(out, false, 200 * kMillisecond);
    timeline.add(1200 * kMillisecond, "module", "LED1 on");
    // One press makes two entries: pressed at 1500 ms and released at 1500 + 300 = 1800 ms. Less
    // the origin of 200 ms they print as 1.3 s and 1.6 s.
    add_press(timeline, "module", {1500 * kMillisecond, 300 * kMillisecond});
    const std::vector<uint8_t> line = {'h', 'i', '\n'};
    // Added after the press but earlier in time, so it must print before it.
    add_serial_in(timeline, "module", 1300 * kMillisecond, line);
    // The end is given in simulation time, like the entries, not counted from the origin.
    timeline.finish(1800 * kMillisecond);  // the release is at the end: still in the run
    EXPECT_EQ(out.str(),
              "[   1.000000 s] LED1 on\n"
              "[   1.100000 s] serial in (3 bytes): \"hi\\x0a\"\n"
              "[   1.300000 s] button pressed\n"
              "[   1.600000 s] button released\n");
}

}  // namespace
}  // namespace hc32sim::front
