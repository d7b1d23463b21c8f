// Interrupt-driven user firmware (tests/firmware/irq_sources) on the
// emulated module: the UART1 echo that lives in its receive and transmit
// interrupts, and the push-button interrupt on P33. Exact facts through the
// Module; what a user sees through `hc32sim run` and `hc32sim link`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// Runs the module until its firmware first sleeps in WFI: its set-up is done.
void run_until_asleep(Module& m) {
    const SimTime limit = m.now() + 100 * kMillisecond;
    while (!m.cpu().sleeping() && m.now() < limit) {
        RunResult r = m.run_for(100 * kMicrosecond);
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
