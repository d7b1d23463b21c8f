// The module as a whole: real peripheral models, fault messages, time from
// the clock registers, and pin traces that sigrok-cli decodes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "hc32sim/module.hpp"
#include "hc32sim/vcd.hpp"
#include "run_command.hpp"

using namespace hc32sim;

namespace {

// HC32_FW_DIR is a macro holding a string, so names are given relative to that folder, as in
// "tests/sim_core.elf".
std::string fw(const std::string& name) { return std::string(HC32_FW_DIR) + "/" + name; }

// Output of a command (standard error included), and its exit status.
std::pair<std::string, int> shell(const std::string& command) {
    const test::CommandOutcome o = test::run_command(command + " 2>&1");
    return {o.out, o.exit_code};
}

// The hex bytes of sigrok-cli's "decoder-1: 4A" annotation lines.
std::vector<uint32_t> annotated_bytes(const std::string& text) {
    std::vector<uint32_t> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // For "decoder-1: 4A" the separator is found at index 9, so the text from index 11, "4A",
        // is read as hex and gives 74. Lines without ": " carry no value and are skipped.
        auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        out.push_back(std::stoul(line.substr(colon + 2), nullptr, 16));
    }
    return out;
}

// Answers the master with a fixed sequence while its chip select is low.
class ScriptedSpiDevice : public SpiDevice {
public:
    // The net is held by reference and must outlive the device, while the answers are moved in.
    ScriptedSpiDevice(Net& nss, std::vector<uint8_t> answers) : nss_(nss), answers_(std::move(answers)) {}
    // Each call uses up one answer. Once the script has run out the device keeps answering 0xFF.
    std::optional<uint8_t> byte_out() override { return next_ < answers_.size() ? answers_[next_++] : 0xFF; }
    void byte_in(uint8_t mosi) override { received.push_back(mosi); }
    // Chip select is active low: a low net means selected.
    bool selected() const override { return !nss_.level(); }
    std::vector<uint8_t> received;

private:
    Net& nss_;
    std::vector<uint8_t> answers_;
    size_t next_ = 0;
};

}  // namespace

