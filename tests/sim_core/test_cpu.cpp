/*
 * Checks the simulated Cortex-M0+ core from the outside: image loading, reset, cycle and time
 * accounting, stack tracking, faults, flash stores, peripheral access records and the skipping of
 * polling loops. The Cpu and PollSkip tests build a Core, then call a function of the test image
 * by name or write hand-assembled Thumb code to RAM and run it there. Clock, registers, memory and
 * the fault list live on from one run to the next on the same Core, so cases that end in a fault
 * each get their own. The skipping comparisons execute the same code with skipping off and on and
 * demand the same stop reason, r0, cycle count and end time, since skipping may change only how
 * fast the simulation runs.
 */
#include <gtest/gtest.h>

#include <optional>

#include <cstdio>
#include <fstream>

#include <fmt/core.h>

#include "core_fixture.hpp"

using namespace hc32sim;
using hc32sim::test::Core;
using hc32sim::test::FakeStatus;
using hc32sim::test::FakeSysTick;

namespace {

// Host-side reference for the image's sc_spin: n rounds on 32-bit unsigned values, where bits
// shifted out are lost. With n = 0 the seed comes back unchanged.
uint32_t xorshift(uint32_t x, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
    }
    return x;
}

}  // namespace

TEST(ElfImage, ReadsSegmentsByLoadAddressAndSymbols) {
    ElfImage image = ElfImage::load(test::sim_core_elf());
    auto mix = image.symbol("sc_mix");
    ASSERT_TRUE(mix);
    EXPECT_TRUE(mix->function);
    EXPECT_EQ(mix->address & 1u, 1u);  // Thumb
    auto data = image.symbol("g_sc_data");
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->function);
    // Only the top four address bits are compared, so the variable may lie anywhere in RAM.
    EXPECT_EQ(data->address & 0xF0000000u, kRamBase);
    // .data runs from RAM but is stored in flash, right after the code.
    bool found_data = false;
    // Empty segments are passed over because they have no stored bytes whose load address could be
    // checked.
    for (const Segment& s : image.segments())
        if (s.virtual_address == kRamBase && !s.bytes.empty()) {
            found_data = true;
            // A load address equal to the RAM address would mean that the reader used the run
            // address, and start-up code would have nothing in flash to copy from.
            EXPECT_LT(s.load_address, kFlashSize);
        }
    EXPECT_TRUE(found_data);
}

TEST(ElfImage, BadFilesGiveOneLineMessagesNamingTheFile) {
    std::string missing = "/nonexistent/x.elf";
    std::string text = testing::TempDir() + "/not_an_elf.elf";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // load() opens it.
    std::ofstream(text) << "hello, this is not an ELF file at all";
    std::string truncated = testing::TempDir() + "/truncated.elf";
    {
        // 200 bytes are more than the 52-byte ELF32 header, so the magic number and header are
        // genuine and the loader has to notice that what they refer to is cut off.
        std::ifstream in(test::sim_core_elf(), std::ios::binary);
        std::vector<char> head(200);
        in.read(head.data(), head.size());
        std::ofstream(truncated, std::ios::binary).write(head.data(), head.size());
    }
    for (const auto& [path, why] : std::vector<std::pair<std::string, std::string>>{
             {missing, "cannot open"}, {text, "not an ELF"}, {truncated, "truncated"}}) {
        try {
            ElfImage::load(path);
            // Reached only if load() returns; each of the three files has to make it throw.
            ADD_FAILURE() << path << " loaded";
        } catch (const std::runtime_error& e) {
            std::string m = e.what();
            EXPECT_NE(m.find(path), std::string::npos) << m;
            EXPECT_NE(m.find(why), std::string::npos) << m;
            // Callers can print the message as a single line.
            EXPECT_EQ(m.find('\n'), std::string::npos) << m;
        }
    }
}

TEST(Cpu, ResetTakesStackAndEntryFromVectorsAndStartUpReachesMain) {
    Core core;
    // Fills RAM with a pattern first, so that the later checks of g_sc_data and g_sc_bss prove
    // that start-up code copied and cleared them. In zeroed RAM a missing clear would go
    // unnoticed.
    std::vector<uint8_t> junk(kRamSize, 0xA5);
    core.cpu.write_memory(kRamBase, junk.data(), junk.size());
    core.cpu.reset();
    EXPECT_EQ(core.cpu.reg(13), core.cpu.read_u32(0));
    // The stack grows down and SP is decremented before a push, so the initial value is one past
    // the last RAM byte.
    EXPECT_EQ(core.cpu.reg(13), kRamBase + kRamSize);
    EXPECT_EQ(core.cpu.pc(), core.cpu.address_of("sc_reset"));

    // The argument is an absolute simulated time, not a duration. The core stops at a block
    // boundary, so the clock may end slightly past the limit, hence the GE below.
    EXPECT_EQ(core.cpu.run({kMillisecond}), CpuStop::TimeReached);
    EXPECT_GE(core.scheduler.now(), kMillisecond);
    EXPECT_EQ(core.cpu.read_u32(core.cpu.address_of("g_sc_main_reached")), 0x600DF00Du);
    EXPECT_EQ(core.cpu.read_u32(core.cpu.address_of("g_sc_data")), 0x12345678u);
    EXPECT_EQ(core.cpu.read_u32(core.cpu.address_of("g_sc_bss")), 0u);
    uint32_t ticks = core.cpu.read_u32(core.cpu.address_of("g_sc_ticks"));
    // 1 ms is 4000 cycles at the fixture's 4 MHz, so this asks for a tick at least every 40 cycles
    // or so, start-up included.
    EXPECT_GT(ticks, 100u);
    // The run goes on where it stopped.
    EXPECT_EQ(core.cpu.run({2 * kMillisecond}), CpuStop::TimeReached);
    EXPECT_GT(core.cpu.read_u32(core.cpu.address_of("g_sc_ticks")), ticks + 100);
    EXPECT_TRUE(core.diagnostics.faults.empty());
}

TEST(Cpu, InformationFlashCarriesTheFactoryTrimsAndIsOtherwiseErased) {
    Core core;
    struct Case {
        uint32_t address;
        uint32_t value;
    };
    // The last two addresses lie outside the trims, one at the start of the area and one right
    // after the first group, and must read as erased flash, 0xFFFF.
    for (Case c : {Case{0x00100C00, 0x0700}, Case{0x00100C02, 0x06C0}, Case{0x00100C04, 0x0500},
                   Case{0x00100C06, 0x0300}, Case{0x00100C08, 0x0100}, Case{0x00100C20, 0x0200},
                   Case{0x00100C22, 0x0300}, Case{0x00100000, 0xFFFF}, Case{0x00100C0A, 0xFFFF}}) {
        // Reading through code run on the core, not through a host-side peek, shows that the
        // program itself sees these values.
        auto r = core.call("sc_read16", {c.address});
        EXPECT_EQ(r.stop, CpuStop::Returned);
        EXPECT_EQ(r.r0, c.value) << std::hex << c.address;
    }
}

