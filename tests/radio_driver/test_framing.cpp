// Framing of every command operation: the chip-select frames each one puts on
// the SPI link, with the CTS wait before each command and each reply, and
// where the reply bytes end up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_rig.hpp"

namespace radio_driver_test {
namespace {

// Placeholder for the address of g_TestBuffer in a case's arguments.
constexpr uint32_t kBuf = 0xB0FFB0FF;

struct FramingCase {
    const char* function;
    std::vector<uint32_t> args;
    Bytes buffer_in;                  // written to g_TestBuffer before the call
    std::vector<std::string> frames;  // expected, CTS runs folded
    int reply_bytes;                  // bytes stored at g_TestBuffer from the last frame, -1: none
};

std::string ff(int n) {
    std::string s = "44";
    for (int i = 0; i < n; ++i) {
        s += " FF";
    }
    return s;
}

const std::vector<FramingCase> kCommandCases = {
    {"SI446x_Get_Part_Informatoin", {kBuf}, {}, {"cts", "01", "cts", ff(8)}, 8},
    {"SI446x_Get_Fun_Informatoin", {kBuf}, {}, {"cts", "10", "cts", ff(7)}, 7},
    {"SI446x_Get_Device_Status", {}, {}, {"cts", "33", "cts", ff(3)}, -1},
    {"SI446x_Change_Status", {8}, {}, {"cts", "34 08"}, -1},
    {"SI446x_Interrupt_Status", {kBuf}, {}, {"cts", "20 00 00 00", "cts", ff(9)}, 9},
    {"SI446x_Get_Fifo_Information", {kBuf}, {}, {"cts", "15 03", "cts", ff(3)}, 3},
    {"SI446x_Get_Packet_Information", {kBuf, 0x12, 0x3456, 0x789A}, {}, {"cts", "16 12 34 56 78 9A", "cts", ff(3)}, 3},
    {"SI446x_Get_Property", {0x1208, 4, kBuf}, {}, {"cts", "12 12 04 08", "cts", ff(5)}, 5},
    {"SI446x_Get_Property", {0x2201, 255, kBuf}, {}, {"cts", "12 22 FF 01", "cts", "44"}, 0},
    {"SI446x_Get_Property_1", {0x2201}, {}, {"cts", "12 22 01 01", "cts", ff(2)}, -1},
    {"SI446x_Set_Property", {0x120B, 2, kBuf}, {0x21, 0x22}, {"cts", "11 12 02 0B 21 22"}, -1},
    {"SI446x_Set_Property",
     {0x2000, 15, kBuf},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
     {"cts", "11 20 0F 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
     -1},
    {"SI446x_Set_Property", {0x2000, 16, kBuf}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {}, -1},
    {"SI446x_Set_Property_1", {0x120E, 0x5A}, {}, {"cts", "11 12 01 0E 5A"}, -1},
    {"SI446x_Set_Power", {0x33}, {}, {"cts", "11 22 01 01 33"}, -1},
    {"SI446x_Config_Gpio", {1, 2, 3, 4, 5, 6, 7}, {}, {"cts", "13 01 02 03 04 05 06 07", "cts", ff(8)}, -1},
    {"SI446x_Write_Cmds", {kBuf, 3}, {0x34, 0x03, 0x99}, {"cts", "34 03 99"}, -1},
    {"SI446x_Write_Cmds", {kBuf, 0}, {0x34}, {"cts", ""}, -1},
    {"SI446x_Read_Response", {kBuf, 4}, {}, {"cts", ff(4)}, 4},
    {"SI446x_Read_Response", {kBuf, 0}, {}, {"cts", "44"}, 0},
    {"SI446x_Nop", {}, {}, {"00"}, -1},
    {"SI446x_Reset_RxFifo", {}, {}, {"cts", "15 02"}, -1},
    {"SI446x_Reset_TxFifo", {}, {}, {"cts", "15 01"}, -1},
    {"SI446x_Start_Tx", {3, 0x30, 0x0123}, {}, {"cts", "31 03 30 01 23"}, -1},
    {"SI446x_Start_Rx", {0, 0, 0, 0, 0, 3}, {}, {"cts", "15 02", "cts", "15 01", "cts", "32 00 00 00 00 00 00 03"}, -1},
    {"SI446x_Start_Rx",
     {5, 1, 0x0210, 8, 3, 1},
     {},
     {"cts", "15 02", "cts", "15 01", "cts", "32 05 01 02 10 08 03 01"},
     -1},
    {"SI446x_Write_TxFifo", {kBuf, 3}, {0xA1, 0xA2, 0xA3}, {"66 A1 A2 A3"}, -1},
    {"SI446x_Send_Packet",
     {kBuf, 8, 0, 0},
     {'t', 'o', 'v', 'r', 'e', 'l', 'k', 'a'},
     {"cts", "15 01", "66 08 74 6F 76 72 65 6C 6B 61", "cts", "31 00 00 00 09"},
     -1},
    {"SI446x_Send_Packet", {kBuf, 0, 0, 0}, {}, {"cts", "15 01", "66 00", "cts", "31 00 00 00 01"}, -1},
    {"SI446x_Send_Packet",
     {kBuf, 2, 4, 0x80},
     {0x55, 0xAA},
     {"cts", "15 01", "66 02 55 AA", "cts", "31 04 80 00 03"},
     -1},
};

class Framing : public ::testing::TestWithParam<Variant> {};

TEST_P(Framing, EveryOperationSendsExactlyItsFrames) {
    DriverRig rig(GetParam());
    rig.bring_up();
    const uint32_t buf = rig.buffer();
    for (const FramingCase& c : kCommandCases) {
        SCOPED_TRACE(std::string(c.function) + " with " + std::to_string(c.args.size()) + " arguments");
        rig.fill(buf, 64, 0xEE);
        rig.write(buf, c.buffer_in);
        std::vector<uint32_t> args = c.args;
        for (uint32_t& a : args) {
            a = a == kBuf ? buf : a;
        }
        rig.tap().clear();
        const uint32_t result = rig.call(c.function, args);
        const std::vector<SpiFrame> frames = rig.tap().frames();
        EXPECT_EQ(fold_cts(frames), c.frames);
        for (const SpiFrame& f : frames) {
            EXPECT_NE(f.end, hc32sim::kNever) << "frame left selected";
        }
        EXPECT_EQ(rig.tap().stray_bytes(), 0u) << "bytes exchanged outside a frame";
        if (frames.empty()) {
            continue;
        }
        // The reply frame's MISO, after the 0x44 byte, is what the operation stores or returns.
        const SpiFrame& last = frames.back();
        if (c.reply_bytes >= 0) {
            const Bytes stored = rig.read(buf, static_cast<size_t>(c.reply_bytes) + 1);
            EXPECT_EQ(Bytes(stored.begin(), stored.end() - 1), Bytes(last.miso.begin() + 1, last.miso.end()));
            EXPECT_EQ(stored.back(), 0xEE) << "stored past the reply";
            if (c.reply_bytes > 0) {
                EXPECT_EQ(stored[0], 0xFF) << "the CTS byte leads every reply";
            }
        }
        const std::string f = c.function;
        if (f == "SI446x_Get_Device_Status") {
            EXPECT_EQ(result & 0xFF, last.miso[2] & 0x0F);
        } else if (f == "SI446x_Get_Property_1") {
            EXPECT_EQ(result & 0xFF, last.miso[2]);
        } else if (f == "SI446x_Nop") {
            EXPECT_EQ(result & 0xFF, last.miso[0]);
        }
    }
}

TEST_P(Framing, ResultsComeFromTheWireAsReceived) {
    DriverRig rig(GetParam());
    rig.bring_up();
    // A radio whose MISO sticks at 0x5A never shows CTS: NOP does not wait
    // for it and returns the byte clocked in with the command.
    rig.spi_faults().miso_stuck(0x5A);
    EXPECT_EQ(rig.call("SI446x_Nop", {}), 0x5Au);
    ASSERT_EQ(rig.tap().frames().size(), 1u);
    EXPECT_EQ(rig.tap().frames()[0].mosi, Bytes{0x00});
    // Stuck at 0xFF, CURR_STATE reads 0xFF: only its low nibble, the main state, is returned.
    rig.spi_faults().miso_stuck(0xFF);
    EXPECT_EQ(rig.call("SI446x_Get_Device_Status", {}), 0x0Fu);
    rig.spi_faults().miso_stuck(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(BothVariants, Framing, ::testing::ValuesIn(kBothVariants), variant_name);

}  // namespace
}  // namespace radio_driver_test