TEST(Module, FaultMessagesSayWhatAndWhereAndStopTheRun) {
    struct Case {
        const char* function;
        uint32_t address;
        std::string message;
    };
    // Each text is only a part of the expected message. Two of them stop at "(pc 0x" because the
    // program counter depends on where the image's code lies. The second case tells an unmodelled
    // register from an unmapped address.
    const std::vector<Case> cases = {
        {"sc_read32", 0x40001000, "fault: unmapped 32-bit read at 0x40001000 (pc 0x"},
        {"sc_read32", 0x40002FF0, "unmodelled 32-bit read at 0x40002ff0"},
        {"sc_read32", 0x50000000, "fault: unmapped 32-bit read at 0x50000000 (pc 0x"},
    };
    for (const Case& c : cases) {
        // A fresh module for each case, so no fault carries over from the case before.
        Module m;
        m.load_elf(fw("tests/sim_core.elf"));
        auto r = m.call(c.function, {c.address}, 100'000);
        EXPECT_EQ(r.stop, CpuStop::Fault);
        EXPECT_NE(m.fault_message().find(c.message), std::string::npos) << m.fault_message();
        EXPECT_NE(m.fault_message().find(c.function), std::string::npos) << m.fault_message();
        // A fault is sticky: running again without a reset stops at once for the same reason and
        // with the same message.
        auto again = m.run_for(kMillisecond);
        EXPECT_EQ(again.stop, CpuStop::Fault);
        EXPECT_EQ(again.message, m.fault_message());
        // A reset clears the fault; the image runs again.
        m.reset();
        EXPECT_EQ(m.run_for(kMillisecond).stop, CpuStop::TimeReached);
        EXPECT_EQ(m.read_variable("g_sc_main_reached"), 0x600DF00Du);
    }
}

TEST(Module, StopRequestEndsTheRunAndItCanGoOn) {
    Module m;
    m.load_elf(fw("tests/sim_core.elf"));
    // The request comes from inside the run, as a scheduled event 300 us ahead, well before the 10
    // ms the run was given.
    m.scheduler().at(m.now() + 300 * kMicrosecond, [&] { m.request_stop("condition met"); });
    auto r = m.run_for(10 * kMillisecond);
    EXPECT_EQ(r.stop, CpuStop::StopRequested);
    EXPECT_EQ(r.message, "condition met");
    // At the first block boundary from then on: main's loop block lasts 8 cycles, 2 us at 4 MHz.
    EXPECT_GE(m.now(), 300 * kMicrosecond);
    EXPECT_LE(m.now(), 302 * kMicrosecond);
    // The stop uses up the request, so the next run lasts its full millisecond.
    EXPECT_EQ(m.run_for(kMillisecond).stop, CpuStop::TimeReached);
}

// delay1ms of the real image against the real SysTick and clock models: the
// core clock follows the registers, so a millisecond lasts a millisecond.
TEST(Module, DelayLastsItsTimeAtTheClockTheFirmwareSetAndSkippingChangesNothing) {
    struct Case {
        const char* image;
        uint32_t hz;
        uint32_t ms;
    };
    // At 22.12 MHz, 20 ms are 442,400 core cycles; at 4 MHz, 130 ms are 520,000.
    for (Case c : {Case{"tests/bsp_22m.elf", 22'120'000, 20}, Case{"tests/bsp_4m.elf", 4'000'000, 130}}) {
        std::vector<std::pair<uint64_t, SimTime>> outcomes;
        // The run without skipping comes first and is the reference for the one with it.
        for (bool skipping : {false, true}) {
            Module m;
            m.load_elf(fw(c.image));
            m.cpu().set_poll_skipping(skipping);
            ASSERT_EQ(m.run_for(50 * kMillisecond).stop, CpuStop::TimeReached) << m.fault_message();
            EXPECT_EQ(m.clock().hclk_hz(), c.hz) << c.image;
            SimTime t0 = m.now();
            auto r = m.call("delay1ms", {c.ms}, UINT64_MAX);
            ASSERT_EQ(r.stop, CpuStop::Returned) << m.fault_message();
            SimTime took = m.now() - t0;
            EXPECT_GE(took, c.ms * kMillisecond) << c.image;
            // The delay may run over by 20 us per millisecond asked for, or 2 %: up to 20.4 ms for
            // 20 and 132.6 ms for 130. It may never be short.
            EXPECT_LT(took, c.ms * kMillisecond + c.ms * 20 * kMicrosecond) << c.image;
            outcomes.push_back({r.cycles, took});
        }
        // Both entries exist here, since a failed ASSERT above leaves the whole test. Cycle count
        // and elapsed time must both be identical, not just close.
        EXPECT_EQ(outcomes[0], outcomes[1]) << c.image;
    }
}

TEST(Vcd, SigrokDecodesTheSpiExchangeAndTheUartByteOfARealRun) {
    std::string path = testing::TempDir() + "/sim_core_trace.vcd";
    const std::vector<uint8_t> mosi = {0x44, 0xA5, 0x0F, 0xFF};
    const std::vector<uint8_t> miso = {0xFF, 0x3C, 0x81, 0x7E};
    // The 0x00 is sent as data like the others, because the length goes to the firmware
    // separately.
    const std::vector<uint8_t> uart = {'H', 'i', 0x00, 0xFE};
    {
        Module m;
        m.load_elf(fw("tests/bsp_22m.elf"));
        ASSERT_EQ(m.run_for(50 * kMillisecond).stop, CpuStop::TimeReached) << m.fault_message();
        // Port 1 pin 4 is the select line, traced below as nss. The device is attached by pointer
        // and has to live as long as the SPI model may use it.
        ScriptedSpiDevice radio(m.mcu().pin(1, 4), miso);
        m.mcu().spi().attach(&radio);
        m.mcu().set_trace_pins(true);
        // The writer is destroyed at the end of this block, before sigrok-cli opens the file.
        VcdWriter vcd(m.scheduler(), path);
        struct Pin {
            int port, pin;
            const char* name;
        };
        // These names must match the channel names in the sigrok-cli options below.
        for (Pin p : {Pin{2, 5, "sck"}, Pin{2, 4, "mosi"}, Pin{2, 3, "miso"}, Pin{1, 4, "nss"}, Pin{0, 1, "uart_tx"}})
            vcd.watch(m.mcu().pin(p.port, p.pin), p.name);
        vcd.start();
        const uint64_t budget = 50'000'000;
        ASSERT_EQ(m.call("drv_spi_init", {}, budget).stop, CpuStop::Returned) << m.fault_message();
        ASSERT_EQ(m.call("drv_uart_init", {9600}, budget).stop, CpuStop::Returned) << m.fault_message();
        m.run_for(kMillisecond);
        ASSERT_EQ(m.call("bsp_nss_low", {}, budget).stop, CpuStop::Returned);
        std::vector<uint8_t> got;
        for (uint8_t b : mosi) {
            auto r = m.call("drv_spi_read_write_byte", {b}, budget);
            ASSERT_EQ(r.stop, CpuStop::Returned) << m.fault_message();
            // The function's return value arrives in r0; only its low byte is the received byte.
            got.push_back(uint8_t(r.r0));
        }
        ASSERT_EQ(m.call("bsp_nss_high", {}, budget).stop, CpuStop::Returned);
        EXPECT_EQ(got, miso);
        EXPECT_EQ(radio.received, mosi);
        // bsp_tx_guarded sends from the buffer inside g_rx_guarded (after its 16-byte fence).
        uint32_t buffer = m.cpu().address_of("g_rx_guarded") + 16;
        m.cpu().write_memory(buffer, uart.data(), uart.size());
        ASSERT_EQ(m.call("bsp_tx_guarded", {uint32_t(uart.size())}, budget).stop, CpuStop::Returned)
            << m.fault_message();
        // A character of 10 bits at 9600 baud takes about 1.04 ms, so 2 ms let a byte still on the
        // line at the return reach the trace whole.
        m.run_for(2 * kMillisecond);
        ASSERT_TRUE(m.fault_message().empty()) << m.fault_message();
    }
    // With cs=nss the decoder takes bytes only while the select is low. The -A filter leaves one
    // kind of annotation, so MOSI and MISO need a run each.
    auto [spi_out, spi_rc] = shell(std::string(SIGROK_CLI) + " -I vcd -i " + path +
                                   " -P spi:clk=sck:mosi=mosi:miso=miso:cs=nss -A spi=mosi-data");
    ASSERT_EQ(spi_rc, 0) << spi_out;
    auto spi_mosi = annotated_bytes(spi_out);
    auto [miso_out, miso_rc] = shell(std::string(SIGROK_CLI) + " -I vcd -i " + path +
                                     " -P spi:clk=sck:mosi=mosi:miso=miso:cs=nss -A spi=miso-data");
    ASSERT_EQ(miso_rc, 0) << miso_out;
    auto spi_miso = annotated_bytes(miso_out);
    auto [uart_out, uart_rc] =
        shell(std::string(SIGROK_CLI) + " -I vcd -i " + path + " -P uart:baudrate=9600:rx=uart_tx -A uart=rx-data");
    ASSERT_EQ(uart_rc, 0) << uart_out;
    // The expected bytes are widened to uint32_t to compare with what annotated_bytes returns.
    EXPECT_EQ(spi_mosi, std::vector<uint32_t>(mosi.begin(), mosi.end())) << spi_out;
    EXPECT_EQ(spi_miso, std::vector<uint32_t>(miso.begin(), miso.end())) << miso_out;
    EXPECT_EQ(annotated_bytes(uart_out), std::vector<uint32_t>(uart.begin(), uart.end())) << uart_out;
}

TEST(Vcd, HeaderNamesEverySignalAndTimesAreInTicks) {
    std::string path = testing::TempDir() + "/vcd_basic.vcd";
    Scheduler s;
    Net a("a"), b("b");
    {
        VcdWriter vcd(s, path, kMicrosecond);
        vcd.watch(a);
        vcd.watch(b, "renamed");
        vcd.start();
        s.advance_to(5 * kMicrosecond);
        a.drive(&a, Drive::strong(true));
        // 7.5 us falls between two ticks of 1 us and is written as #7.
        s.advance_to(7'500 * kNanosecond);
        b.drive(&b, Drive::strong(true));
        a.drive(&a, Drive::strong(false));
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // Undriven nets start as z. The two changes at 7.5 us share one time stamp and keep the order
    // in which they were driven, b before a. The file closes with a stamp after the last change,
    // #8.
    EXPECT_EQ(text.str(),
              "$date emulated $end\n$version hc32sim $end\n$timescale 1 us $end\n$scope module module $end\n"
              "$var wire 1 ! a $end\n$var wire 1 \" renamed $end\n$upscope $end\n$enddefinitions $end\n"
              "#0\n$dumpvars\nz!\nz\"\n$end\n#5\n1!\n#7\n1\"\n0!\n#8\n");
    EXPECT_THROW(VcdWriter(s, "/nonexistent/dir/x.vcd"), std::runtime_error);
    // A VCD timescale can only be 1, 10 or 100 of a unit, so 3 us is refused.
    EXPECT_THROW(VcdWriter(s, path, 3 * kMicrosecond), std::invalid_argument);
}
