// Interrupt-driven user firmware (tests/firmware/irq_sources) on the
// emulated module: the UART1 echo that lives in its receive and transmit
// interrupts, the push-button interrupt on P33 and the TIM1 overflow
// interrupt that blinks LED 2. Exact facts through the Module; what a user
// sees through `hc32sim run` and `hc32sim link`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "hc32sim/base_timer.hpp"
#include "hc32sim/chip_map.hpp"
#include "hc32sim/mcu.hpp"
#include "hc32sim/module.hpp"
#include "hc32sim/serial_line.hpp"
#include "run_command.hpp"

namespace hc32sim::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string fw(const std::string& name) { return std::string(HC32_FW_DIR) + "/" + name; }
std::string irq_image(const std::string& stem) { return fw("tests/irq_" + stem + ".elf"); }

constexpr uint32_t kBaud = SerialEndpoint::kDefaultBaud;
constexpr SimTime kFrame = bit_times(kFrameBits, kBaud);

// Every byte value, then pseudo-random bytes (xorshift32), `count` in all.
std::vector<uint8_t> test_bytes(size_t count) {
    std::vector<uint8_t> bytes;
    uint32_t x = 0x2545F491;
    for (size_t k = 0; k < count; ++k) {
        if (k < 256) {
            bytes.push_back(uint8_t(k));
            continue;
        }
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes.push_back(uint8_t(x));
    }
    return bytes;
}

// How often run_until_asleep looks: it stops at most this long after the WFI.
constexpr SimTime kAsleepStep = 100 * kMicrosecond;

// Runs the module until its firmware first sleeps in WFI: its set-up is done.
void run_until_asleep(Module& m) {
    const SimTime limit = m.now() + 100 * kMillisecond;
    while (!m.cpu().sleeping() && m.now() < limit) {
        RunResult r = m.run_for(kAsleepStep);
        ASSERT_TRUE(r.ok()) << r.message;
    }
    ASSERT_TRUE(m.cpu().sleeping()) << "the firmware never reached its WFI loop";
}

class UartEcho : public ::testing::Test {
protected:
    Module m;
    void SetUp() override {
        m.load_elf(irq_image("uart_echo"));
        run_until_asleep(m);
    }
    uint32_t var(const char* name) { return m.read_variable(name); }

    // Sends `sent` on RXD without gaps and runs until its echo has left TXD
    // (or could have: a frame for every byte still in the firmware's rings).
    void stream(const std::vector<uint8_t>& sent, uint32_t baud = kBaud) {
        start_ = m.now();
        baud_ = baud;
        m.board().serial().send(sent, baud);
        const SimTime limit = m.board().serial().send_end_time() + (2 * kRingBytes + 2) * kFrame;
        while (m.board().serial().frames().size() < sent.size() && m.now() < limit) {
            RunResult r = m.run_for(kFrame);
            ASSERT_TRUE(r.ok()) << r.message;
        }
        RunResult r = m.run_for(2 * kFrame);
        ASSERT_TRUE(r.ok()) << r.message;
    }

    // Checks the echo frame by frame: intact, none before its byte was
    // received (RI rises at the stop bit's sample, half a bit before the
    // frame ends), and each sent from the TI of the one before it, which
    // leaves only the handler's time between two frames.
    void expect_echo_timing(size_t count) {
        const auto& out = m.board().serial().frames();
        ASSERT_GE(out.size(), count);
        for (size_t k = 0; k < count; ++k) {
            SCOPED_TRACE("byte " + std::to_string(k));
            ASSERT_TRUE(out[k].stop_ok);
            const SimTime in_start = start_ + bit_times(kFrameBits * k, baud_);
            ASSERT_GE(out[k].start, in_start + bit_times(2 * kFrameBits - 1, 2 * baud_));
            if (k > 0) {
                ASSERT_LT(out[k].start - out[k - 1].start, kFrame + kHandlerTime);
            }
        }
    }

    // The firmware's two rings (tests/firmware/irq_sources/uart_echo.c).
    static constexpr size_t kRingBytes = 32;
    // Well above the TI handler's time at 22.12 MHz; a TI not taken would
    // leave the next byte waiting for the next RI, a whole frame.
    static constexpr SimTime kHandlerTime = 20 * kMicrosecond;
    SimTime start_ = 0;
    uint32_t baud_ = kBaud;
};

