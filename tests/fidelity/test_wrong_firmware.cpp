// Small wrong firmwares (tests/firmware/wrong, one source per case), each
// run through hc32sim as a user would: every one must end as the chip would
// end it, with its message and exit code 1 from every subcommand that runs
// firmware. A shipped image in the same table shows a right one still passes.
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
    const char* message;    // a line of the output holds it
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
    {"BX to an even address", "run {wrong}/wrong_bx_even.elf --for 100ms", 1,
     "interworking branch to ARM state: target 0x0000000c has the Thumb bit clear (HardFault on a Cortex-M0+) "
     "(pc 0x0000000a case_reset+0x2)"},
    {"b . under run", "run {wrong}/wrong_park.elf --for 1s", 1,
     "time-out: the core is stuck in an endless loop at 0x0000000a case_reset+0x2"},
    {"b . under link", "link --tx {fw}/radio_tx_26m.elf --rx {wrong}/wrong_park.elf --for 1s", 1,
     "rx stopped: time-out: the core is stuck in an endless loop at 0x0000000a case_reset+0x2"},
    {"b . under flash --boot", "flash --keil {fw}/flashalgo_keil.FLM {wrong}/wrong_park.hex --boot --for 100ms", 1,
     "time-out: the core is stuck in an endless loop at 0x0000000a"},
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
    }
}

}  // namespace
}  // namespace hc32sim::test
