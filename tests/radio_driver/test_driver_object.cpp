// The relocatable driver object: what it needs from the firmware that links
// it, and what it offers.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::string kDriverObject = HC32_FW_DIR "/si446x_driver_obj.o";

struct SymbolTable {
    std::set<std::string> undefined;
    std::set<std::string> global_functions;
    std::string type;  // ELF header "Type:" line
};

std::string run(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        return {};
    }
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe.get())) > 0) {
        out.append(buf.data(), n);
    }
    return out;
}

// readelf -hsW: "Num: Value Size Type Bind Vis Ndx Name" rows.
SymbolTable read_symbols(const std::string& path)
{
    SymbolTable t;
    std::istringstream lines(run(std::string(ARM_READELF) + " -hsW '" + path + "' 2>&1"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("Type:") != std::string::npos && t.type.empty()) {
            t.type = line;
            continue;
        }
        std::istringstream f(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        if (!(f >> num >> value >> size >> type >> bind >> vis >> ndx >> name) || num.back() != ':') {
            continue;
        }
        if (ndx == "UND" && !name.empty()) {
            t.undefined.insert(name);
        } else if (type == "FUNC" && bind == "GLOBAL") {
            t.global_functions.insert(name);
        }
    }
    return t;
}

TEST(DriverObject, IsRelocatableAndNeedsExactlyTheFourBoardFunctions)
{
    const SymbolTable t = read_symbols(kDriverObject);
    ASSERT_FALSE(t.type.empty()) << "cannot read " << kDriverObject;
    EXPECT_NE(t.type.find("REL"), std::string::npos) << t.type;
    const std::set<std::string> expected = {"drv_spi_read_write_byte", "Gpio_InitIOExt", "Gpio_SetIO",
                                            "delay1ms"};
    EXPECT_EQ(t.undefined, expected);
    for (const std::string& name : t.undefined) {
        EXPECT_NE(name.rfind("__aeabi", 0), 0u) << "compiler helper needed: " << name;
        EXPECT_NE(name.rfind("mem", 0), 0u) << "C library needed: " << name;
    }
}

TEST(DriverObject, OffersEveryDriverOperationWithCLinkage)
{
    const SymbolTable t = read_symbols(kDriverObject);
    const char* operations[] = {
        "SI446x_Wait_Cts", "SI446x_Write_Cmds", "SI446x_Read_Response", "SI446x_Nop",
        "SI446x_Get_Part_Informatoin", "SI446x_Get_Fun_Informatoin", "SI446x_Get_Device_Status",
        "SI446x_Change_Status", "SI446x_Interrupt_Status", "SI446x_Get_Fifo_Information",
        "SI446x_Get_Packet_Information", "SI446x_Get_Property", "SI446x_Get_Property_1",
        "SI446x_Set_Property", "SI446x_Set_Property_1", "SI446x_Set_Power", "SI446x_Config_Gpio",
        "SI446x_Init", "SI446x_Gpio_Init", "SI446x_Reset", "SI446x_Power_Up", "SI446x_Config_Init",
        "SI446x_Reset_RxFifo", "SI446x_Reset_TxFifo", "SI446x_Send_Packet", "SI446x_Write_TxFifo",
        "SI446x_Start_Tx", "SI446x_Start_Rx", "SI446x_Read_Packet", "SI446x_Read_Packet_Bounded"};
    for (const char* op : operations) {
        EXPECT_TRUE(t.global_functions.count(op)) << op << " missing or not a C symbol";
    }
}

}  // namespace
