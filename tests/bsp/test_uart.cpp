// drv_uart on the emulated module: set-up, bursts and gaps, over-long bursts
// against a canary-fenced buffer, and transmission decoded by sigrok-cli.
#include "bsp_rig.hpp"

#include "hc32sim/vcd.hpp"
#include "run_command.hpp"

#include <cstdio>

#include <unistd.h>

namespace bsp {
namespace {

// Drives the UART driver through the simulated serial line and checks what it stores, what it
// returns and how long it takes. SerialRig initialises the driver at 9600 baud and wraps the
// firmware's guarded buffer, which has canary bytes on both sides. Receive tests queue bytes on
// the line, call the receive function and then compare the count, the buffer and, in most cases,
// the canaries. The transmit test places text in the same buffer and checks the pin waveform with
// an external decoder as well as the board's serial end.
constexpr size_t kGuard = 16;
constexpr size_t kBuffer = 64;
constexpr uint8_t kCanary = 0xA5;
// A byte takes ten bit times on the line (start, eight data bits, stop), about 1.04 ms at 9600
// baud.
constexpr SimTime kByteTime = kSecond * 10 / 9600;

// Steps by 7 modulo 256, for example 3, 10, 17, 24, 31 with the default seed. Neighbouring bytes
// differ, and no value repeats within 256 bytes, so a lost or shifted byte shows up in a
// comparison.
std::vector<uint8_t> pattern(size_t n, uint8_t seed = 3) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(seed + 7 * i);
    }
    return v;
}

struct SerialRig : Rig {
    // The base constructor has already let the image finish its own set-up before the driver is
    // initialised here.
    SerialRig() : Rig("bsp_22m") { call("drv_uart_init", {9600}); }

    // Start of the whole fenced area: canaries at offsets 0 to 15, the buffer at 16 to 79,
    // canaries again at 80 to 95.
    uint32_t guarded() { return address_of("g_rx_guarded"); }
    std::vector<uint8_t> buffer() { return bytes(guarded() + kGuard, kBuffer); }
    void expect_canaries_intact() {
        const auto before = bytes(guarded(), kGuard);
        const auto after = bytes(guarded() + kGuard + kBuffer, kGuard);
        EXPECT_EQ(before, std::vector<uint8_t>(kGuard, kCanary)) << "bytes before the buffer";
        EXPECT_EQ(after, std::vector<uint8_t>(kGuard, kCanary)) << "bytes after the buffer";
    }
    Call receive() { return call("bsp_rx_guarded", {}, 200'000'000); }
};

TEST(BspUart, InitAt22_12MHzLoadsTimer1With0xFFB8AndEnablesTheReceiver) {
    Rig rig("bsp_22m");
    rig.record();
    rig.call("drv_uart_init", {9600});
    // From 0xFFB8 the 16-bit timer overflows after 65536 - 65464 = 72 counts. At 22.12 MHz and 32
    // overflows per bit that gives about 9600.7 baud, well within the 0.2 % allowed for the byte
    // time below.
    EXPECT_EQ(rig.values(reg::kTim1Arr), std::vector<uint32_t>{0xFFB8u});
    EXPECT_EQ(rig.values(reg::kTim1Cnt), std::vector<uint32_t>{0xFFB8u});
    const uint32_t tim_cr = rig.peek(reg::kTim1Cr);
    EXPECT_EQ(tim_cr & 1u, 1u) << "running";
    EXPECT_EQ((tim_cr >> 1) & 1u, 1u) << "16-bit auto-reload";
    EXPECT_EQ((tim_cr >> 4) & 7u, 0u) << "PCLK / 1";
    const uint32_t scon = rig.peek(reg::kUart1Scon);
    EXPECT_EQ((scon >> 6) & 3u, 1u) << "mode 1";
    EXPECT_EQ((scon >> 4) & 1u, 1u) << "REN";
    EXPECT_EQ(scon & 1u, 1u) << "RIEN";
    EXPECT_EQ((scon >> 9) & 1u, 0u) << "DBAUD";
    EXPECT_EQ(rig.peek(reg::sel(0, 1)) & 7u, 3u);
    EXPECT_EQ(rig.peek(reg::sel(0, 2)) & 7u, 3u);
    const uint32_t gates = rig.peek(reg::kClockPeriClken);
    EXPECT_EQ((gates >> 1) & 1u, 1u) << "UART1 gate";
    EXPECT_EQ((gates >> 8) & 1u, 1u) << "base timer gate";
    EXPECT_FALSE(rig.mcu().nvic().enabled(kUart1Irq));
    EXPECT_NEAR(double(rig.mcu().uart1().bits_time(10)), double(kByteTime), double(kByteTime) / 500);
}

TEST(BspUart, ASilentLineReturnsNothingAfterTensOfMilliseconds) {
    SerialRig rig;
    // A snapshot taken before the call, so that even a single byte stored during silence is
    // noticed.
    const auto before = rig.buffer();
    const auto r = rig.receive();
    EXPECT_EQ(r.r0, 0u);
    EXPECT_EQ(rig.buffer(), before);
    rig.expect_canaries_intact();
    EXPECT_GE(r.elapsed, 20 * kMillisecond);
    EXPECT_LE(r.elapsed, 45 * kMillisecond);
}

TEST(BspUart, BytesBackToBackComeBackAsOneBurst) {
    SerialRig rig;
    const auto sent = pattern(5);
    rig.board().serial().send(sent);
    const auto r = rig.receive();
    EXPECT_EQ(r.r0, 5u);
    const auto got = rig.buffer();
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 5), sent);
    rig.expect_canaries_intact();
}

