// examples/driver-object, a C firmware built from the driver kit alone (own
// start-up, linker script and board functions), as the transmitter of
// `hc32sim link` with the package's receiver image on the other end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "run_command.hpp"

namespace {

using ::testing::HasSubstr;

const std::string kExample = HC32_FW_DIR "/examples/driver_object_example.elf";
const std::string kReceiver = HC32_FW_DIR "/radio_rx_26m.elf";

using hc32sim::test::CommandOutcome;
using hc32sim::test::occurrences;
using hc32sim::test::run_command;

TEST(DriverObjectExample, ItsPayloadReachesTheReceiversSerialPort) {
    const CommandOutcome o = run_command(std::string("'") + HC32_SIM_EXE + "' link --tx '" + kExample +
                                         "' --xtal 26MHz --rx '" + kReceiver + "' --for 6s 2>&1");
    ASSERT_EQ(o.exit_code, 0) << o.out;
    // About one packet a second once the receiver has finished its greeting.
    EXPECT_GE(occurrences(o.out, "rx serial out (18 bytes): \"hello from the kit\""), 3u) << o.out;
    EXPECT_THAT(o.out, HasSubstr("length byte 18, payload \"hello from the kit\" -> rx delivered"));
}

}  // namespace