TEST_F(UartEcho, EveryByteOfAGaplessStreamComesBackInOrder) {
    for (size_t count : {1u, 12u, 256u, 2000u}) {
        SCOPED_TRACE(std::to_string(count) + " bytes");
        m.reset();
        m.board().serial().clear_received();
        run_until_asleep(m);
        const std::vector<uint8_t> sent = test_bytes(count);
        stream(sent);
        EXPECT_EQ(m.board().serial().received(), sent);
        expect_echo_timing(sent.size());
        EXPECT_EQ(var("g_rx_count"), sent.size());
        EXPECT_EQ(var("g_tx_count"), sent.size());
        EXPECT_EQ(var("g_rx_dropped"), 0u);
        EXPECT_EQ(m.mcu().uart1().lost_bytes(), 0u) << "a byte arrived while RI was still set";
        EXPECT_TRUE(m.cpu().sleeping()) << "back in WFI once the stream has gone";
    }
}

// A sender 2 % fast (still inside what the UART's mid-bit sampling takes)
// gains on the echo by a fiftieth of a frame per byte. Once both rings are
// full, whole bytes are dropped and counted; everything else still comes out
// intact and in order.
TEST_F(UartEcho, ASenderFasterThanTheEchoFillsTheRingsAndDropsAreCounted) {
    const std::vector<uint8_t> sent = test_bytes(3000);
    stream(sent, kBaud * 102 / 100);
    const uint32_t dropped = var("g_rx_dropped");
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(var("g_rx_count"), sent.size()) << "the receive interrupt took every byte";
    EXPECT_EQ(m.mcu().uart1().lost_bytes(), 0u);
    EXPECT_EQ(var("g_tx_count"), sent.size() - dropped);
    const std::vector<uint8_t> out = m.board().serial().received();
    ASSERT_EQ(out.size(), sent.size() - dropped);
    // Until the first drop the echo is the input itself; after it, an in-order subsequence.
    size_t first_drop = 0;
    while (first_drop < out.size() && out[first_drop] == sent[first_drop]) ++first_drop;
    EXPECT_GT(first_drop, 2 * kRingBytes) << "the rings absorb the lag for a while first";
    size_t k = 0;
    for (uint8_t b : sent)
        if (k < out.size() && out[k] == b) ++k;
    EXPECT_EQ(k, out.size()) << "the echo is the input with whole bytes left out";
    expect_echo_timing(first_drop);
}

TEST_F(UartEcho, BytesWithIdleGapsBetweenThemWakeTheCoreEachTime) {
    const std::vector<uint8_t> sent = test_bytes(40);
    std::vector<SimTime> starts;
    SimTime at = m.now();
    for (size_t k = 0; k < sent.size(); ++k) {
        at += (k % 3 + 1) * kMillisecond + bit_times(k, kBaud);  // gaps not a whole number of frames
        starts.push_back(at);
        m.board().serial().send_at(at, std::vector<uint8_t>{sent[k]});
    }
    for (size_t k = 0; k < sent.size(); ++k) {
        RunResult r = m.run_until(starts[k] + 2 * kFrame);
        ASSERT_TRUE(r.ok()) << r.message;
        ASSERT_EQ(m.board().serial().frames().size(), k + 1) << "byte " << k;
        const SimTime echo = m.board().serial().frames()[k].start;
        EXPECT_GT(echo, starts[k] + bit_times(2 * kFrameBits - 1, 2 * kBaud)) << "byte " << k;
        EXPECT_LT(echo, starts[k] + kFrame + 100 * kMicrosecond) << "byte " << k;
        EXPECT_TRUE(m.cpu().sleeping()) << "byte " << k;
    }
    EXPECT_EQ(m.board().serial().received(), sent);
    EXPECT_EQ(var("g_rx_count"), sent.size());
    EXPECT_EQ(var("g_tx_count"), sent.size());
    EXPECT_EQ(var("g_rx_dropped"), 0u);
}

class ButtonLed : public ::testing::Test {
protected:
    Module m;
    void SetUp() override {
        m.load_elf(irq_image("button_led"));
        run_until_asleep(m);
    }
};