TEST(Cpu, CallBySymbolPassesFourArgumentsAndReturnsR0) {
    Core core;
    struct Case {
        uint32_t a, b, c, d;
    };
    for (Case c : {Case{0, 0, 0, 0}, Case{1, 2, 3, 4}, Case{0xFFFFFFFF, 0x1234, 0xFF00FF00, 7}, Case{100, 0, 0, 300}}) {
        // The four arguments travel in r0 to r3, as the ARM calling convention has it.
        auto r = core.call("sc_mix", {c.a, c.b, c.c, c.d});
        ASSERT_EQ(r.stop, CpuStop::Returned);
        // Arithmetic wraps modulo 2^32, as on the core. In the third case a * 3 is 0xFFFFFFFD, b ^
        // c is 0xFF00ED34, and after subtracting 7 the result is 0xFF00ED2A.
        EXPECT_EQ(r.r0, c.a * 3 + (c.b ^ c.c) - c.d);
        EXPECT_GT(r.cycles, 0u);
    }
    for (uint32_t n : {0u, 1u, 17u, 1000u}) {
        // The seed must not be 0: xorshift maps 0 to 0, and a wrong number of rounds would then
        // still give the expected result.
        auto r = core.call("sc_spin", {n, 0x2545F491});
        ASSERT_EQ(r.stop, CpuStop::Returned);
        EXPECT_EQ(r.r0, xorshift(0x2545F491, n));
    }
}

