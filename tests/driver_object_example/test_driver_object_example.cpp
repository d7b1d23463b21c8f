// examples/driver-object, a C firmware built from the driver kit alone (own
// start-up, linker script and board functions), as the transmitter of
// `hc32sim link` with the package's receiver image on the other end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

using ::testing::HasSubstr;

const std::string kExample = HC32_FW_DIR "/examples/driver_object_example.elf";
const std::string kReceiver = HC32_FW_DIR "/radio_rx_26m.elf";

struct Outcome {
    int exit_code = -1;
    std::string out;  // stdout and stderr
};

Outcome run(const std::string& command_line)
{
    Outcome o;
    FILE* p = ::popen((command_line + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        return o;
    }
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        o.out.append(buf, n);
    }
    const int status = ::pclose(p);
    o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        n++;
    }
    return n;
}

TEST(DriverObjectExample, ItsPayloadReachesTheReceiversSerialPort)
{
    const Outcome o = run(std::string("'") + HC32_SIM_EXE + "' link --tx '" + kExample + "' --tx-xtal 26 --rx '" +
                          kReceiver + "' --for 6s");
    ASSERT_EQ(o.exit_code, 0) << o.out;
    // About one packet a second once the receiver has finished its greeting.
    EXPECT_GE(count(o.out, "rx serial out (18 bytes): \"hello from the kit\""), 3u) << o.out;
    EXPECT_THAT(o.out, HasSubstr("length byte 18, payload \"hello from the kit\" -> rx delivered"));
}

}  // namespace
