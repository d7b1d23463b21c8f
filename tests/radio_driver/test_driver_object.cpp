// The relocatable driver object: what it needs from the firmware that links
// it, and what it offers.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "driver_rig.hpp"
#include "radio_tables.hpp"
#include "run_command.hpp"

namespace radio_driver_test {
namespace {

using radio_tables::kTable26MHz;
using radio_tables::kTable30MHz;

using hc32sim::kMillisecond;

// HC32_FW_DIR has to be a string literal macro, because the path is joined by literal
// concatenation.
const std::string kDriverObject = HC32_FW_DIR "/si446x_driver_obj.o";

// What the tests need from one readelf run. An undefined name never reaches the two global sets
// from the same row, and sets fold repeated names. An empty type means that no ELF header was
// read, which callers use to tell an unreadable object from an empty one.
struct SymbolTable {
    std::set<std::string> undefined;
    std::set<std::string> global_functions;
    std::set<std::string> global_defined;  // every defined global, any type
    std::string type;                      // ELF header "Type:" line
};

// readelf -hsW: "Num: Value Size Type Bind Vis Ndx Name" rows.
SymbolTable read_symbols(const std::string& path) {
    SymbolTable t;
    // The error stream is merged into the output, so a failed run yields lines that match nothing
    // and leaves the table empty instead of throwing here. The quotes let the path hold spaces,
    // but not a single quote.
    std::istringstream lines(hc32sim::test::run_command(std::string(ARM_READELF) + " -hsW '" + path + "' 2>&1").out);
    std::string line;
    while (std::getline(lines, line)) {
        // The first match is the ELF header's own line; the empty check keeps a later match from
        // replacing it.
        if (line.find("Type:") != std::string::npos && t.type.empty()) {
            t.type = line;
            continue;
        }
        std::istringstream f(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        // A symbol row has eight fields and a first field such as "12:". The unnamed entry 0 has
        // seven and is skipped. The column heading "Num:" gets through, but its bind column reads
        // "Bind" and its index "Ndx", so the tests below drop it.
        if (!(f >> num >> value >> size >> type >> bind >> vis >> ndx >> name) || num.back() != ':') {
            continue;
        }
        // Binding is not looked at here, so a weak reference counts as a need too. The continue
        // keeps the name out of the defined sets.
        if (ndx == "UND" && !name.empty()) {
            t.undefined.insert(name);
            continue;
        }
        // Weak definitions count as well, since the linker sees them across objects just like
        // strong ones.
        if (bind == "GLOBAL" || bind == "WEAK") {
            t.global_defined.insert(name);
        }
        if (type == "FUNC" && bind == "GLOBAL") {
            t.global_functions.insert(name);
        }
    }
    return t;
}

TEST(DriverObject, IsRelocatableAndNeedsExactlyTheFourBoardFunctions) {
    const SymbolTable t = read_symbols(kDriverObject);
    ASSERT_FALSE(t.type.empty()) << "cannot read " << kDriverObject;
    EXPECT_NE(t.type.find("REL"), std::string::npos) << t.type;
    const std::set<std::string> expected = {"drv_spi_read_write_byte", "Gpio_InitIOExt", "Gpio_SetIO", "delay1ms"};
    // Set equality works both ways: an extra dependency fails, and so does a board function the
    // driver no longer calls.
    EXPECT_EQ(t.undefined, expected);
    // Adds a reason to a failed comparison above. rfind(prefix, 0) returns 0 just when the name
    // starts with the prefix.
    for (const std::string& name : t.undefined) {
        EXPECT_NE(name.rfind("__aeabi", 0), 0u) << "compiler helper needed: " << name;
        EXPECT_NE(name.rfind("mem", 0), 0u) << "C library needed: " << name;
    }
}

TEST(DriverObject, OffersEveryDriverOperationWithCLinkage) {
    const SymbolTable t = read_symbols(kDriverObject);
    // Names are matched letter for letter as linker symbols, so the spellings must stay as the
    // driver has them. A C++-mangled name would start with "_Z" and not be found.
    const char* operations[] = {"SI446x_Wait_Cts",
                                "SI446x_Write_Cmds",
                                "SI446x_Read_Response",
                                "SI446x_Nop",
                                "SI446x_Get_Part_Informatoin",
                                "SI446x_Get_Fun_Informatoin",
                                "SI446x_Get_Device_Status",
                                "SI446x_Change_Status",
                                "SI446x_Interrupt_Status",
                                "SI446x_Get_Fifo_Information",
                                "SI446x_Get_Packet_Information",
                                "SI446x_Get_Property",
                                "SI446x_Get_Property_1",
                                "SI446x_Set_Property",
                                "SI446x_Set_Property_1",
                                "SI446x_Set_Power",
                                "SI446x_Config_Gpio",
                                "SI446x_Init",
                                "SI446x_Gpio_Init",
                                "SI446x_Reset",
                                "SI446x_Power_Up",
                                "SI446x_Config_Init",
                                "SI446x_Reset_RxFifo",
                                "SI446x_Reset_TxFifo",
                                "SI446x_Send_Packet",
                                "SI446x_Write_TxFifo",
                                "SI446x_Start_Tx",
                                "SI446x_Start_Rx",
                                "SI446x_Restart_Rx",
                                "SI446x_Read_Packet",
                                "SI446x_Read_Packet_Bounded"};
    for (const char* op : operations) {
        EXPECT_TRUE(t.global_functions.count(op)) << op << " missing or not a C symbol";
    }
}

TEST(DriverObject, ExportsOnlyTheDriverOperations) {
    const SymbolTable t = read_symbols(kDriverObject);
    // Without this, an unreadable object would give an empty set and the loop would pass having
    // checked nothing.
    ASSERT_FALSE(t.global_defined.empty()) << "cannot read " << kDriverObject;
    for (const std::string& name : t.global_defined) {
        EXPECT_EQ(name.rfind("SI446x_", 0), 0u) << name << " is global: it would clash with the firmware's";
    }
    // A local config_table is allowed: its bind is LOCAL, which read_symbols leaves out of this
    // set.
    EXPECT_FALSE(t.global_defined.count("config_table"));
}

// tests/firmware/driver_obj_c/user_names.c defines config_table and
// send_bytes of its own and links with the object: each side keeps its own.
TEST(DriverObject, AFirmwaresOwnConfigTableAndSendBytesLinkBesideIt) {
    DriverRig rig("driver_obj_names.elf", 26'000'000, "names");
    EXPECT_EQ(rig.module().read_variable("g_SentBytes"), 4u) << "the firmware's send_bytes ran";
    // The sum is 192 + 255 + 238 = 685. The fourth byte, 0x00, adds nothing to it, so the count of
    // 4 is what shows that it was sent.
    EXPECT_EQ(rig.module().read_variable("g_SentSum"), 0xC0u + 0xFFu + 0xEEu) << "on its own table";
    EXPECT_EQ(rig.read(rig.symbol("config_table"), 4), (Bytes{0xC0, 0xFF, 0xEE, 0x00}));

    // The bring-up main ran still walked the driver's own 26 MHz table.
    const std::vector<SpiFrame> transfers = rig.tap().transfers();
    // transfers() leaves out CTS polls, so the indices don't depend on how often the driver
    // polled. Frame 0 is the bring-up's own POWER_UP and the table starts at frame 1, with its
    // first record repeating that command. The strict comparison also asks for a frame after the
    // table.
    ASSERT_GT(transfers.size(), 1 + kTable26MHz.size());
    for (size_t i = 0; i < kTable26MHz.size(); ++i) {
        EXPECT_EQ(transfers[1 + i].mosi, kTable26MHz[i]) << "record " << i + 1;
    }
    // The bring-up writes this value after the table, so it shows that the sequence went on past
    // the last record.
    EXPECT_EQ(rig.radio().property(si::PKT_LEN), 0x2A);
}

// The C firmware tests/firmware/driver_obj_c links the object with board
// support: it brings the radio up, sends "tovrelka", then keeps every packet
// it receives. A driver test image is the other end.
struct ObjectLink {
    // The world owns both rigs; the pointers below borrow them and are valid as long as it lives.
    hc32sim::World world;
    DriverRig* peer = nullptr;
    DriverRig* object = nullptr;

    // The peer is brought up, and so left receiving, before the object's rig exists: that firmware
    // sends its beacon unasked, and a peer not yet listening could miss it.
    ObjectLink() {
        peer = &world.add(std::make_unique<DriverRig>(Variant::Xtal26BoundedCts, "peer"));
        peer->bring_up();
        object = &world.add(std::make_unique<DriverRig>("driver_obj_c.elf", 26'000'000, "object", "g_InitDone"));
    }
    void run(hc32sim::SimTime d) {
        // The rigs can stand at different times after calls on one of them. Both are first brought
        // to the later time, so that d is a full span for each: with the peer at 300 ms and the
        // object at 120 ms, run(200 ms) ends at 500 ms.
        world.run_until(std::max(peer->now(), object->now()));
        world.run_for(d);
    }
    bool peer_has_packet() {
        // The status bytes go 200 bytes into the buffer, clear of the short payloads at its start.
        const uint32_t status = peer->buffer() + 200;
        peer->call("SI446x_Interrupt_Status", {status});
        return peer->read(status, 9)[3] & si::kPhPacketRx;
    }
    void peer_sends(const Bytes& payload) {
        peer->write(peer->buffer(), payload);
        peer->call("SI446x_Send_Packet", {peer->buffer(), static_cast<uint32_t>(payload.size()), 0, 0});
        // At 1 kbit/s a byte takes 8 ms. The 11 extra bytes are 8 of preamble, 2 of sync and 1 of
        // length, so "hello" gets 16 * 8 = 128 ms on air plus 20 ms for the receiver to fetch it.
        run((11 + payload.size()) * 8 * kMillisecond + 20 * kMillisecond);
    }
};

TEST(DriverObjectInCFirmware, BringsTheRadioUpWithThe26MHzTableAndExchangesPackets) {
    ObjectLink link;
    DriverRig& obj = *link.object;
    // The bring-up main ran: POWER_UP, then the 26 MHz table record by record.
    std::vector<SpiFrame> transfers = obj.tap().transfers();
    ASSERT_GT(transfers.size(), 1 + kTable26MHz.size());
    EXPECT_EQ(transfers[0].mosi, kTable26MHz[0]);
    for (size_t i = 0; i < kTable26MHz.size(); ++i) {
        EXPECT_EQ(transfers[1 + i].mosi, kTable26MHz[i]) << "record " << i + 1;
    }
    EXPECT_EQ(obj.radio().property(si::PKT_LEN), 0x2A);

    // Its beacon reaches the peer.
    link.run(200 * kMillisecond);
    // The 8-byte beacon needs (11 + 8) * 8 = 152 ms on air, which fits in the 200 ms run.
    EXPECT_EQ(obj.module().read_variable("g_PacketSent"), 1u);
    ASSERT_TRUE(link.peer_has_packet());
    const uint32_t buf = link.peer->buffer();
    ASSERT_EQ(link.peer->call("SI446x_Read_Packet", {buf}), 8u);
    EXPECT_EQ(link.peer->read(buf, 8), (Bytes{'t', 'o', 'v', 'r', 'e', 'l', 'k', 'a'}));

    // And it reads what the peer sends.
    link.peer->call("SI446x_Start_Rx", {0, 0, 0, 0, 0, 3});
    link.peer_sends({'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(obj.module().read_variable("g_RxPackets"), 1u);
    EXPECT_EQ(obj.read(obj.symbol("g_RxLength"), 1)[0], 5);
    EXPECT_EQ(obj.read(obj.symbol("g_RxBuffer"), 5), (Bytes{'h', 'e', 'l', 'l', 'o'}));
}

TEST(DriverObjectInCFirmware, CarriesTheBoundedWaitThatBringsADeadRadioBack) {
    ObjectLink link;
    DriverRig& obj = *link.object;
    link.run(200 * kMillisecond);
    // The beacon must be out before the fault starts, so that the silence meets the firmware in
    // its receive loop.
    ASSERT_EQ(obj.module().read_variable("g_PacketSent"), 1u);

    // The radio stops answering while the firmware polls it, then answers again.
    const uint64_t resets = obj.radio().counters().resets;
    obj.spi_faults().cts_never(true);
    link.run(1000 * kMillisecond);
    // The number of resets is left open, since it depends on how many recoveries fit into the
    // silent second; one is enough to show that the wait is bounded.
    EXPECT_GT(obj.radio().counters().resets, resets) << "the wait gave up and brought the radio up";
    obj.spi_faults().cts_never(false);
    // Let a recovery under way end, then the node listens again.
    link.run(4000 * kMillisecond);
    // Taken after the recovery, so the check below counts just the packet sent from here on.
    const uint32_t received = obj.module().read_variable("g_RxPackets");
    link.peer->call("SI446x_Start_Rx", {0, 0, 0, 0, 0, 3});
    link.peer_sends({'b', 'a', 'c', 'k'});
    EXPECT_EQ(obj.module().read_variable("g_RxPackets"), received + 1);
    EXPECT_EQ(obj.read(obj.symbol("g_RxBuffer"), 4), (Bytes{'b', 'a', 'c', 'k'}));
}

}  // namespace
}  // namespace radio_driver_test