TEST(Cpu, CallStopsAtTheBudgetAndRestoresTheCallersRegisters) {
    Core core;
    uint32_t sp = core.cpu.reg(13), pc = core.cpu.pc();
    // A million rounds cannot finish in 10,000 cycles, so the call has to be cut off inside the
    // loop, with the function's own SP and PC in place until they are restored.
    auto r = core.call("sc_spin", {1'000'000, 1}, 10'000);
    EXPECT_EQ(r.stop, CpuStop::BudgetExhausted);
    EXPECT_GE(r.cycles, 10'000u);
    EXPECT_LT(r.cycles, 10'100u);  // stops at the first block boundary past the budget
    EXPECT_EQ(core.cpu.reg(13), sp);
    EXPECT_EQ(core.cpu.pc(), pc);
    // Cycles grow with the work: a loop of 2n rounds costs twice the rounds of n, plus the same overhead.
    auto a = core.call("sc_spin", {100, 1});
    auto b = core.call("sc_spin", {200, 1});
    auto c = core.call("sc_spin", {300, 1});
    // With a fixed overhead c0 and k cycles a round the three calls cost c0 + 100k, c0 + 200k and
    // c0 + 300k, so both differences must be exactly 100k.
    EXPECT_EQ(b.cycles - a.cycles, c.cycles - b.cycles);
    // A lower bound on k: the three shifts and three xors of a round take a cycle each, and
    // counting and the taken branch come on top.
    EXPECT_GT(b.cycles - a.cycles, 100u * 8);
}

// Hand-assembled Thumb code in RAM: the cycle cost of each instruction class.
TEST(Cpu, CountsCortexM0PlusCyclesPerInstructionClass) {
    struct Case {
        const char* what;
        std::vector<uint16_t> code;
        uint64_t cycles;
    };
    // The branch cases end in a nop so that the branch target is still inside the code, before the
    // stop address; that nop adds one cycle to the expected count. A push or pop of N registers
    // costs 1 + N, so the pair with two registers costs 3 + 3.
    const std::vector<Case> cases = {
        {"movs", {0x2001}, 1},
        {"ldr", {0x6811}, 2},
        {"str", {0x6011}, 2},
        {"push+pop of two", {0xB430, 0xBC30}, 6},
        {"muls, nop", {0x4348, 0xBF00}, 2},
        {"b to next + nop", {0xE7FF, 0xBF00}, 3},
        {"bl to next + nop", {0xF000, 0xF800, 0xBF00}, 4},
        // movs r0,#1; cmp r0,#0; bne over two; (nop; nop); nop -> taken: 1+1+2+1
        {"bne taken", {0x2001, 0x2800, 0xD101, 0xBF00, 0xBF00, 0xBF00}, 5},
        // movs r0,#0 instead: not taken, every nop runs: 1+1+1+1+1+1
        {"bne not taken", {0x2000, 0x2800, 0xD101, 0xBF00, 0xBF00, 0xBF00}, 6},
        {"mrs r0, primask", {0xF3EF, 0x8010}, 3},
        {"msr primask, r0", {0x2000, 0xF380, 0x8810}, 1 + 3},
        {"dmb", {0xF3BF, 0x8F5F}, 3},
        {"dsb", {0xF3BF, 0x8F4F}, 3},
        {"isb", {0xF3BF, 0x8F6F}, 3},
    };
    for (const Case& c : cases) {
        Core core;
        const uint32_t at = kRamBase + 0x100;
        core.cpu.write_memory(at, c.code.data(), c.code.size() * 2);
        uint64_t before = core.clock.cycles();
        // r2 gives the ldr and str cases a RAM address to use, and SP gives push and pop some
        // room. Both are well away from the code at offset 0x100.
        RegValue regs[] = {{2, kRamBase + 0x800}, {13, kRamBase + 0xF00}};
        // The run ends on reaching the address just past the last halfword, before anything there
        // is executed. The budget of 1000 only catches code that misses that address.
        auto stop = core.cpu.run_from(at, regs, at + uint32_t(c.code.size() * 2), 1000);
        EXPECT_EQ(stop, CpuStop::StopAddress) << c.what;
        EXPECT_EQ(core.clock.cycles() - before, c.cycles) << c.what;
    }
}

TEST(Cpu, TimeFollowsCyclesAtTheCoreClock) {
    for (uint32_t hz : {4'000'000u, 22'120'000u, 32'768u}) {
        Core core(hz);
        auto r = core.call("sc_spin", {500, 1});
        ASSERT_EQ(r.stop, CpuStop::Returned);
        // Time must be derived from the total cycle count. At 22.12 MHz a period is about
        // 45,207.96 ps, so adding a rounded period for each cycle would drift away from this
        // value.
        EXPECT_EQ(core.scheduler.now(), periods(core.clock.cycles(), hz)) << hz;
    }
}

TEST(Cpu, RewrittenRamCodeIsRetranslated) {
    Core core;
    const uint32_t at = kRamBase + 0x200;
    uint16_t v1[] = {0x2001, 0x4770};  // movs r0,#1; bx lr
    uint16_t v2[] = {0x2002, 0x4770};  // movs r0,#2; bx lr
    core.cpu.write_memory(at, v1, sizeof v1);
    // Bit 0 marks the target as Thumb code. This first call also makes the core translate the
    // code, so the second call fails if write_memory leaves the old translation in use.
    EXPECT_EQ(core.cpu.call(at | 1, {}, 100).r0, 1u);
    core.cpu.write_memory(at, v2, sizeof v2);
    EXPECT_EQ(core.cpu.call(at | 1, {}, 100).r0, 2u);
}

TEST(Cpu, StackWatchFindsTheDeepestSpAndTheFirstStackWriteBelowTheSection) {
    // The section covers 0x800 to 0x900 in RAM, 256 bytes, and the code lies well below it, so a
    // push under the limit does not overwrite the code.
    constexpr uint32_t kLimit = kRamBase + 0x800, kTop = kRamBase + 0x900, kCode = kRamBase + 0x200;
    struct Case {
        const char* what;
        uint32_t sp;
        std::vector<uint16_t> code;
        uint32_t deepest;
        std::optional<unsigned> writer;  // index of the instruction that writes below the section
    };
    // 0xB40F pushes four registers, 16 bytes: from kLimit + 16 it ends exactly at the limit, which
    // still fits, and from kLimit + 8 it ends 8 bytes below. 0xB084 lowers SP by 16 without
    // writing, so SP alone can go under the limit while no writer is reported. In the last case
    // the frame of 16 and the push of 8 use up the 24 bytes exactly.
    const std::vector<Case> cases = {
        {"push down to the limit", kLimit + 16, {0xB40F, 0xBC0F}, kLimit, std::nullopt},
        {"push below the limit", kLimit + 8, {0xB40F, 0xBC0F}, kLimit - 8, 0},
        {"reserve below, never written", kLimit + 8, {0xB084, 0xB004}, kLimit - 8, std::nullopt},
        {"reserve below, then store", kLimit + 8, {0xB084, 0xBF00, 0x9000, 0xB004}, kLimit - 8, 2},
        {"push a frame, then a call's push", kLimit + 24, {0xB084, 0xB403, 0xBC03, 0xB004}, kLimit, std::nullopt},
    };
    for (const Case& c : cases) {
        Core core;
        core.cpu.set_stack_section(StackSection{kLimit, kTop});
        core.cpu.write_memory(kCode, c.code.data(), 2 * c.code.size());
        const uint32_t end = kCode + 2 * uint32_t(c.code.size());
        const RegValue sp{13, c.sp};
        ASSERT_EQ(core.cpu.run_from(kCode, {&sp, 1}, end, 1000), CpuStop::StopAddress) << c.what;
        const std::optional<StackUse> use = core.cpu.stack_use();
        ASSERT_TRUE(use.has_value()) << c.what;
        EXPECT_EQ(use->deepest, c.deepest) << c.what;
        // Use is counted from the top of the section and may exceed its size: with SP down to
        // kLimit - 8 it is 264 bytes of 256.
        EXPECT_EQ(use->used(), kTop - c.deepest) << c.what;
        EXPECT_EQ(use->fits(), c.deepest >= kLimit) << c.what;
        // Straight-line code is a single block, so the block that reached the deepest SP starts at
        // the first instruction.
        EXPECT_EQ(use->deepest_block, kCode) << c.what;
        // Fatal on a mismatch, since the lines below dereference use->below whenever a writer is
        // expected.
        ASSERT_EQ(use->below.has_value(), c.writer.has_value()) << c.what;
        if (c.writer) {
            // Both writing cases bring SP to kLimit - 8, and that lowest word is the first one
            // written.
            EXPECT_EQ(use->below->address, kLimit - 8) << c.what;
            // The instructions in these cases are all 16 bits wide, so index 2 means kCode + 4.
            EXPECT_EQ(use->below->pc, kCode + 2 * *c.writer) << c.what;
        }
        EXPECT_TRUE(core.diagnostics.faults.empty()) << c.what << ": the chip would not notice";
    }
    // An image without a stack section reports none.
    Core bare;
    EXPECT_FALSE(bare.cpu.stack_use().has_value());
}

TEST(Cpu, FaultsStopTheRunWithWhatAndWhere) {
    struct Case {
        const char* function;
        std::vector<uint32_t> args;
        std::string message;  // expected start of the first fault message
    };
    // Unmapped and unmodelled differ by page: 0x40001000 is in a page that no peripheral touches,
    // while 0x40000080 shares FakeStatus's page but lies beyond its 16 bytes, so the access
    // reaches the bus and the bus reports it. The messages stop at "(pc " because the address
    // after it depends on how the image was linked.
    const std::vector<Case> cases = {
        {"sc_write32", {0x100, 1}, "store to flash at 0x00000100 (pc "},
        {"sc_write8", {0x00100C00, 1}, "store to read-only memory at 0x00100c00 (pc "},
        {"sc_read32", {0x30000000}, "unmapped 32-bit read at 0x30000000 (pc "},
        {"sc_write16", {0x20001000, 1}, "unmapped 16-bit write of 0x1 at 0x20001000 (pc "},
        {"sc_read32", {0x40001000}, "unmapped 32-bit read at 0x40001000 (pc "},
        {"sc_read32", {0x40000080}, "unmodelled 32-bit read at 0x40000080 (no peripheral there) (pc "},
        {"sc_svc", {}, "unexpected exception: SVC (pc "},
        {"sc_undefined", {}, "undefined instruction (pc "},
        {"sc_wfi", {}, "WFI with no interrupt to wake the core (pc "},
        {"sc_bkpt", {}, "BKPT with no debugger attached (HardFault on a Cortex-M0+) (pc "},
        {"sc_read32", {0x20000002}, "unaligned 32-bit read at 0x20000002 (HardFault on a Cortex-M0+) (pc "},
        {"sc_write16", {0x20000101, 1}, "unaligned 16-bit write at 0x20000101 (HardFault on a Cortex-M0+) (pc "},
        {"sc_read16", {0x40000005}, "unaligned 16-bit read at 0x40000005 (HardFault on a Cortex-M0+) (pc "},
    };
    for (const Case& c : cases) {
        // A fault is final for its Core, as the last check of this loop shows, so each case needs
        // a new one.
        Core core;
        auto r = core.call(c.function, c.args);
        EXPECT_EQ(r.stop, CpuStop::Fault) << c.function;
        // Exactly one fault: the core must not go on and report follow-up errors.
        ASSERT_EQ(core.diagnostics.faults.size(), 1u) << c.function;
        std::string m = core.first_fault();
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(m.rfind(c.message, 0), 0u) << m;
        // The pc names the function the fault happened in.
        EXPECT_NE(m.find(c.function), std::string::npos) << m;
        // Nothing runs after a fault.
        EXPECT_EQ(core.cpu.run({core.scheduler.now() + kMillisecond}), CpuStop::Fault);
    }
}

namespace {

// A two-register model anywhere: the core learns its pages from the bus.
class Scratch : public Peripheral {
public:
    Scratch(SimContext ctx, uint32_t base, uint32_t size) : Peripheral(ctx, "SCRATCH", base, size, kRegs) {}

private:
    // The two reset values differ, so a read shows which of the registers answered.
    static constexpr RegisterDef kRegs[] = {{0x0, "LOW", 0xC0FFEE, 0xFFFFFFFF}, {0x4, "HIGH", 0xBEEF, 0xFFFFFFFF}};
};

}  // namespace

TEST(Cpu, PeripheralPagesAreMappedFromWhatTheBusHolds) {
    // FakeStatus and FakeSysTick: their pages, nothing else.
    Core core;
    // Pages are 4 KB and listed by their start, so the SysTick at 0xE000E010 appears as
    // 0xE000E000. The comparison also fixes the order, which is that of attachment and not of
    // address.
    EXPECT_EQ(core.bus.pages(), (std::vector<uint32_t>{0x40000000, 0xE000E000}));
    EXPECT_EQ(core.call("sc_read32", {0x40005000}).stop, CpuStop::Fault);
    EXPECT_EQ(core.first_fault().rfind("unmapped 32-bit read at 0x40005000 (pc ", 0), 0u) << core.first_fault();

    // A model attached after the core exists, spanning two pages: both are
    // reached, and the part of them it does not cover is the bus's to report.
    Core later;
    // The 8 bytes straddle a page border: LOW is the last word of page 0x40005000 and HIGH the
    // first word of page 0x40006000.
    Scratch scratch(later.ctx, 0x40005FFC, 8);
    later.bus.attach(scratch);
    EXPECT_EQ(later.bus.pages(), (std::vector<uint32_t>{0x40000000, 0xE000E000, 0x40005000, 0x40006000}));
    auto r = later.call("sc_read32", {0x40005FFC});
    EXPECT_EQ(r.stop, CpuStop::Returned);
    EXPECT_EQ(r.r0, 0xC0FFEEu);
    r = later.call("sc_read32", {0x40006000});
    EXPECT_EQ(r.stop, CpuStop::Returned);
    EXPECT_EQ(r.r0, 0xBEEFu);
    // This address is in a mapped page but outside the 8 bytes, so the message says "unmodelled",
    // where the untouched page above gave "unmapped".
    EXPECT_EQ(later.call("sc_read32", {0x40006FF0}).stop, CpuStop::Fault);
    EXPECT_EQ(later.first_fault().rfind("unmodelled 32-bit read at 0x40006ff0 (no peripheral there) (pc ", 0), 0u)
        << later.first_fault();
}

TEST(Cpu, StoreFaultNamesTheExactInstruction) {
    Core core;
    core.call("sc_write32", {0x100, 1});
    // sc_write32 is "str r1, [r0]; bx lr": the store is its first instruction.
    EXPECT_NE(core.first_fault().find(fmt::format("(pc {:#010x} sc_write32)", core.cpu.address_of("sc_write32"))),
              std::string::npos)
        << core.first_fault();
}

TEST(Cpu, BreakpointOutsideTheTrampolineHaltsForADebuggerWithoutFault) {
    Core core;
    // This setting alone makes the difference: without it, sc_bkpt ends as a fault in
    // FaultsStopTheRunWithWhatAndWhere.
    core.cpu.set_debugger_attached(true);
    auto r = core.call("sc_bkpt", {});
    EXPECT_EQ(r.stop, CpuStop::Breakpoint);
    EXPECT_EQ(core.cpu.breakpoint_pc(), core.cpu.address_of("sc_bkpt"));
    EXPECT_TRUE(core.diagnostics.faults.empty());
}

// Hand-assembled code in RAM that a Cortex-M0+ refuses: the instructions
// before the refused one run, and the fault names the refused one.
TEST(Cpu, RefusesWhatACortexM0PlusRefusesAtTheInstructionItself) {
    struct Case {
        const char* what;
        std::vector<uint16_t> code;
        uint32_t fault_offset;  // of the instruction the message names
        std::string message;    // start of the fault message
        uint64_t cycles;        // of the instructions that ran before it
    };
    // 0xE7FE branches to itself, so a core that wrongly executed the instruction under test would
    // spin until the budget ran out and return something other than Fault. In the last two cases
    // the branch itself does execute and its cycles count: movs 1 and bx 2, or movs 1, push 2 and
    // pop {pc} 4. What is refused there is the even target address.
    const std::vector<Case> cases = {
        {"udiv after a move",
         {0x2005, 0x2101, 0xFBB0, 0xF0F1, 0xE7FE},
         4,
         "instruction outside ARMv6-M: 32-bit Thumb-2 encoding (HardFault on a Cortex-M0+)",
         2},
        {"movw first",
         {0xF241, 0x2234, 0xE7FE},
         0,
         "instruction outside ARMv6-M: 32-bit Thumb-2 encoding (HardFault on a Cortex-M0+)",
         0},
        {"str.w",
         {0x2005, 0xF8C2, 0x0004, 0xE7FE},
         2,
         "instruction outside ARMv6-M: 32-bit Thumb-2 encoding (HardFault on a Cortex-M0+)",
         1},
        {"it eq", {0x2800, 0xBF08, 0x2001, 0xE7FE}, 2, "instruction outside ARMv6-M: IT block (ARMv7-M)", 1},
        {"cbz", {0xB100, 0xE7FE}, 0, "instruction outside ARMv6-M: CBZ/CBNZ (ARMv7-M)", 0},
        {"bx to an even address",
         {0x2080, 0x4700},
         2,
         "interworking branch to ARM state: target 0x00000080 has the Thumb bit clear (HardFault on a Cortex-M0+)",
         1 + 2},
        {"pop {pc} of an even address",
         {0x2080, 0xB401, 0xBD00},
         4,
         "interworking branch to ARM state: target 0x00000080 has the Thumb bit clear (HardFault on a Cortex-M0+)",
         1 + 2 + 4},
    };
    for (const Case& c : cases) {
        Core core;
        const uint32_t at = kRamBase + 0x100;
        core.cpu.write_memory(at, c.code.data(), c.code.size() * 2);
        const uint64_t before = core.clock.cycles();
        // r2 points into RAM so that the str.w case has a valid address and can fail only because
        // of its encoding.
        RegValue regs[] = {{0, 0}, {2, kRamBase + 0x800}, {13, kRamBase + 0xF00}};
        // kNoAddress means no stop address, which leaves the fault and the budget as the ways to
        // end the run.
        EXPECT_EQ(core.cpu.run_from(at, regs, kNoAddress, 1000), CpuStop::Fault) << c.what;
        ASSERT_EQ(core.diagnostics.faults.size(), 1u) << c.what;
        const std::string m = core.first_fault();
        EXPECT_EQ(m.rfind(c.message, 0), 0u) << c.what << ": " << m;
        EXPECT_NE(m.find(fmt::format("(pc {:#010x}", at + c.fault_offset)), std::string::npos) << c.what << ": " << m;
        // Only the instructions before the refused one may be charged, even though they were
        // translated along with it.
        EXPECT_EQ(core.clock.cycles() - before, c.cycles) << c.what;
    }
    // The moves before the division ran.
    Core core;
    const uint16_t code[] = {0x2005, 0x2101, 0xFBB0, 0xF0F1};
    core.cpu.write_memory(kRamBase + 0x100, code, sizeof code);
    core.cpu.run_from(kRamBase + 0x100, {}, kNoAddress, 1000);
    EXPECT_EQ(core.cpu.reg(0), 5u);
    EXPECT_EQ(core.cpu.reg(1), 1u);
}

TEST(Cpu, ResetVectorWithoutTheThumbBitLocksTheCoreUp) {
    Core core;
    // Word 4 of the vector table is the reset vector; clearing bit 0 keeps the address but asks
    // for ARM state, which a Cortex-M0+ lacks.
    const uint32_t entry = core.cpu.read_u32(4) & ~1u;
    core.cpu.write_u32(4, entry);
    // The fault is raised by reset itself, so the list is checked before any run. The reset in
    // Core's constructor used the good vector and added nothing to it.
    core.cpu.reset();
    ASSERT_EQ(core.diagnostics.faults.size(), 1u);
    EXPECT_EQ(core.first_fault().rfind(fmt::format("lockup: reset vector {:#010x} has the Thumb bit clear", entry), 0),
              0u)
        << core.first_fault();
    EXPECT_EQ(core.cpu.run({core.scheduler.now() + kMillisecond}), CpuStop::Fault);
    EXPECT_EQ(core.clock.cycles(), 0u);  // nothing ran
}

TEST(Cpu, FlashStoreHandlerReceivesStoresAndTheProgramContinues) {
    Core core;
    struct Store {
        uint32_t address;
        unsigned width;
        uint32_t value;
    };
    std::vector<Store> seen;
    // With a handler set, a store to flash is handed over here and does not end as the "store to
    // flash" fault.
    core.cpu.set_flash_store_handler([&](uint32_t a, unsigned w, uint32_t v) {
        seen.push_back({a, w, v});
        // Programming can only clear bits.
        for (unsigned i = 0; i < w; ++i) core.cpu.flash()[a + i] &= uint8_t(v >> (8 * i));
        // The handler changes the flash array directly, so the core has to be told which bytes are
        // new.
        core.cpu.flash_changed(a, w);
    });
    auto r1 = core.call("sc_write8", {0x7000, 0x5A});
    auto r2 = core.call("sc_write16", {0x7002, 0x1234});
    auto r3 = core.call("sc_write32", {0x7004, 0xA5A5F00F});
    for (auto r : {r1, r2, r3}) EXPECT_EQ(r.stop, CpuStop::Returned);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].address, 0x7000u);
    EXPECT_EQ(seen[0].width, 1u);
    EXPECT_EQ(seen[0].value, 0x5Au);
    EXPECT_EQ(seen[1].address, 0x7002u);
    EXPECT_EQ(seen[1].width, 2u);
    EXPECT_EQ(seen[1].value, 0x1234u);
    EXPECT_EQ(seen[2].address, 0x7004u);
    EXPECT_EQ(seen[2].width, 4u);
    EXPECT_EQ(seen[2].value, 0xA5A5F00Fu);
    // From the low byte up: 0x5A from the byte store, 0xFF at 0x7001, which nobody wrote, then
    // 0x34 and 0x12 from the halfword store.
    EXPECT_EQ(core.call("sc_read32", {0x7000}).r0, 0x1234FF5Au);
    EXPECT_EQ(core.call("sc_read32", {0x7004}).r0, 0xA5A5F00Fu);
    EXPECT_TRUE(core.diagnostics.faults.empty());
    // The store costs what executing it costs: same cycles as a RAM store.
    auto flash_store = core.call("sc_write32", {0x7008, 0});
    auto ram_store = core.call("sc_write32", {kRamBase + 0x800, 0});
    EXPECT_EQ(flash_store.cycles, ram_store.cycles);
}

TEST(Cpu, RecordsEveryPeripheralAccess) {
    Core core;
    core.bus.set_recording(true);
    // Writes the upper half of DATA only. The word read next shows the halfword in place as
    // 0xBEEF0000, while the record of this write holds the plain 0xBEEF with its width.
    core.call("sc_write16", {FakeStatus::kBase + FakeStatus::DATA + 2, 0xBEEF});
    auto r = core.call("sc_read32", {FakeStatus::kBase + FakeStatus::DATA});
    core.call("sc_write8", {FakeStatus::kBase + FakeStatus::DATA, 0x12});
    // ready_at is still kNever, so READY is clear and the byte reads 0x03.
    core.call("sc_read8", {FakeStatus::kBase + FakeStatus::STATUS});
    core.call("sc_write32", {kRamBase + 0x800, 7});  // RAM: not a peripheral access
    core.call("sc_read32", {FakeSysTick::kBase + FakeSysTick::LOAD});
    EXPECT_EQ(r.r0, 0xBEEF0000u);
    struct Expect {
        uint32_t address;
        uint8_t width;
        uint32_t value;
        bool write;
    };
    const std::vector<Expect> expected = {{0x40000006, 2, 0xBEEF, true},
                                          {0x40000004, 4, 0xBEEF0000, false},
                                          {0x40000004, 1, 0x12, true},
                                          {0x40000000, 1, 0x03, false}};
    auto got = core.bus.accesses_in(FakeStatus::kBase, FakeStatus::kBase + 0x10);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].address, expected[i].address) << i;
        EXPECT_EQ(got[i].width, expected[i].width) << i;
        EXPECT_EQ(got[i].value, expected[i].value) << i;
        EXPECT_EQ(got[i].write, expected[i].write) << i;
        // The time stamp has to agree with the cycle stamp: at 4 MHz each cycle is 250 ns.
        EXPECT_EQ(got[i].time, periods(got[i].cycle, 4'000'000)) << i;
        if (i) {
            // Strictly increasing, as each access happens in a call of its own and calls take
            // cycles.
            EXPECT_GT(got[i].cycle, got[i - 1].cycle) << i;
        }
    }
    // The five peripheral accesses are there and the RAM store is not.
    EXPECT_EQ(core.bus.accesses().size(), expected.size() + 1);  // and the SysTick read
    EXPECT_EQ(core.bus.accesses().back().address, 0xE000E014u);
    EXPECT_EQ(core.bus.accesses().back().value, 0xFFFFFEu);
}