// A pause well inside the bound keeps one burst; one beyond it splits two.
TEST(BspUart, TheSilenceBoundSeparatesBursts) {
    struct Case {
        SimTime pause;
        std::vector<uint32_t> counts;
    };
    // With a 10 ms pause the 3 and 4 bytes arrive as one burst of 7; with 60 ms they need two
    // calls, returning 3 and then 4.
    const Case cases[] = {
        {10 * kMillisecond, {7}},
        {60 * kMillisecond, {3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pause / kMillisecond) + " ms pause");
        SerialRig rig;
        const auto first = pattern(3, 0x10), second = pattern(4, 0x80);
        rig.board().serial().send(first);
        // The first burst occupies the line for three byte times, so adding them makes the pause
        // the real silence between the two bursts.
        rig.board().serial().send_at(rig.now() + 3 * kByteTime + c.pause, second);
        std::vector<uint32_t> counts;
        std::vector<uint8_t> got;
        for (size_t i = 0; i < c.counts.size(); ++i) {
            const auto r = rig.receive();
            counts.push_back(r.r0);
            const auto buf = rig.buffer();
            // The copy is capped at the buffer size, because the returned count can exceed what
            // the buffer holds.
            got.insert(got.end(), buf.begin(), buf.begin() + std::min<size_t>(r.r0, kBuffer));
        }
        EXPECT_EQ(counts, c.counts);
        std::vector<uint8_t> all = first;
        all.insert(all.end(), second.begin(), second.end());
        EXPECT_EQ(got, all);
        EXPECT_EQ(rig.receive().r0, 0u) << "nothing left over";
    }
}

// Longer bursts: the buffer takes its first 64 bytes, nothing beyond it is
// written, the line is drained to the gap and the count never drops to 17 or
// below (it saturates at 255 instead of wrapping).
TEST(BspUart, OverLongBurstsStayInsideTheBufferAndCountAbove17) {
    // The lengths sit around the limits: 18 is just above 17, 64 fills the buffer exactly, 65 is
    // one too many, 255 is the highest count and 300 lies beyond it, so it must also return 255.
    for (const size_t n : {18u, 64u, 65u, 255u, 300u}) {
        SCOPED_TRACE(std::to_string(n) + " bytes");
        SerialRig rig;
        const auto sent = pattern(n);
        rig.board().serial().send(sent);
        const auto r = rig.receive();
        EXPECT_EQ(r.r0, std::min<size_t>(n, 255));
        EXPECT_GT(r.r0, 17u);
        // Only the part that fits is compared: 18 bytes for the shortest burst, 64 for the others.
        const size_t stored = std::min(n, kBuffer);
        const auto got = rig.buffer();
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + stored),
                  std::vector<uint8_t>(sent.begin(), sent.begin() + stored));
        rig.expect_canaries_intact();
        EXPECT_GE(r.elapsed, SimTime(n) * kByteTime) << "returns only after the whole burst";
        EXPECT_EQ(rig.receive().r0, 0u) << "the tail of the burst does not start the next call";
        EXPECT_EQ(rig.mcu().uart1().lost_bytes(), 0u);
    }
}

TEST(BspUart, SendingNothingTouchesNoUartRegister) {
    SerialRig rig;
    // Started after the rig has initialised the driver, so the register accesses of that init do
    // not count.
    rig.record();
    const auto r = rig.call("bsp_tx_guarded", {0});
    for (const auto& a : rig.accesses()) {
        // Looks at reads as well as writes, so even polling a status flag would fail.
        EXPECT_FALSE(a.address >= reg::kUart1 && a.address < reg::kUart1 + 0x100) << std::hex << a.address;
    }
    EXPECT_LT(r.elapsed, 10 * kMicrosecond);
    EXPECT_TRUE(rig.board().serial().received().empty());
}

TEST(BspUart, TransmissionIs9600Baud8N1AsSigrokDecodesIt) {
    SerialRig rig;
    const std::string text = "tovrelka\r\n";
    rig.write(rig.guarded() + kGuard, std::vector<uint8_t>(text.begin(), text.end()));
    // The process id keeps test processes running in parallel from overwriting each other's
    // capture.
    const std::string path = "/tmp/bsp_uart_" + std::to_string(getpid()) + ".vcd";
    std::string decoded;
    {
        hc32sim::VcdWriter vcd(rig.scheduler(), path, kMicrosecond);
        vcd.watch(rig.mcu().pin(0, 1), "uart_tx");
        vcd.start();
        const auto r = rig.call("bsp_tx_guarded", {static_cast<uint32_t>(text.size())}, 200'000'000);
        EXPECT_GE(r.elapsed, SimTime(text.size()) * kByteTime) << "returns after the last stop bit";
        // Records about two more byte times of idle line after the last stop bit, so the capture
        // does not end right at the final edge.
        rig.run_for(2 * kMillisecond);
        // The capture must be finished before the decoder opens the file.
        vcd.finish();
        // Error output is merged into the result, so a decoder that fails or complains breaks the
        // comparison and its message shows in the failure.
        decoded = hc32sim::test::run_command(std::string(SIGROK_CLI) + " -I vcd -i " + path +
                                             " -P uart:baudrate=9600:rx=uart_tx -A uart=rx-data 2>&1")
                      .out;
    }
    // Removed ahead of the checks, so a failing comparison leaves no file behind.
    std::remove(path.c_str());

    std::string expected;
    // Taken as unsigned char so that a byte of 0x80 or above would not be sign-extended when
    // printed; 't' becomes the line "uart-1: 74".
    for (const unsigned char ch : text) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", ch);
        expected += std::string("uart-1: ") + hex + "\n";
    }
    EXPECT_EQ(decoded, expected);
    const auto received = rig.board().serial().received();
    EXPECT_EQ(std::string(received.begin(), received.end()), text);
}

}  // namespace
}  // namespace bsp
