// Waveforms of the models' pins, decoded by sigrok as a logic analyser would.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include "hc32sim/vcd.hpp"
#include "mcu_fixture.hpp"
#include "run_command.hpp"

namespace hc32sim::test {
namespace {

// Keeps just the output. A decoder that fails shows up as missing annotations, and the callers'
// 2>&1 puts its error text into the assertion message.
std::string run(const std::string& command) { return run_command(command).out; }

// The hex bytes of one annotation class, in order ("spi-1: 3A" lines).
std::vector<std::string> annotations(const std::string& output, const std::string& prefix) {
    std::vector<std::string> v;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) v.push_back(line.substr(prefix.size()));
    return v;
}

class TraceTest : public McuTest {
protected:
    // The test name in the file name keeps tests apart in the shared temporary directory.
    std::filesystem::path vcd_path =
        std::filesystem::temp_directory_path() /
        ("mcu_models_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".vcd");
    // Runs after a failed ASSERT too, and removing a file that was never created is not an error.
    void TearDown() override { std::filesystem::remove(vcd_path); }
};
class SpiModelTraceTest : public TraceTest {};
class UartModelTraceTest : public TraceTest {};

class EchoDevice : public SpiDevice {
public:
    explicit EchoDevice(Net& nsel) : nsel_(nsel) {}
    // Answers every byte with the complement of the byte before it.
    std::optional<uint8_t> byte_out() override { return static_cast<uint8_t>(~last_); }
    // Stored for the next reply, so each answer lags one byte behind what the master sent.
    void byte_in(uint8_t mosi) override { last_ = mosi; }
    // The select line is active low.
    bool selected() const override { return !nsel_.level(); }

private:
    Net& nsel_;
    // The first reply has no byte before it; this start value makes it 0x00.
    uint8_t last_ = 0xFF;
};

TEST_F(SpiModelTraceTest, PinsDecodeAsSpi) {
    using namespace chip::spi;
    using namespace chip::gpio;
    EchoDevice device(mcu.pin(1, 4));
    mcu.spi().attach(&device);
    mcu.set_trace_pins(true);
    open_gate(chip::clk::peri_clken::SPI);
    // The output level is set high before the pin becomes an output, so the select line does not
    // dip low and select the device early.
    write(port_reg(1, OUT), 1u << 4);
    write(port_reg(1, DIR), read(port_reg(1, DIR)) & ~(1u << 4));
    write(sel_reg(2, 3), 5);
    write(sel_reg(2, 4), 5);
    write(sel_reg(2, 5), 1);
    // A set DIR bit is an input: bit 3 is MISO, and the cleared bits 4 and 5 are MOSI and SCK.
    write(port_reg(2, DIR), (read(port_reg(2, DIR)) | 0x08) & ~0x30u);
    write(chip::kSpiBase + CR, mask_of({cr::MSTR, cr::SPEN, cr::SPR2}));
    {
        VcdWriter vcd(scheduler, vcd_path.string(), 100 * kNanosecond);
        // These names must match the channel names in the sigrok options below.
        vcd.watch(mcu.pin(2, 5), "sck");
        vcd.watch(mcu.pin(2, 4), "mosi");
        vcd.watch(mcu.pin(2, 3), "miso");
        vcd.watch(mcu.pin(1, 4), "nss");
        vcd.start();
        // Records the select line idle high first, so its falling edge is in the trace for the
        // decoder to frame on.
        run_for(20 * kMicrosecond);
        write(port_reg(1, OUT), 0);
        for (uint8_t b : {0x44, 0x0F, 0xA5}) {
            write(chip::kSpiBase + DATA, b);
            while (!(read(chip::kSpiBase + STAT) & stat::SPIF.mask())) run_cycles(4);
            run_for(5 * kMicrosecond);
        }
        write(port_reg(1, OUT), 1u << 4);
        run_for(20 * kMicrosecond);
        // The file has to be complete before sigrok reads it.
        vcd.finish();
    }
    ASSERT_TRUE(diag.faults.empty()) << faults();
    // MOSI and MISO are decoded in separate runs because both print under the same "spi-1: "
    // prefix.
    std::string out = run(std::string(SIGROK_CLI) + " -I vcd -i " + vcd_path.string() +
                          " -P spi:clk=sck:mosi=mosi:miso=miso:cs=nss -A spi=mosi-data 2>&1");
    EXPECT_EQ(annotations(out, "spi-1: "), (std::vector<std::string>{"44", "0F", "A5"})) << out;
    out = run(std::string(SIGROK_CLI) + " -I vcd -i " + vcd_path.string() +
              " -P spi:clk=sck:mosi=mosi:miso=miso:cs=nss -A spi=miso-data 2>&1");
    // Complements of 0xFF, 0x44 and 0x0F; the last byte sent, 0xA5, is never answered.
    EXPECT_EQ(annotations(out, "spi-1: "), (std::vector<std::string>{"00", "BB", "F0"})) << out;
}

TEST_F(UartModelTraceTest, TxdDecodesAs9600Baud8N1) {
    using namespace chip::gpio;
    switch_to_rch_22_12m();
    open_gate(chip::clk::peri_clken::BASETIM);
    open_gate(chip::clk::peri_clken::UART1);
    write(sel_reg(0, 1), 3);
    write(port_reg(0, DIR), read(port_reg(0, DIR)) & ~0x2u);
    // 0x10000 - 0xFFB8 is 72 clocks per overflow, and a bit takes 32 overflows: 22.12 MHz / 2304
    // is about 9600.7 baud. CNT gets the same value so that the first overflow is not late.
    write(chip::kTim1Base + chip::bt::ARR, 0xFFB8);
    write(chip::kTim1Base + chip::bt::CNT, 0xFFB8);
    write(chip::kTim1Base + chip::bt::CR, mask_of({chip::bt::cr::MD, chip::bt::cr::TR}));
    write(chip::kUart1Base + chip::uart::SCON, chip::uart::scon::SM.put(chip::uart::scon::kMode1));
    {
        VcdWriter vcd(scheduler, vcd_path.string(), kMicrosecond);
        vcd.watch(mcu.pin(0, 1), "uart_tx");
        vcd.start();
        // About ten bit times of idle high, so the first start bit is a clear falling edge.
        run_for(kMillisecond);
        for (uint8_t b : {uint8_t{'t'}, uint8_t{'o'}, uint8_t{0x00}, uint8_t{0xFF}}) {
            write(chip::kUart1Base + chip::uart::SBUF, b);
            while (!(read(chip::kUart1Base + chip::uart::ISR) & chip::uart::isr::TI.mask())) run_cycles(100);
            // A 0 bit clears its flag and a 1 leaves it. Without this the next wait would end at
            // once on the old TI, before its byte had gone out.
            write(chip::kUart1Base + chip::uart::ICR, ~chip::uart::isr::TI.mask() & 0x7);
        }
        run_for(2 * kMillisecond);
        vcd.finish();
    }
    ASSERT_TRUE(diag.faults.empty()) << faults();
    std::string out = run(std::string(SIGROK_CLI) + " -I vcd -i " + vcd_path.string() +
                          " -P uart:baudrate=9600:rx=uart_tx -A uart=rx-data 2>&1");
    EXPECT_EQ(annotations(out, "uart-1: "), (std::vector<std::string>{"74", "6F", "00", "FF"})) << out;
}

}  // namespace
}  // namespace hc32sim::test