// --- Poll skipping: the same loop with skipping off and on ---------------

namespace {

struct Outcome {
    CpuStop stop;
    uint32_t r0;
    uint64_t cycles;
    SimTime end;
    uint64_t skipped;
    // Leaves out skipped on purpose: it is expected to differ between the two runs and is checked
    // separately.
    bool operator==(const Outcome& o) const {
        return stop == o.stop && r0 == o.r0 && cycles == o.cycles && end == o.end;
    }
};

// Lets gtest print an Outcome when a comparison fails, including the skipped count that the
// comparison ignores.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << to_string(o.stop) << " r0=" << o.r0 << " cycles=" << o.cycles << " end=" << o.end
              << " skipped=" << o.skipped;
}

// Makes one complete run on a new Core, so that the runs with skipping on and off start from the
// same state. The setup comes before the call, because it places events and variables that the
// called function depends on. The cycles and the end time are totals of the clock since
// construction.
template <typename Setup>
Outcome run_call(bool skipping, uint32_t hz, const std::string& fn, std::vector<uint32_t> args, uint64_t budget,
                 Setup setup) {
    Core core(hz);
    core.cpu.set_poll_skipping(skipping);
    setup(core);
    auto r = core.call(fn, args, budget);
    EXPECT_TRUE(core.diagnostics.faults.empty()) << core.first_fault();
    return {r.stop, r.r0, core.clock.cycles(), core.scheduler.now(), core.cpu.skipped_cycles()};
}

}  // namespace