TEST_F(ButtonLed, EachPressTogglesLed1OnceShortlyAfterItStartsAndReleasesDoNothing) {
    // Holds from 100 us to 3 s, some presses right after a release; a
    // release must toggle nothing, so every change belongs to a press.
    struct Press {
        SimTime after_last;  // from the last release (or from start-up)
        SimTime hold;
    };
    const Press presses[] = {
        {10 * kMillisecond, 200 * kMillisecond}, {1 * kMillisecond, 1 * kMillisecond},
        {500 * kMillisecond, 3 * kSecond},       {50 * kMicrosecond, 100 * kMicrosecond},
        {2 * kSecond, 1500 * kMillisecond},      {1 * kMillisecond, 20 * kMillisecond},
    };
    // A handler runs within this of the edge: entry, the flag test and the
    // LED write at 4 MHz.
    constexpr SimTime kResponse = 40 * kMicrosecond;
    std::vector<Button::Press> schedule;
    SimTime at = m.now();
    for (const Press& p : presses) {
        at += p.after_last;
        schedule.push_back({at, p.hold});
        m.board().button().press(at, p.hold);
        at += p.hold;
    }
    RunResult r = m.run_until(at + 100 * kMillisecond);
    ASSERT_TRUE(r.ok()) << r.message;

    const auto& changes = m.board().led1().timeline();
    ASSERT_EQ(changes.size(), schedule.size());
    for (size_t k = 0; k < changes.size(); ++k) {
        SCOPED_TRACE("press " + std::to_string(k));
        EXPECT_GT(changes[k].time, schedule[k].at);
        EXPECT_LT(changes[k].time, schedule[k].at + kResponse);
        EXPECT_EQ(changes[k].on, k % 2 == 0);
    }
    EXPECT_EQ(m.read_variable("g_presses"), schedule.size());
    EXPECT_TRUE(m.cpu().sleeping());
    EXPECT_FALSE(m.board().led2().on());
}

TEST_F(ButtonLed, WithNoPressTheCoreSleepsAndNothingChanges) {
    RunResult r = m.run_for(30 * kSecond);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_TRUE(m.cpu().sleeping());
    EXPECT_TRUE(m.board().led1().timeline().empty());
    EXPECT_EQ(m.read_variable("g_presses"), 0u);
}

// The timer as the firmware set it up, read back from TIM1's registers, and
// the periods that follow from reload, prescaler and PCLK.
struct TimerSetup {
    uint64_t pclk_cycles_per_overflow = 0;
    uint32_t pclk_hz = 0;
    uint32_t overflows_per_toggle = 0;

    SimTime overflow_period() const { return periods(pclk_cycles_per_overflow, pclk_hz); }
    SimTime toggle_period() const { return periods(pclk_cycles_per_overflow * overflows_per_toggle, pclk_hz); }
};

TimerSetup timer_setup(Module& m) {
    namespace bt = chip::bt;
    const BaseTimerModel& tim1 = m.mcu().tim1();
    const uint32_t control = tim1.peek(bt::CR);
    EXPECT_TRUE(bt::cr::TR.get(control) && bt::cr::MD.get(control) && bt::cr::IE.get(control))
        << "TIM1 runs in mode 2 with its interrupt enabled";
    TimerSetup s;
    s.pclk_cycles_per_overflow = (0x10000 - tim1.peek(bt::ARR)) * uint64_t{bt::kPrescalers[bt::cr::PRS.get(control)]};
    s.pclk_hz = m.clock().pclk_hz();
    s.overflows_per_toggle = m.read_variable("g_overflows_per_toggle");
    return s;
}

class TimerLed : public ::testing::Test {
protected:
    Module m;
    TimerSetup timer;
    SimTime asleep = 0;  // soon after the firmware's first WFI; TIM1 was started just before it

    void SetUp() override {
        m.load_elf(irq_image("timer_led"));
        run_until_asleep(m);
        asleep = m.now();
        timer = timer_setup(m);
        ASSERT_GT(timer.overflows_per_toggle, 1u);
    }
    uint32_t var(const char* name) { return m.read_variable(name); }
    void set_var(const char* name, uint32_t value) { m.cpu().write_u32(m.cpu().address_of(name), value); }
    void run_until(SimTime t) {
        RunResult r = m.run_until(t);
        ASSERT_TRUE(r.ok()) << r.message;
    }
    SimTime cycle() { return periods(1, m.clock().hclk_hz()); }

