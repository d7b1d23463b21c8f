// Device and run-time start-up: vector table, RAM initialisation whatever RAM
// held at power-on, constructors, and the memory the linker script reserves.
#include "bsp_rig.hpp"

namespace bsp {
namespace {

// Checks what happens before main: the vector table, the RAM contents after start-up and the
// linker script's layout. The tests use a Module directly instead of Rig, because Rig runs the
// image on construction, while here flash and symbols are inspected before anything runs or RAM is
// spoiled first. Addresses come from the image's own symbols through one shared lookup.
constexpr uint32_t kRamBase = 0x20000000, kRamSize = 0x1000;

// A missing symbol fails the test but does not stop it; the lookup then yields 0, so later checks
// may fail as a consequence.
uint32_t symbol_address(hc32sim::Module& m, const std::string& name) {
    const auto s = m.cpu().symbol(name);
    EXPECT_TRUE(s.has_value()) << name;
    return s ? s->address : 0;
}

TEST(BspStartUp, VectorTableHoldsStackTopResetAndLoopingDefaultHandlers) {
    hc32sim::Module m;
    m.load_elf(std::string(HC32_FW_DIR) + "/tests/bsp_22m.elf");
    // Bit 0 marks a Thumb address in a vector entry, so it is set here before comparing.
    const uint32_t default_handler = symbol_address(m, "Default_Handler") | 1u;
    EXPECT_EQ(m.cpu().read_u32(0), kRamBase + kRamSize) << "initial SP: top of RAM";
    EXPECT_EQ(m.cpu().read_u32(4), symbol_address(m, "Reset_Handler") | 1u);
    // Words 0 and 1 are checked above; this covers the other 14 system entries and the 32
    // interrupts, each four bytes wide.
    for (uint32_t v = 2; v < 16 + 32; ++v) {
        const bool reserved = (v >= 4 && v <= 10) || v == 12 || v == 13;
        EXPECT_EQ(m.cpu().read_u32(4 * v), reserved ? 0u : default_handler) << "vector " << v;
    }
    const auto r = m.cpu().call("Default_Handler", {}, 100'000);
    EXPECT_EQ(r.stop, hc32sim::CpuStop::BudgetExhausted) << "a default handler never returns";
}

TEST(BspStartUp, RamIsInitialisedFromTheImageWhateverItHeldAtPowerOn) {
    for (const char* image : {"bsp_22m", "bsp_4m"}) {
        SCOPED_TRACE(image);
        hc32sim::Module m;
        m.load_elf(std::string(HC32_FW_DIR) + "/tests/" + image + ".elf");
        const std::vector<uint8_t> garbage(kRamSize, 0xCC);
        // The fill must come before the reset, so that start-up runs over RAM holding 0xCC, a
        // value that matches neither the 0x00 nor the 0xA5 expected later.
        m.cpu().write_memory(kRamBase, garbage.data(), garbage.size());
        m.cpu().reset();
        ASSERT_TRUE(m.run_for(50 * kMillisecond).ok()) << m.fault_message();

        std::vector<uint8_t> guarded(16 + 64 + 16);
        m.cpu().read_memory(symbol_address(m, "g_rx_guarded"), guarded.data(), guarded.size());
        std::vector<uint8_t> expected(guarded.size(), 0x00);
        std::fill(expected.begin(), expected.begin() + 16, 0xA5);
        std::fill(expected.end() - 16, expected.end(), 0xA5);
        EXPECT_EQ(guarded, expected) << ".data copied from flash";

        // Preset to a nonzero value, so the zeros checked below must come from the reads.
        uint8_t states[2] = {0xFF, 0xFF};
        m.cpu().read_memory(symbol_address(m, "led1_sta"), &states[0], 1);
        m.cpu().read_memory(symbol_address(m, "led2_sta"), &states[1], 1);
        EXPECT_EQ(states[0], 0u) << ".bss cleared";
        EXPECT_EQ(states[1], 0u) << ".bss cleared";
        EXPECT_EQ(m.read_variable("g_clock_at_main"), 4'000'000u);
        EXPECT_EQ(m.read_variable("g_constructed_clock"), 4'000'000u) << "constructors ran after .data";
    }
}

TEST(BspStartUp, LinkerScriptReservesHeapAndStackInsideRam) {
    hc32sim::Module m;
    m.load_elf(std::string(HC32_FW_DIR) + "/tests/bsp_22m.elf");
    const uint32_t heap_base = symbol_address(m, "__HeapBase");
    const uint32_t heap_limit = symbol_address(m, "__HeapLimit");
    const uint32_t stack_limit = symbol_address(m, "__StackLimit");
    const uint32_t stack_top = symbol_address(m, "__StackTop");
    EXPECT_EQ(heap_limit - heap_base, 256u);
    EXPECT_EQ(stack_top - stack_limit, 256u);
    EXPECT_EQ(stack_top, kRamBase + kRamSize);
    // Together with the checks above this fixes the order: .bss, heap, stack, top of RAM.
    EXPECT_GE(heap_base, symbol_address(m, "__bss_end__"));
    EXPECT_LE(heap_limit, stack_limit);
}

}  // namespace
}  // namespace bsp