TEST(PollSkip, StableRegisterWaitEndsExactlyAsWhenExecuted) {
    for (SimTime ready : {SimTime(0), kMicrosecond, 123'457 * kNanosecond, 2'500 * kMicrosecond}) {
        for (uint32_t hz : {4'000'000u, 22'120'000u}) {
            auto setup = [&](Core& c) {
                c.status.ready_at = ready;
                // An unrelated event on the way must run at its own time.
                c.scheduler.at(ready / 2 + 1, [&c] { c.status.bus_write(FakeStatus::DATA, 4, 0x55); });
            };
            auto args = std::vector<uint32_t>{FakeStatus::kBase + FakeStatus::STATUS, FakeStatus::kReady};
            Outcome off = run_call(false, hz, "sc_wait_set", args, UINT64_MAX, setup);
            Outcome on = run_call(true, hz, "sc_wait_set", args, UINT64_MAX, setup);
            EXPECT_EQ(off, on) << "ready at " << ready << " ps, " << hz << " Hz";
            EXPECT_EQ(off.r0 & FakeStatus::kReady, FakeStatus::kReady);
            // The loop can leave only after a poll that saw READY, so it cannot end before that
            // time.
            EXPECT_GE(off.end, ready);
            EXPECT_EQ(off.skipped, 0u);
            // Short waits are exempt: 1 us is just 4 cycles at 4 MHz and leaves nothing worth
            // skipping.
            if (ready >= kMicrosecond * 100) {
                EXPECT_GT(on.skipped, on.cycles / 2) << on;
            }
        }
    }
}

