// A scenario's serial input from a file goes the way of `run --serial-in`:
// a file longer than what shows whole is held only as its head, and the rest
// is read as the port takes it, every byte in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "engine/scenario.hpp"

namespace hc32sim::engine {
namespace {

namespace fs = std::filesystem;

TEST(ScenarioSerial, AFileLongerThanTheHeadIsStreamedWholeAndInOrder) {
    const fs::path dir = fs::path(testing::TempDir()) / "hc32sim_scenario_serial";
    fs::create_directories(dir);
    // Past the head and across many of the reader's chunks, with a pattern
    // whose period fits neither, so a lost, doubled or reordered chunk shows.
    std::string content(3 * kSerialShownWhole + 4099, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    std::ofstream(dir / "long.bin", std::ios::binary) << content;
    std::ofstream(dir / "short.bin", std::ios::binary) << "hello\n";
    std::ofstream(dir / "s.yaml") << "duration: 10s\nmodules:\n  - name: tx\n    image: " HC32_FW_DIR
                                     "/radio_tx_26m.elf\n    xtal: 26MHz\n    serial:\n"
                                     "      - {at: 1s, file: long.bin}\n      - {at: 2s, file: short.bin}\n";
    const auto read = read_scenario((dir / "s.yaml").string());
    ASSERT_TRUE(std::holds_alternative<Scenario>(read)) << std::get<std::string>(read);
    std::vector<SerialInput> inputs = std::get<Scenario>(read).modules.at(0).serial;
    ASSERT_EQ(inputs.size(), 2u);

    SerialInput& long_input = inputs[0];
    EXPECT_EQ(long_input.at, kSecond);
    EXPECT_EQ(long_input.bytes.size(), kSerialShownWhole) << "only the head is held";
    EXPECT_EQ(std::string(long_input.bytes.begin(), long_input.bytes.end()), content.substr(0, kSerialShownWhole));
    ASSERT_TRUE(long_input.stream);
    std::string arrived;
    while (std::optional<uint8_t> b = long_input.stream()) {
        arrived += static_cast<char>(*b);
        ASSERT_LE(arrived.size(), content.size()) << "the stream does not end";
    }
    EXPECT_EQ(arrived.size(), content.size());
    EXPECT_TRUE(arrived == content) << "the bytes arrive in the file's order";

    const SerialInput& short_input = inputs[1];
    EXPECT_FALSE(short_input.stream) << "a short file is held whole";
    EXPECT_EQ(std::string(short_input.bytes.begin(), short_input.bytes.end()), "hello\n");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace hc32sim::engine
