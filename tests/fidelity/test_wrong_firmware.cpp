// Small wrong firmwares (tests/firmware/wrong, one source per case), each
// run through hc32sim as a user would: every one must end as the chip would
// end it, with its message and exit code 1 from every subcommand that runs
// firmware, or showing what the chip would do with it (what it reads from the
// radio, on its serial port). A shipped image in the same table, and right
// counterparts of the SPI cases, show a right one still passes.
// To add a case: a source in tests/firmware/wrong and a row here.
#include <gtest/gtest.h>

#include <string>

#include "run_command.hpp"

namespace hc32sim::test {
namespace {

struct WrongFirmware {
    const char* what;
    const char* arguments;  // of hc32sim; {wrong} and {fw} name the image folders
    int exit_code;
    const char* message;           // a line of the output holds it
    const char* absent = nullptr;  // if given, no line of the output holds it
};

const WrongFirmware kCases[] = {
    {"Thumb-2 division", "run {wrong}/wrong_thumb2_udiv.elf --for 100ms", 1,
     "instruction outside ARMv6-M: 32-bit Thumb-2 encoding (HardFault on a Cortex-M0+) (pc 0x0000000c case_reset+0x4)"},
    {"IT block", "run {wrong}/wrong_thumb2_it.elf --for 100ms", 1,
     "instruction outside ARMv6-M: IT block (ARMv7-M) (HardFault on a Cortex-M0+) (pc 0x0000000e compare_equal)"},
    {"even reset vector", "run {wrong}/wrong_even_reset.elf --for 100ms", 1,
     "lockup: reset vector 0x00000008 has the Thumb bit clear"},
    {"BKPT under run", "run {wrong}/wrong_bkpt.elf --for 100ms", 1,
     "BKPT with no debugger attached (HardFault on a Cortex-M0+) (pc 0x0000000a case_reset+0x2)"},
    {"BKPT under link", "link --tx {wrong}/wrong_bkpt.elf --rx {fw}/radio_rx_26m.elf --for 1s", 1,
     "tx stopped: fault: BKPT with no debugger attached (HardFault on a Cortex-M0+)"},
    {"BKPT under flash --boot", "flash --keil {fw}/flashalgo_keil.FLM {wrong}/wrong_bkpt.hex --boot --for 100ms", 1,
     "BKPT with no debugger attached (HardFault on a Cortex-M0+)"},
    {"refused store after an accepted one through the same base", "run {wrong}/wrong_aircr_twice.elf --for 100ms", 1,
     "AIRCR write 0x0 without VECTKEY; ignored (pc 0x00000010 case_reset+0x8)"},
    {"BX to an even address", "run {wrong}/wrong_bx_even.elf --for 100ms", 1,
     "interworking branch to ARM state: target 0x0000000c has the Thumb bit clear (HardFault on a Cortex-M0+) "
     "(pc 0x0000000a case_reset+0x2)"},
    {"b . under run", "run {wrong}/wrong_park.elf --for 1s", 1,
     "time-out: the core is stuck in an endless loop at 0x0000000a case_reset+0x2"},
    {"b . under link", "link --tx {fw}/radio_tx_26m.elf --rx {wrong}/wrong_park.elf --for 1s", 1,
     "rx stopped: time-out: the core is stuck in an endless loop at 0x0000000a case_reset+0x2"},
    {"b . under flash --boot", "flash --keil {fw}/flashalgo_keil.FLM {wrong}/wrong_park.hex --boot --for 100ms", 1,
     "time-out: the core is stuck in an endless loop at 0x0000000a"},
    // The radio on the SPI: each case prints the CTS byte and the start of
    // the PART_INFO reply (CHIPREV 0x11, PART 0x4463) it read.
    {"SPI mode 0", "run {wrong}/wrong_part_info_mode0.elf --for 100ms", 0,
     "serial out (17 bytes): \"reply ff 11 44 63\""},
    {"SPI mode 3 samples on mode 0's edges", "run {wrong}/wrong_spi_mode3.elf --for 100ms", 0,
     "serial out (17 bytes): \"reply ff 11 44 63\""},
    // Every byte reaches the radio one bit late: 0x44 arrives as 0x22, no
    // READ_CMD_BUFF, so SDO answers a command's zeros.
    {"SPI mode 1", "run {wrong}/wrong_spi_mode1.elf --for 100ms", 0, "serial out (17 bytes): \"reply 00 00 00 00\""},
    // The radio gets its commands, the firmware reads each reply bit one
    // late: ff 11 44 63 shifted right, each byte topped by the last bit of the one before.
    {"SPI mode 2", "run {wrong}/wrong_spi_mode2.elf --for 100ms", 0, "serial out (17 bytes): \"reply 7f 88 a2 31\""},
    // Clear to send, but nothing answered: the radio never got PART_INFO.
    {"chip select raised mid-byte", "run {wrong}/wrong_nsel_mid_byte.elf --for 100ms", 0,
     "serial out (17 bytes): \"reply ff 00 00 00\""},
    {"SCK above 10 MHz under run", "run {wrong}/wrong_sck_fast.elf --for 100ms", 0,
     "module radio warning: SCK at 12.000 MHz is above the Si4463's 10 MHz maximum"},
    {"SCK above 10 MHz under link", "link --tx {wrong}/wrong_sck_fast.elf --rx {fw}/radio_rx_26m.elf --for 100ms", 0,
     "tx radio warning: SCK at 12.000 MHz is above the Si4463's 10 MHz maximum"},
    {"SCK above 10 MHz under flash --boot",
     "flash --keil {fw}/flashalgo_keil.FLM {wrong}/wrong_sck_fast.hex --boot --for 100ms", 0,
     "module radio warning: SCK at 12.000 MHz is above the Si4463's 10 MHz maximum"},
    {"GPIO gate closed", "run {wrong}/wrong_gpio_gate_closed.elf --for 100ms", 1,
     "stopped: fault: GPIO accessed with its clock gate closed (pc", "LED"},
    {"a shipped image", "run {fw}/radio_tx_26m.elf --for 1s", 0, "end: ran for 1s"},
};

std::string expand(std::string text) {
    const std::pair<std::string, std::string> folders[] = {{"{wrong}", std::string(HC32_FW_DIR) + "/tests/wrong"},
                                                           {"{fw}", HC32_FW_DIR}};
    for (const auto& [name, path] : folders) {
        for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), path);
    }
    return text;
}

TEST(WrongFirmware, EachEndsAsTheChipWouldWithItsMessageAndExitCode) {
    for (const WrongFirmware& c : kCases) {
        SCOPED_TRACE(c.what);
        const CommandOutcome r = run_command(std::string(HC32_SIM_EXE) + " " + expand(c.arguments) + " 2>&1");
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        if (c.absent) {
            EXPECT_EQ(r.out.find(c.absent), std::string::npos) << r.out;
        }
    }
}

}  // namespace
}  // namespace hc32sim::test