    // The first toggle, at the overflows_per_toggle-th overflow (plus the
    // handler's latency): overflow n happens at first_toggle() + (n - N) periods.
    SimTime first_toggle() {
        run_until(asleep + timer.toggle_period() + kMaxLatency);
        const auto& changes = m.board().led2().timeline();
        EXPECT_FALSE(changes.empty()) << "no toggle after a whole toggle period";
        return changes.empty() ? 0 : changes.front().time;
    }
    // Half a period after overflow n: far from any edge.
    SimTime mid_period_after(SimTime first, uint32_t n) {
        return first + (n - timer.overflows_per_toggle) * timer.overflow_period() + timer.overflow_period() / 2;
    }

    // Entry and the handler's path to the LED write, at 22.12 MHz.
    static constexpr SimTime kMaxLatency = 20 * kMicrosecond;
};

TEST_F(TimerLed, Led2TogglesEveryNOverflowsExactlyToTheReloadPrescalerAndPclk) {
    EXPECT_EQ(timer.pclk_hz, m.clock().hclk_hz()) << "the firmware runs PCLK at HCLK";
    const SimTime until = asleep + 7 * timer.toggle_period() + timer.toggle_period() / 2;
    run_until(until);
    const auto& changes = m.board().led2().timeline();
    ASSERT_EQ(changes.size(), 7u);
    // Bt_Run came a few instructions before the first WFI, which was seen late by up to a step.
    EXPECT_GT(changes[0].time, asleep - kAsleepStep - kMaxLatency + timer.toggle_period());
    EXPECT_LT(changes[0].time, asleep + timer.toggle_period() + kMaxLatency);
    for (size_t k = 0; k < changes.size(); ++k) {
        SCOPED_TRACE("change " + std::to_string(k));
        EXPECT_EQ(changes[k].on, k % 2 == 0);
        // Each switch-on takes the same path from its overflow, as does each
        // switch-off (the two differ by a few cycles in the LED driver): from
        // the first of its kind, the arithmetic's time to the core cycle the
        // overflow falls in.
        const Led::Change& first_of_kind = changes[k % 2];
        const SimTime elapsed = changes[k].time - first_of_kind.time;
        const SimTime expected = (k - k % 2) * timer.toggle_period();
        EXPECT_LE(elapsed, expected + cycle());
        EXPECT_GE(elapsed + cycle(), expected);
    }
    const SimTime skew = changes[1].time - changes[0].time;
    EXPECT_LE(skew, timer.toggle_period() + kMaxLatency);
    EXPECT_GE(skew + kMaxLatency, timer.toggle_period());
    EXPECT_TRUE(m.board().led1().timeline().empty());
    EXPECT_TRUE(m.cpu().sleeping());
}

TEST_F(TimerLed, TheOverflowCountMatchesElapsedTimeWithOneHandlerRunPerOverflow) {
    const SimTime first = first_toggle();
    const uint32_t n = timer.overflows_per_toggle;
    for (uint32_t overflows : {n, n + 1, n + 7, 2 * n - 1, 2 * n, 3 * n + 23, 6 * n}) {
        SCOPED_TRACE(std::to_string(overflows) + " overflows");
        run_until(mid_period_after(first, overflows));
        EXPECT_EQ(var("g_overflows"), overflows);
        EXPECT_EQ(m.mcu().tim1().overflows(), overflows) << "the timer's own count";
        EXPECT_EQ(var("g_entries"), overflows) << "one entry per overflow";
        EXPECT_EQ(var("g_wakeups"), overflows) << "every handler returned to the main loop";
        EXPECT_EQ(m.board().led2().timeline().size(), overflows / n);
        EXPECT_TRUE(m.cpu().sleeping());
    }
}