TEST(PollSkip, SysTickDelayEndsExactlyAsWhenExecuted) {
    for (uint32_t hz : {4'000'000u, 22'120'000u}) {
        for (uint32_t ms : {0u, 1u, 3u}) {
            // The delay function works out its counts from this variable, so it must match the
            // clock the Core was built with.
            auto setup = [&](Core& c) { c.cpu.write_u32(c.cpu.address_of("g_sc_core_clock"), hz); };
            Outcome off = run_call(false, hz, "sc_delay_ms", {ms}, UINT64_MAX, setup);
            Outcome on = run_call(true, hz, "sc_delay_ms", {ms}, UINT64_MAX, setup);
            EXPECT_EQ(off, on) << hz << " Hz, " << ms << " ms";
            uint64_t counts = uint64_t(ms) * (hz / 1000);
            EXPECT_GE(off.cycles, counts);
            // Allows 100 cycles for the call and 60 more per millisecond. For 1 ms at 22.12 MHz
            // the result must lie from 22,120 up to, but not including, 22,280 cycles.
            EXPECT_LT(off.cycles, counts + 100 + 60 * ms) << off;
            if (ms) {
                EXPECT_GT(on.skipped, on.cycles * 9 / 10) << on;
            }
        }
    }
}

TEST(PollSkip, BudgetStopInsideASkippedWaitMatchesExecution) {
    // A 1 ms delay takes at least 22,120 cycles here, so each budget runs out before the return:
    // at the very start, well inside the wait, or at 22,000 shortly before its end. The skip must
    // stop on the same block boundary that execution would reach.
    for (uint64_t budget : {1u, 5'000u, 10'007u, 22'000u}) {
        auto setup = [&](Core& c) { c.cpu.write_u32(c.cpu.address_of("g_sc_core_clock"), 22'120'000); };
        Outcome off = run_call(false, 22'120'000, "sc_delay_ms", {1}, budget, setup);
        Outcome on = run_call(true, 22'120'000, "sc_delay_ms", {1}, budget, setup);
        EXPECT_EQ(off.stop, CpuStop::BudgetExhausted);
        EXPECT_EQ(off, on) << "budget " << budget;
    }
}

TEST(PollSkip, RunningInShortSlicesChangesNothing) {
    // Lockstep slicing: the same delay run in one piece and in 7 us slices.
    auto run = [](bool skipping, SimTime slice) {
        Core core(22'120'000);
        core.cpu.set_poll_skipping(skipping);
        core.cpu.write_u32(core.cpu.address_of("g_sc_core_clock"), 22'120'000);
        // Sets up the call by hand, because cpu.call() would run to the end in one go: r0 is the
        // argument, 2 ms, lr the return address that makes run() report Returned, and pc the
        // function.
        core.cpu.set_reg(0, 2);
        core.cpu.set_reg(14, kTrampoline | 1);
        core.cpu.set_reg(15, core.cpu.address_of("sc_delay_ms"));
        int slices = 0;
        CpuStop s;
        while ((s = core.cpu.run({core.scheduler.now() + slice})) == CpuStop::TimeReached) ++slices;
        EXPECT_EQ(s, CpuStop::Returned);
        return std::pair{core.clock.cycles(), slices};
    };
    // A slice of one second is far longer than the 2 ms delay, so this reference run is never
    // interrupted.
    auto [whole_cycles, whole_slices] = run(false, kSecond);
    EXPECT_EQ(whole_slices, 0);
    for (bool skipping : {false, true}) {
        // The start of each slice is the present time and not a fixed grid, so any cycle lost or
        // counted twice at a border would add up over the slices and show in the total.
        auto [cycles, slices] = run(skipping, 7 * kMicrosecond);
        EXPECT_EQ(cycles, whole_cycles) << skipping;
        // Integer arithmetic: 2000 / 7 - 1 = 284 interruptions at least, which shows that the run
        // really was cut up.
        EXPECT_GE(slices, 2 * 1000 / 7 - 1) << skipping;
    }
}

TEST(PollSkip, RegisterWithoutPromiseIsPolledEveryTime) {
    Core core(4'000'000);
    // poll_hint() now returns its default, without a promise for VAL, though the register counts
    // as before.
    core.systick.hint = false;
    core.cpu.write_u32(core.cpu.address_of("g_sc_core_clock"), 4'000'000);
    core.bus.set_recording(true);
    auto r = core.call("sc_delay_ms", {1});
    EXPECT_EQ(r.stop, CpuStop::Returned);
    EXPECT_EQ(core.cpu.skipped_cycles(), 0u);
    auto reads = core.bus.accesses_in(FakeSysTick::kBase + FakeSysTick::VAL, FakeSysTick::kBase + FakeSysTick::VAL + 4);
    // 1 ms is 4000 cycles, so more than 500 reads means a poll at least every 8 cycles, with none
    // left out.
    EXPECT_GT(reads.size(), 4000u / 8);
}

TEST(PollSkip, ParkedCoreSpinsAheadAndSaysWhere) {
    Core core;
    // Jumps in without a return address, as the function never returns.
    core.cpu.set_reg(15, core.cpu.address_of("sc_park"));
    EXPECT_EQ(core.cpu.run({10 * kMillisecond}), CpuStop::TimeReached);
    ASSERT_TRUE(core.cpu.parked_at());
    EXPECT_EQ(*core.cpu.parked_at(), core.cpu.address_of("sc_park"));
    // 10 ms at 4 MHz are 40,000 cycles, so nearly the whole run must be skipped.
    EXPECT_GT(core.cpu.skipped_cycles(), 39'000u);
    EXPECT_EQ(core.clock.cycles() % 2, 0u);  // whole iterations of a 2-cycle branch
}

TEST(PollSkip, CounterLoopWithAShiftedCompareIsScannedExactly) {
    // str r2,[r1,#8] (VAL = 0); b loop; loop: ldr r3,[r1,#8]; lsrs r3,r3,#4; cmp r3,r0; bhi loop; bx lr
    const uint16_t code[] = {0x608A, 0xE7FF, 0x688B, 0x091B, 0x4283, 0xD8FB, 0x4770};
    auto run = [&](bool skipping, uint32_t threshold) {
        Core core;
        core.cpu.set_poll_skipping(skipping);
        const uint32_t at = kRamBase + 0x300;
        core.cpu.write_memory(at, code, sizeof code);
        // r0 is the threshold, r1 the SysTick base, and r2 the 0 whose store to VAL restarts the
        // counter.
        std::vector<uint32_t> args{threshold, FakeSysTick::kBase, 0};
        auto r = core.cpu.call(at | 1, args, UINT64_MAX);
        EXPECT_EQ(r.stop, CpuStop::Returned);
        return std::pair{r.cycles, core.cpu.skipped_cycles()};
    };
    for (uint32_t counts : {1u, 16u, 17u, 3000u, 40'000u}) {
        // The loop stays while VAL >> 4 is above the threshold, so its exit can change only every
        // 16 counts and the core has to find the exact iteration. For 1 count the threshold is
        // 0xFFFFF and the first read ends the loop; 16 and 17 both give 0xFFFFE, left once VAL is
        // 0xFFFFEF or less.
        uint32_t threshold = (0xFFFFFE - counts) >> 4;
        auto [off_cycles, off_skipped] = run(false, threshold);
        auto [on_cycles, on_skipped] = run(true, threshold);
        EXPECT_EQ(off_cycles, on_cycles) << counts;
        EXPECT_EQ(off_skipped, 0u);
        EXPECT_GE(off_cycles, counts) << counts;
        if (counts >= 3000) {
            EXPECT_GT(on_skipped, on_cycles / 2) << counts;
        }
    }
}

TEST(PollSkip, CounterBoundedWaitOverTwoBlocksEndsExactlyAsWhenExecuted) {
    // A down-counter block guards a poll block that waits for STATUS.READY
    // (ldr r1,[r3]; lsls r1,r1,#27; bpl head), or for the SysTick to count
    // down to 0 (ldr r1,[r3,#8]; lsls r1,r1,#8; bne head); both exits
    // return r1 + r2, so the registers left behind count too.
    struct Shape {
        const char* name;
        std::vector<uint16_t> code;
        uint32_t r3;
    };
    // Shifting left by 27 moves READY, bit 4, into bit 31, so bpl loops while it is clear.
    // Shifting by 8 drops the bits above the 24-bit counter, so bne loops until VAL is 0. The uxth
    // and uxtb shapes narrow the counter after each subtraction: 70,000 becomes 4,463 or 111 on
    // the first pass.
    const Shape shapes[] = {
        // subs r2,#1; cmp r2,#0; beq out; poll; out: adds r0,r1,r2; bx lr
        {"cmp, beq out", {0x3A01, 0x2A00, 0xD002, 0x6819, 0x06C9, 0xD5F9, 0x1888, 0x4770}, FakeStatus::kBase},
        // subs r2,#1; uxth r2,r2; cmp r2,#0; bne poll; out: adds; bx lr; poll: ...; bpl head; b out
        {"uxth, bne poll",
         {0x3A01, 0xB292, 0x2A00, 0xD101, 0x1888, 0x4770, 0x6819, 0x06C9, 0xD5F6, 0xE7F9},
         FakeStatus::kBase},
        // subs r2,#1; uxtb r2,r2; cmp r2,#5; beq out; poll; out
        {"uxtb, cmp #5", {0x3A01, 0xB2D2, 0x2A05, 0xD002, 0x6819, 0x06C9, 0xD5F8, 0x1888, 0x4770}, FakeStatus::kBase},
        // subs r2,#1; beq out; poll; out
        {"flags of subs", {0x3A01, 0xD002, 0x6819, 0x06C9, 0xD5FA, 0x1888, 0x4770}, FakeStatus::kBase},
        // subs r2,#1; beq out; SysTick poll; out
        {"SysTick poll", {0x3A01, 0xD002, 0x6899, 0x0209, 0xD1FA, 0x1888, 0x4770}, FakeSysTick::kBase},
    };
    struct Case {
        uint32_t counter;
        SimTime ready;
        uint64_t budget;
    };
    const Case cases[] = {
        {1, 0, UINT64_MAX},                          // one pass through the head only
        {3000, 0, UINT64_MAX},                       // ready at once
        {3000, 500 * kMicrosecond, UINT64_MAX},      // counter runs out first at 4 MHz
        {70'000, 2'345 * kMicrosecond, UINT64_MAX},  // ready first, or the counter wraps its width
        {70'000, kNever, UINT64_MAX},
        {200'000, kNever, 300'007},  // budget ends inside the wait
        {6, kNever, UINT64_MAX},     // counter reaches cmp's value (or wraps) at once
    };
    for (const Shape& shape : shapes) {
        for (const Case& k : cases) {
            for (uint32_t hz : {4'000'000u, 22'120'000u}) {
                auto run = [&](bool skipping) {
                    Core core(hz);
                    core.cpu.set_poll_skipping(skipping);
                    core.status.ready_at = k.ready;
                    // An unrelated event on the way must run at its own time.
                    core.scheduler.at(137 * kMicrosecond, [&core] { core.status.bus_write(FakeStatus::DATA, 4, 9); });
                    const uint32_t at = kRamBase + 0x300;
                    core.cpu.write_memory(at, shape.code.data(), 2 * shape.code.size());
                    // r2 starts as the counter and r3 as the base of the polled peripheral; r0 and
                    // r1 start at 0, since an exit before the first poll returns r1 as it was.
                    std::vector<uint32_t> args{0, 0, k.counter, shape.r3};
                    auto r = core.cpu.call(at | 1, args, k.budget);
                    EXPECT_TRUE(core.diagnostics.faults.empty()) << core.first_fault();
                    // r0 holds the last polled value plus the remaining counter, so a skip that
                    // ended one iteration off would show there as well as in the cycles.
                    return Outcome{r.stop, r.r0, core.clock.cycles(), core.scheduler.now(), core.cpu.skipped_cycles()};
                };
                Outcome off = run(false);
                Outcome on = run(true);
                std::string what =
                    fmt::format("{}, counter {}, ready {} ps, {} Hz", shape.name, k.counter, k.ready, hz);
                EXPECT_EQ(off, on) << what << ": " << on;
                EXPECT_EQ(off.skipped, 0u) << what;
                // Only the case with a finite budget may end by running out; anything else must
                // leave through one of the two exits.
                EXPECT_TRUE(off.stop == CpuStop::Returned ||
                            (k.budget != UINT64_MAX && off.stop == CpuStop::BudgetExhausted))
                    << what << ": " << off;
                // Equality alone would also hold if nothing were ever skipped, so long waits must
                // show that most of their cycles were.
                if (off.cycles > 20'000) {
                    EXPECT_GT(on.skipped, on.cycles / 2) << what << ": " << on;
                }
            }
        }
    }
}

TEST(PollSkip, CounterBoundedWaitThroughACallEndsExactlyAsWhenExecuted) {
    // push {r4-r6,lr}; movs r5,r2
    // head: subs r5,#1; uxth r5,r5; cmp r5,#0; bne body
    // out:  adds r0,r5,r6; pop {r4-r6,pc}
    // body: movs r0,r3; bl status; X; Y; Z; cmp r0,#0; beq head; b out
    // status: push {r4,lr}; ldr r0,[r0]; lsls r0,r0,#27; lsrs r0,r0,#31; pop {r4,pc}
    // X, Y, Z decide whether an iteration leaves everything but the counter alike.
    struct Shape {
        const char* name;
        uint16_t x, y, z;
        bool alike;
    };
    // A no-op with the same 16-bit size as the instructions it stands in for, so the branch
    // offsets hold for all three shapes.
    constexpr uint16_t kNop = 0x46C0;
    // While waiting, the first shape copies the same 0 into r6 each time, so its iterations differ
    // in the counter alone. The second changes r6 on each poll. The third compares the counter
    // inside the body and leaves at 7, so a skip that looked only at the test in the head would
    // run past that exit.
    const Shape shapes[] = {
        {"keeps the status in r6", 0x0006, kNop, kNop, true},           // movs r6,r0
        {"counts polls in r6", 0x3601, kNop, kNop, false},              // adds r6,#1
        {"leaves when the counter is 7", 0x2D07, 0xD0F8, kNop, false},  // cmp r5,#7; beq out
    };
    struct Case {
        uint32_t counter;
        SimTime ready;
        uint64_t budget;
    };
    // 70,000 is cut to 4,463 by the first uxth. In the last case 60,000 rounds would have to take
    // under 7 cycles each to fit the budget, and the call alone costs more, so it ends inside the
    // wait.
    const Case cases[] = {
        {1, 0, UINT64_MAX},
        {3000, 0, UINT64_MAX},
        {3000, 700 * kMicrosecond, UINT64_MAX},
        {30'000, 2'345 * kMicrosecond, UINT64_MAX},
        {70'000, kNever, UINT64_MAX},  // the counter wraps its 16 bits
        {60'000, kNever, 400'009},
    };
    for (const Shape& shape : shapes) {
        // The call in the body pushes r4 and lr on each poll, so skipping the first shape means
        // accepting stores that put the same values in the same place.
        const uint16_t code[] = {0xB570, 0x0015, 0x3D01, 0xB2AD,  0x2D00,  0xD101,  0x19A8, 0xBD70,
                                 0x0018, 0xF000, 0xF806, shape.x, shape.y, shape.z, 0x2800, 0xD0F1,
                                 0xE7F4, 0xB510, 0x6800, 0x06C0,  0x0FC0,  0xBD10};
        for (const Case& k : cases) {
            for (uint32_t hz : {4'000'000u, 22'120'000u}) {
                auto run = [&](bool skipping) {
                    Core core(hz);
                    core.cpu.set_poll_skipping(skipping);
                    core.status.ready_at = k.ready;
                    core.scheduler.at(137 * kMicrosecond, [&core] { core.status.bus_write(FakeStatus::DATA, 4, 9); });
                    const uint32_t at = kRamBase + 0x300;
                    core.cpu.write_memory(at, code, sizeof code);
                    std::vector<uint32_t> args{0, 0, k.counter, FakeStatus::kBase};
                    auto r = core.cpu.call(at | 1, args, k.budget);
                    EXPECT_TRUE(core.diagnostics.faults.empty()) << core.first_fault();
                    return Outcome{r.stop, r.r0, core.clock.cycles(), core.scheduler.now(), core.cpu.skipped_cycles()};
                };
                Outcome off = run(false);
                Outcome on = run(true);
                std::string what =
                    fmt::format("{}, counter {}, ready {} ps, {} Hz", shape.name, k.counter, k.ready, hz);
                EXPECT_EQ(off, on) << what << ": " << on;
                EXPECT_EQ(off.skipped, 0u) << what;
                EXPECT_TRUE(off.stop == CpuStop::Returned ||
                            (k.budget != UINT64_MAX && off.stop == CpuStop::BudgetExhausted))
                    << what << ": " << off;
                // Where iterations are not alike, nothing at all may be skipped, however long the
                // wait.
                if (!shape.alike) {
                    EXPECT_EQ(on.skipped, 0u) << what;
                } else if (off.cycles > 20'000) {
                    EXPECT_GT(on.skipped, on.cycles / 2) << what << ": " << on;
                }
            }
        }
    }
}