// UIF drives a level line: a handler that returns with it set is entered
// again by tail-chaining, with no return to thread mode in between, as on
// the chip. Clearing it again ends the storm at the next entry.
TEST_F(TimerLed, AHandlerThatLeavesTheFlagSetIsEnteredAgainAtOnceUntilItClearsIt) {
    const SimTime first = first_toggle();
    const uint32_t n = timer.overflows_per_toggle;
    run_until(mid_period_after(first, n + 2));
    ASSERT_EQ(var("g_entries"), n + 2);
    const uint32_t wakeups = var("g_wakeups");

    set_var("g_leave_flag_set", 1);
    const SimTime overflow = mid_period_after(first, n + 2) + timer.overflow_period() / 2;
    run_until(overflow - timer.overflow_period() / 4);
    EXPECT_EQ(var("g_entries"), n + 2) << "nothing happens before the overflow";

    const SimTime storm = timer.overflow_period() / 4;
    run_until(overflow + storm);
    const uint64_t storm_cycles = storm / cycle();
    const uint32_t entries = var("g_entries") - (n + 2);
    // Each re-entry costs the tail-chain and the handler's few dozen cycles.
    EXPECT_GT(entries, storm_cycles / 100) << "re-entered back to back";
    EXPECT_LT(entries, storm_cycles / 7) << "no faster than a tail-chain per entry";
    // Every entry saw the flag still set (the last perhaps not yet counted:
    // the run stops at a block boundary).
    EXPECT_LE(var("g_overflows"), n + 2 + entries);
    EXPECT_GE(var("g_overflows") + 1, n + 2 + entries);
    EXPECT_EQ(var("g_wakeups"), wakeups) << "the main loop never ran";
    EXPECT_FALSE(m.cpu().sleeping());
    EXPECT_EQ(m.mcu().tim1().peek(chip::bt::IFR) & chip::bt::ifr::UIF.mask(), chip::bt::ifr::UIF.mask());
    EXPECT_EQ(m.mcu().tim1().overflows(), n + 3) << "one real overflow";

    set_var("g_leave_flag_set", 0);
    // The run stopped at a block boundary, perhaps inside an entry that has
    // read the switch already: the next entry at the latest clears the flag.
    const uint32_t stopped_at = var("g_entries");
    run_until(mid_period_after(first, n + 3));
    const uint32_t settled = var("g_entries");
    EXPECT_GE(settled, stopped_at);
    EXPECT_LE(settled, stopped_at + 2);
    EXPECT_EQ(var("g_wakeups"), wakeups + 1) << "back to the main loop and its WFI";
    EXPECT_TRUE(m.cpu().sleeping());
    run_until(mid_period_after(first, n + 13));
    EXPECT_EQ(var("g_entries"), settled + 10) << "once per overflow again";
    EXPECT_EQ(var("g_wakeups"), wakeups + 11);
}

// --- the front ends ------------------------------------------------------

std::string quote(const std::string& s) { return "'" + s + "'"; }
std::string hc32sim(const std::string& args) { return quote(HC32_SIM_EXE) + " " + args; }

std::string write_temp(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = testing::TempDir() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
}

TEST(IrqFirmwareRun, UartEchoReturnsAGaplessStreamThroughTheCommand) {
    // Printable bytes, so that the timeline shows them as text.
    std::vector<uint8_t> sent;
    for (uint8_t b : test_bytes(2000)) sent.push_back(uint8_t(' ' + b % 95));
    const std::string input = write_temp("irq_echo_in.txt", sent);
    const std::string args =
        quote(irq_image("uart_echo")) + " --xtal 26MHz --serial-in " + quote(input) + " --serial-at 50ms --for 2.5s";
    const CommandOutcome o = run_command(hc32sim("run " + args));
    EXPECT_EQ(o.exit_code, 0) << o.out << o.err;
    EXPECT_EQ(o.err, "");
    const std::string text(sent.begin(), sent.end());
    EXPECT_THAT(o.out, HasSubstr("serial in (2000 bytes)"));
    EXPECT_THAT(o.out, HasSubstr("serial out (2000 bytes): \"" + text.substr(0, 20)));
    EXPECT_EQ(occurrences(o.out, "serial out"), 1u) << "one burst, no gap in the echo\n" << o.out;
    EXPECT_THAT(o.out, HasSubstr("end: ran for 2.5s"));
    EXPECT_THAT(o.out, Not(HasSubstr("stopped")));

    // Executing every poll instead of skipping gives the same run.
    const CommandOutcome slow = run_command(hc32sim("run --no-skip " + args));
    EXPECT_EQ(slow.exit_code, 0);
    EXPECT_EQ(slow.out, o.out);
}

TEST(IrqFirmwareRun, ButtonPressesToggleLed1OnTheTimeline) {
    const CommandOutcome o =
        run_command(hc32sim("run " + quote(irq_image("button_led")) +
                            " --xtal 26MHz --for 4s --press 0.5s:100ms --press 1s --press 3s:10ms"));
    EXPECT_EQ(o.exit_code, 0) << o.out << o.err;
    EXPECT_EQ(occurrences(o.out, "button pressed"), 3u) << o.out;
    EXPECT_EQ(occurrences(o.out, "LED1 on"), 2u) << o.out;
    EXPECT_EQ(occurrences(o.out, "LED1 off"), 1u) << o.out;
    EXPECT_THAT(o.out, HasSubstr("[   0.500000 s] button pressed\n[   0.5000"));
    EXPECT_THAT(o.out, HasSubstr("[   1.000000 s] button pressed\n[   1.0000"));
    EXPECT_THAT(o.out, Not(HasSubstr("stopped")));
}

// A timeline line "[   1.015211 s] LED2 on": its time in microseconds.
std::vector<SimTime> led2_changes(const std::string& out) {
    static const std::regex line(R"(\[ *([0-9]+)\.([0-9]{6}) s\] LED2 (on|off)\n)");
    std::vector<SimTime> times;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        times.push_back(std::stoull((*it)[1]) * kSecond + std::stoull((*it)[2]) * kMicrosecond);
    return times;
}

TEST(IrqFirmwareRun, TimerInterruptBlinksLed2OnTheTimelineAtTheTimersPeriod) {
    // The same image in a Module: its timer set-up and its first toggle.
    Module m;
    m.load_elf(irq_image("timer_led"));
    run_until_asleep(m);
    const TimerSetup timer = timer_setup(m);
    const SimTime run_for = 4 * kSecond;
    RunResult r = m.run_until(run_for);
    ASSERT_TRUE(r.ok()) << r.message;
    const auto& expected = m.board().led2().timeline();
    ASSERT_FALSE(expected.empty());

    const std::string args = quote(irq_image("timer_led")) + " --xtal 26MHz --for 4s";
    const CommandOutcome o = run_command(hc32sim("run " + args));
    EXPECT_EQ(o.exit_code, 0) << o.out << o.err;
    EXPECT_EQ(o.err, "");
    const std::vector<SimTime> times = led2_changes(o.out);
    ASSERT_EQ(times.size(), (run_for - expected.front().time) / timer.toggle_period() + 1) << o.out;
    ASSERT_EQ(times.size(), expected.size());
    for (size_t k = 0; k < times.size(); ++k) {
        SCOPED_TRACE("change " + std::to_string(k));
        // Printed to the microsecond, rounded down.
        EXPECT_EQ(times[k], expected[k].time / kMicrosecond * kMicrosecond);
        const SimTime from_first = expected.front().time + k * timer.toggle_period();
        EXPECT_LE(times[k], from_first + kMicrosecond);
        EXPECT_GE(times[k] + 2 * kMicrosecond, from_first);
    }
    EXPECT_EQ(occurrences(o.out, "LED2 on"), (times.size() + 1) / 2);
    EXPECT_EQ(occurrences(o.out, "LED1"), 0u);
    EXPECT_THAT(o.out, HasSubstr("end: ran for 4s"));
    EXPECT_THAT(o.out, Not(HasSubstr("stopped")));

    // Executing every poll instead of skipping gives the same run.
    const CommandOutcome slow = run_command(hc32sim("run --no-skip " + args));
    EXPECT_EQ(slow.exit_code, 0);
    EXPECT_EQ(slow.out, o.out);
}

TEST(IrqFirmwareLink, InterruptDrivenImagesRunAsTransmitterBesideTheShippedReceiver) {
    struct Case {
        std::string stem;
        std::string inputs;
        std::string expected;  // a line the transmitter's interrupts produce
    };
    const std::string echo_in = write_temp("irq_link_in.txt", {'p', 'i', 'n', 'g', '\n'});
    const Case cases[] = {
        {"button_led", "--press 1s:100ms --press 2s", "tx LED1 off"},
        {"uart_echo", "--serial-in " + quote(echo_in) + " --serial-at 1s", "tx serial out (5 bytes): \"ping\\x0a\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        const CommandOutcome o =
            run_command(hc32sim("link --tx " + quote(irq_image(c.stem)) + " --rx " + quote(fw("radio_rx_26m.elf")) +
                                " --xtal 26MHz --for 3s " + c.inputs));
        EXPECT_EQ(o.exit_code, 0) << o.out << o.err;
        EXPECT_THAT(o.out, HasSubstr(c.expected));
        EXPECT_THAT(o.out, HasSubstr("end: ran for 3s"));
        EXPECT_THAT(o.out, Not(HasSubstr("not modelled")));
        EXPECT_THAT(o.out, Not(HasSubstr("stopped")));
        EXPECT_THAT(o.out, HasSubstr("rx LED1 on")) << "the receiver ran beside it";
    }
}

}  // namespace
}  // namespace hc32sim::test
