// The Keil-form algorithm (flashalgo_keil.FLM) as shipped, run by the
// emulated Keil host on a core with the clock and flash-controller models.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <sstream>

#include <fmt/core.h>

#include "flash_rig.hpp"
#include "run_command.hpp"

namespace hc32sim::flashtest {
namespace {

// The file is loaded on the first call and then shared by all tests in the process. It is handed
// out const; a test that needs a changed algorithm takes a copy.
const KeilAlgorithm& algorithm() {
    static const KeilAlgorithm a = KeilAlgorithm::load(HC32_FW_DIR "/flashalgo_keil.FLM");
    return a;
}

struct KeilAlgorithmEntries : ::testing::Test {
    // Must stay declared before host: members are initialised in declaration order, and host is
    // built from rig.target().
    FlashRig rig;
    KeilHost host{rig.target(), algorithm(), KeilLayout::CodeAtTop};

    // Every call must come back to the host's breakpoint with 0 and without
    // a fault in any model.
    FlashCall expect_ok(const FlashCall& c) {
        // These are EXPECT checks because the function returns a value, which gtest's fatal ASSERT
        // macros do not allow. The call is handed back so that a test can look at further results
        // such as the stack use.
        EXPECT_TRUE(c.completed) << c.problem;
        EXPECT_EQ(c.result, 0u);
        EXPECT_TRUE(rig.diagnostics.faults.empty()) << rig.diagnostics.first_fault();
        return c;
    }
};

// Keil widths: 16-bit RCH_CR, 8-bit TPGS/TPROG, 16-bit TPRCV/TSRCV/TMRCV.
constexpr PreparationWidths kKeilWidths{2, 1, 2};

struct ClockCase {
    const char* name;
    ClockSource source;
    // Init must leave this one running, whereas the old system clock has to be switched off unless
    // it is RCH.
    ClockSource also_on;  // an oscillator that is on but not the system clock
};
constexpr ClockCase kClockCases[] = {
    {"RCH", ClockSource::Rch, ClockSource::Rcl},
    {"XTH", ClockSource::Xth, ClockSource::Xtl},
    {"RCL", ClockSource::Rcl, ClockSource::Xth},
    {"XTL", ClockSource::Xtl, ClockSource::Rcl},
};
constexpr ClockSource kAllSources[] = {ClockSource::Rch, ClockSource::Xth, ClockSource::Rcl, ClockSource::Xtl};

TEST_F(KeilAlgorithmEntries, InitPreparesTheClockFromEveryOldSource) {
    for (const auto& c : kClockCases) {
        SCOPED_TRACE(c.name);
        // A new rig and host hide the fixture's members of the same names, so no case inherits the
        // clock that the previous one left behind.
        FlashRig rig;
        KeilHost host(rig.target(), algorithm(), KeilLayout::CodeAtTop);
        // The value is made of band 3 in the bits from 9 up (0x600) and trim 0x1A5 in bits 0 to 8.
        rig.start_on(c.source, /*hclk_prs=*/2, /*pclk_prs=*/1, /*rch_cr: band 3, trim 0x1A5*/ 0x7A5);
        // The enumerator's value serves as the number of the oscillator's enable bit. The other
        // SYSCTRL0 bits are written back as read, so the clock chosen by start_on stays selected.
        rig.keyed_clock_write(kSysctrl0, rig.bus.read(kSysctrl0, 4) | (1u << static_cast<int>(c.also_on)));
        rig.scheduler.advance_to(rig.scheduler.now() + kSecond);
        // All eight timing registers get the value 1 first, so that the timing check at the end of
        // the loop does not rest on what they held after reset.
        for (uint32_t t : {kTnvs, kTpgs, kTprog, kTserase, kTmerase, kTprcv, kTsrcv, kTmrcv})
            rig.keyed_flash_write(t, 1);
        // Read before recording starts, which keeps the test's own access out of the trace. The
        // expected sequence needs this old value because it depends on the clock settings that
        // Init finds.
        const uint32_t sysctrl0 = rig.bus.read(kSysctrl0, 4);
        rig.start_recording();

        const FlashCall call = host.init(0, 0, 1);
        EXPECT_TRUE(call.completed) << call.problem;
        EXPECT_EQ(call.result, 0u);
        EXPECT_TRUE(rig.diagnostics.faults.empty()) << rig.diagnostics.first_fault();
        // The expected RCH_CR value is the starting one with bit 11 added, 0x7A5 | 0x800 = 0xFA5;
        // its low nine bits still hold the trim 0x1A5.
        EXPECT_TRUE(matches(rig.trace(), clock_preparation(sysctrl0, 0x7A5 | 0x800, kKeilWidths)));

        EXPECT_EQ(rig.clock_control.source(), ClockSource::Rch);
        for (ClockSource s : kAllSources) {
            // In the XTL case, for example, RCH and RCL must be on afterwards, XTL and XTH off.
            const bool on = s == ClockSource::Rch || s == c.also_on;
            EXPECT_EQ(rig.clock_control.enabled(s), on) << "oscillator " << int(s);
        }
        // Both dividers started out nonzero, 2 and 1, so a zero here must come from Init.
        EXPECT_EQ(rig.clock_control.field("SYSCTRL0", "HCLK_PRS"), 0u);
        EXPECT_EQ(rig.clock_control.field("SYSCTRL0", "PCLK_PRS"), 0u);
        EXPECT_EQ(rig.clock_control.field("RCH_CR", "TRIM"), 0x1A5u);
        // 0x1A5 is the starting value without its band bits: the trim must survive while the band
        // changes.
        EXPECT_EQ(rig.clock.hclk_hz(), ClockControlModel::rch_hz(0x1A5));
        const flash::TimingCounts k = flash::kTimingAt4MHz;
        const std::pair<const char*, uint32_t> timing[] = {
            {"TNVS", k.tnvs},       {"TPGS", k.tpgs},   {"TPROG", k.tprog}, {"TSERASE", k.tserase},
            {"TMERASE", k.tmerase}, {"TPRCV", k.tprcv}, {"TSRCV", k.tsrcv}, {"TMRCV", k.tmrcv}};
        // Each of these registers has a single field named like the register, hence the name
        // passed twice.
        for (auto [name, value] : timing) EXPECT_EQ(rig.flash.field(name, name), value) << name;
    }
}

TEST_F(KeilAlgorithmEntries, InitIgnoresItsArgumentsAndRepeatsTheTailOnRch) {
    rig.start_on(ClockSource::Rcl);
    rig.start_recording();
    expect_ok(host.init(0, 0, 1));
    // The first call has moved the system clock from RCL to RCH. This value is therefore the
    // starting point of the second call, whose expected trace is built from it.
    const uint32_t sysctrl0 = rig.bus.read(kSysctrl0, 4);
    rig.start_recording();
    // An address, clock and function code quite unlike those of the first call; the register
    // accesses must not depend on them.
    expect_ok(host.init(0x12345678, 8'000'000, 3));
    // The trace is copied before RCH_CR is read for the comparison.
    const Trace second = rig.trace();
    EXPECT_TRUE(matches(second, clock_preparation(sysctrl0, rig.bus.read(kRchCr, 4), kKeilWidths)));
    rig.start_recording();
    expect_ok(host.init(0, 0, 2));
    // An exact comparison between two recorded runs: Init must leave the registers so that another
    // call repeats the same accesses.
    EXPECT_EQ(rig.trace(), second);
}

TEST_F(KeilAlgorithmEntries, UnInitTouchesNoRegister) {
    expect_ok(host.init(0, 0, 2));
    rig.start_recording();
    // The three function codes of the Keil interface: 1 is erase, 2 is program, 3 is verify.
    for (uint32_t fnc : {1u, 2u, 3u}) expect_ok(host.uninit(fnc));
    EXPECT_TRUE(rig.trace().empty());
}

// Builds the accesses expected from one ProgramPage call: open SLOCK, select the operation in CR,
// store and poll per byte, close SLOCK. With no bytes the frame remains, so an empty call still
// opens and closes the lock. cr_before must be the CR value just before the call.
Trace keil_program(uint32_t address, const std::vector<uint8_t>& bytes, uint32_t cr_before) {
    Trace t = keyed_write(flash_key(), kSlock, 0xFFFF);
    // Only the two lowest bits, which select the operation, are replaced, here by 1 for
    // programming; the rest of CR must be written back as it was.
    append(t, keyed_rmw(flash_key(), kCr, (cr_before & ~3u) | 1));
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The last argument is the access width: one byte, which is why an odd start address
        // works.
        t.push_back(st(address + static_cast<uint32_t>(i), bytes[i], 1));
        t.push_back(poll(kCr));
    }
    append(t, keyed_write(flash_key(), kSlock, 0));
    return t;
}

TEST_F(KeilAlgorithmEntries, ProgramPageStoresByteByByteWithABusyWaitAfterEach) {
    struct Case {
        const char* name;
        uint32_t address;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> page(512);
    // 7 is odd, so any 256 neighbouring bytes all differ (3, 10, 17, ...), and a swapped or
    // shifted byte shows up in the comparison.
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7 + 3);
    // There is no erase between the cases, so the ranges must not overlap. The last one starts at
    // 0x7E00 and its 512 bytes end exactly at 0x8000, the end of the flash.
    const Case cases[] = {
        {"three bytes at an odd address", 0x1001, {0x11, 0x22, 0x33}},
        {"nothing", 0x2000, {}},
        {"a whole page at the end", 0x7E00, page},
    };
    expect_ok(host.init(0, 0, 2));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read again for each case, because a call leaves its operation selected in CR and so
        // changes the starting value of the next one.
        const uint32_t cr = rig.bus.read(kCr, 4);
        // A copy of the whole flash, so that the comparison below also finds bytes changed outside
        // the requested range.
        const std::vector<uint8_t> before(rig.cpu.flash().begin(), rig.cpu.flash().end());
        rig.start_recording();
        expect_ok(host.program_page(c.address, c.bytes));
        EXPECT_TRUE(matches(rig.trace(), keil_program(c.address, c.bytes, cr)));
        std::vector<uint8_t> expected = before;
        std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + c.address);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rig.cpu.flash().begin()));
        EXPECT_EQ(rig.flash.field("SLOCK", "SLOCK"), 0u);
        // The algorithm closes the lock but does not reset the operation, so Program stays
        // selected even after the empty call.
        EXPECT_EQ(rig.flash.op(), FlashOperation::Program);
    }
}

TEST_F(KeilAlgorithmEntries, EraseWaitsFirstAndErasesItsSectorOrTheChip) {
    struct Case {
        const char* name;
        bool chip;
        uint32_t address;
        // The range that must read 0xFF afterwards, starting at first and running for size bytes.
        uint32_t first, size;
    };
    const Case cases[] = {
        {"sector 0x200", false, 0x200, 0x200, 0x200},
        {"last sector", false, 0x7E00, 0x7E00, 0x200},
        {"chip", true, 0, 0, 0x8000},
    };
    expect_ok(host.init(0, 0, 1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Erased bytes are 0xFF, so filling with zeros makes both the erased range and any stray
        // erase visible. The fill goes around the flash controller, so the core has to be told
        // separately that the contents changed.
        std::fill(rig.cpu.flash().begin(), rig.cpu.flash().end(), uint8_t{0x00});
        rig.cpu.flash_changed(0, 0x8000);
        const uint32_t cr = rig.bus.read(kCr, 4);
        rig.start_recording();
        expect_ok(c.chip ? host.erase_chip() : host.erase_sector(c.address));

        // Unlike programming, an erase polls for the end of an earlier operation before it opens
        // the lock.
        Trace expected{poll(kCr)};
        append(expected, keyed_write(flash_key(), kSlock, 0xFFFF));
        // A chip erase is operation 3, so setting both low bits is enough. A sector erase is
        // operation 2, and bit 0 must be cleared first because an earlier call may have left it
        // set.
        append(expected, keyed_rmw(flash_key(), kCr, c.chip ? (cr | 3) : ((cr & ~3u) | 2)));
        // A 32-bit store of 0 into the target starts the erase; its value does not end up in the
        // flash. For the chip case the store goes to address 0.
        append(expected, {st(c.address, 0, 4), poll(kCr)});
        append(expected, keyed_write(flash_key(), kSlock, 0));
        EXPECT_TRUE(matches(rig.trace(), expected));
        for (uint32_t a = 0; a < 0x8000; ++a) {
            // The end is exclusive: for the sector at 0x200 the last erased byte is 0x3FF, and
            // 0x400 must still be 0.
            const bool inside = a >= c.first && a < c.first + c.size;
            if (rig.cpu.flash()[a] != (inside ? 0xFF : 0x00)) {
                ADD_FAILURE() << "byte " << a;
                // Stops at the first wrong byte; otherwise one failed erase could report up to
                // 32768 lines.
                break;
            }
        }
        EXPECT_EQ(rig.flash.field("SLOCK", "SLOCK"), 0u);
        EXPECT_EQ(rig.flash.op(), c.chip ? FlashOperation::ChipErase : FlashOperation::SectorErase);
    }
}

TEST_F(KeilAlgorithmEntries, EveryEntryStaysWithinThe32ByteStack) {
    std::vector<uint8_t> page(512, 0x5A);
    // Elements of a braced list are evaluated from left to right, so Init runs first and sector
    // 0x400 is erased before it is programmed.
    const std::pair<const char*, FlashCall> calls[] = {
        {"Init", expect_ok(host.init(0, 0, 1))},
        {"EraseChip", expect_ok(host.erase_chip())},
        {"EraseSector", expect_ok(host.erase_sector(0x400))},
        {"UnInit", expect_ok(host.uninit(1))},
        {"ProgramPage", expect_ok(host.program_page(0x400, page))},
    };
    for (const auto& [name, c] : calls) {
        EXPECT_LE(c.stack_used, KeilHost::kStackSize) << name;
        // UnInit may do its work without the stack. For the others a use of 0 would mean that the
        // measurement itself does not work, and the upper limit would prove nothing.
        if (std::string(name) != "UnInit") {
            EXPECT_GT(c.stack_used, 0u) << name << " must push something";
        }
    }
}

TEST_F(KeilAlgorithmEntries, RunsTheSameAtAnyLoadAddressInBothLayouts) {
    struct Placement {
        KeilLayout layout;
        uint32_t offset;
    };
    // Both layouts, each once without and once with an extra offset, so the code lands at four
    // different addresses.
    const Placement placements[] = {{KeilLayout::CodeAtTop, 0},
                                    {KeilLayout::CodeAtTop, 0x208},
                                    {KeilLayout::CodeAtStart, 0},
                                    {KeilLayout::CodeAtStart, 0x350}};
    std::vector<uint8_t> page(512);
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(0xA0 ^ i);

    // Empty until the first placement has run. That trace then becomes the reference which the
    // other three must equal exactly.
    std::unique_ptr<Trace> reference;
    std::vector<uint32_t> code_addresses;
    for (const auto& p : placements) {
        FlashRig rig;
        KeilHost host(rig.target(), algorithm(), p.layout, p.offset);
        code_addresses.push_back(host.code_address());
        // Each placement starts on RCL with the same dividers, so a difference between the traces
        // can come only from where the code was loaded.
        rig.start_on(ClockSource::Rcl, 1, 1);
        rig.start_recording();
        // The braced list makes all seven calls in this order before the loop body runs for the
        // first time: an erase round and then a program round, as a host would do it.
        for (const FlashCall& c : {host.init(0, 0, 1), host.erase_chip(), host.erase_sector(0x600), host.uninit(1),
                                   host.init(0, 0, 2), host.program_page(0x600, page), host.uninit(2)}) {
            EXPECT_TRUE(c.completed) << c.problem;
            EXPECT_EQ(c.result, 0u);
        }
        EXPECT_TRUE(rig.diagnostics.faults.empty()) << rig.diagnostics.first_fault();
        EXPECT_TRUE(std::equal(page.begin(), page.end(), rig.cpu.flash().begin() + 0x600));
        if (!reference) reference = std::make_unique<Trace>(rig.trace());
        else EXPECT_EQ(rig.trace(), *reference) << "code at " << std::hex << host.code_address();
    }
    // std::unique finds only equal neighbours, so the addresses are sorted first. If it returns
    // the end, no two placements shared an address, and the comparison of traces really covered
    // different positions.
    std::sort(code_addresses.begin(), code_addresses.end());
    EXPECT_EQ(std::unique(code_addresses.begin(), code_addresses.end()), code_addresses.end())
        << "each placement must put the code somewhere else";
}

TEST_F(KeilAlgorithmEntries, ABusyWaitThatNeverEndsRunsIntoTheHostsTimeOut) {
    expect_ok(host.init(0, 0, 2));
    // Set only after Init has returned, so that ProgramPage is the call that hangs.
    rig.flash.set_busy_stuck(true);
    const uint8_t byte = 0x00;
    const FlashCall c = host.program_page(0x100, {&byte, 1});
    EXPECT_FALSE(c.completed);
    EXPECT_NE(c.problem.find("ProgramPage did not return within 100 ms"), std::string::npos) << c.problem;
    // The host must wait out the full limit and then stop within another millisecond of simulated
    // time.
    EXPECT_GE(c.duration, 100 * kMillisecond);
    EXPECT_LT(c.duration, 101 * kMillisecond);
}

TEST_F(KeilAlgorithmEntries, ProgrammingRunsTheHostsCallSequence) {
    FlashImage image;
    // Bytes 1 and 2 go to 0x3FE and 0x3FF, bytes 3 and 4 to 0x400 and 0x401, so the erase and
    // program rounds each need two calls.
    image.chunks.push_back({0x3FE, {1, 2, 3, 4}});  // two sectors, two pages
    const ProgramReport report = host.program(image);
    ASSERT_TRUE(report.ok) << report.error;
    // Three rounds, each framed by Init and UnInit with the same function code. The third, for
    // verifying, makes no call of its own in between. Pages are passed at their full size of 0x200
    // although the image fills only two bytes of each.
    const std::vector<std::string> expected{
        "Init(0x0, 0x0, 0x1)",
        "EraseSector(0x200)",
        "EraseSector(0x400)",
        "UnInit(0x1)",
        "Init(0x0, 0x0, 0x2)",
        "ProgramPage(0x200, 0x200, " + fmt::format("{:#x}", host.buffer_address()) + ")",
        "ProgramPage(0x400, 0x200, " + fmt::format("{:#x}", host.buffer_address()) + ")",
        "UnInit(0x2)",
        "Init(0x0, 0x0, 0x3)",
        "UnInit(0x3)"};
    EXPECT_EQ(host.calls(), expected);
    EXPECT_EQ(report.sectors_erased, 2u);
    // Whole pages are counted, 2 * 512 = 1024, and not the four bytes of the image.
    EXPECT_EQ(report.bytes_programmed, 1024u);
    EXPECT_EQ(rig.cpu.flash()[0x3FE], 1);
    EXPECT_EQ(rig.cpu.flash()[0x401], 4);
}

// Skipping ahead in the busy waits must not change what the algorithm sees:
// the same calls take the same cycles either way.
TEST(KeilAlgorithmSkipping, BusyWaitsTakeTheSameCyclesWithAndWithoutSkipping) {
    FlashImage image;
    // The data runs from 0x1F0 to 0x40F and so touches three sectors, two of them only in part.
    // That gives many busy waits of both kinds, erase and program.
    image.chunks.push_back({0x1F0, std::vector<uint8_t>(0x220, 0x5A)});
    std::vector<std::pair<SimTime, uint64_t>> runs;
    // The run without skipping comes first and is the baseline; each run gets its own rig, so both
    // start from the same state.
    for (bool skipping : {false, true}) {
        FlashRig rig;
        rig.cpu.set_poll_skipping(skipping);
        KeilHost host(rig.target(), algorithm(), KeilLayout::CodeAtTop);
        const ProgramReport r = host.program(image);
        ASSERT_TRUE(r.ok) << r.error;
        runs.push_back({r.total_time, rig.clock.cycles()});
        // Without this check the comparison below would also pass if skipping never took effect.
        if (skipping) {
            EXPECT_GT(rig.cpu.skipped_cycles(), 0u) << "the busy waits are pure polling loops";
        }
    }
    EXPECT_EQ(runs[0], runs[1]);
}

// The host's own checks, on small hand-assembled algorithms that break the
// rules of the interface one at a time.
TEST(KeilHost, CatchAlgorithmsThatBreakTheCallingRules) {
    struct Case {
        const char* name;
        std::vector<uint16_t> code;  // Thumb, entered at offset 0
        const char* problem;
    };
    // Each snippet is placed where Init is entered, and the expected text shows which of the
    // host's checks must stop it. The endless one runs into the limit for Init, 2000 ms, which is
    // longer than the 100 ms for a page.
    const Case cases[] = {
        {"pushes 40 bytes", {0xB4FF, 0xB403, 0xB00A, 0x2000, 0x4770}, "overran its 32-byte stack"},
        {"changes R9", {0x2155, 0x4689, 0x2000, 0x4770}, "changed R9"},
        {"returns with SP off", {0xB401, 0x2000, 0x4770}, "left SP at"},
        {"never returns", {0xE7FE}, "did not return within 2000 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the shared algorithm must stay intact for the other tests.
        KeilAlgorithm a = algorithm();
        // The halfwords are copied in the byte order of the machine running the test, which suits
        // Thumb code only if that machine is little-endian.
        a.blob.assign(reinterpret_cast<const uint8_t*>(c.code.data()),
                      reinterpret_cast<const uint8_t*>(c.code.data() + c.code.size()));
        a.blob.resize(a.blob.size() + 4, 0);  // PrgData
        a.code_size = static_cast<uint32_t>(c.code.size() * 2);
        // The data area follows the code directly, as in the real file. Five halfwords give a code
        // size and data offset of 10 and a blob of 14 bytes.
        a.data_offset = a.code_size;
        // Offset 0 with bit 0 set, which marks a Thumb function. All entries lead to the snippet,
        // so it does not matter which one is called.
        for (auto& [name, offset] : a.entries) offset = 1;
        FlashRig rig;
        KeilHost host(rig.target(), a, KeilLayout::CodeAtTop);
        const FlashCall call = host.init(0, 0, 1);
        EXPECT_FALSE(call.completed);
        EXPECT_NE(call.problem.find(c.problem), std::string::npos) << call.problem;
    }
}

// The record as the interface defines it, built here byte by byte.
std::vector<uint8_t> expected_flash_device() {
    // 160 bytes of header and room for 512 sector entries of 8 bytes: 160 + 4096 = 4256. Starting
    // from zeros also covers the padding and the unused entries.
    std::vector<uint8_t> b(4256, 0);
    // Both helpers store the low byte first, the order in which the target's core reads them.
    auto put16 = [&](size_t at, uint16_t v) { b[at] = v & 0xFF, b[at + 1] = v >> 8; };
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put16(0, 0x0101);
    const char name[] = "L005 32KB Flash";
    // Copies the 15 visible characters; the terminator and the rest of the name field are already
    // zero.
    std::copy(name, name + 15, b.begin() + 2);
    put16(130, 1);
    put32(132, 0);
    put32(136, 0x8000);
    put32(140, 0x200);
    put32(144, 0);
    // A single byte; the next field is 32 bits wide and aligned, so 149 to 151 remain as zero
    // padding.
    b[148] = 0xFF;
    // Time limits in milliseconds, first for a page and then for a sector erase. The first is the
    // 100 ms after which the host gives up on a stuck ProgramPage.
    put32(152, 100);
    put32(156, 3000);
    // One entry, size 0x200 from offset 0, describes all equal sectors. The pair of 0xFFFFFFFF
    // behind it ends the list.
    put32(160, 0x200);
    put32(164, 0);
    put32(168, 0xFFFFFFFF);
    put32(172, 0xFFFFFFFF);
    return b;
}

TEST(KeilAlgorithmFlm, FlashDeviceIsByteForByteTheRecord) {
    EXPECT_EQ(algorithm().device_bytes, expected_flash_device());
    const FlashDeviceRecord& d = algorithm().device;
    EXPECT_EQ(d.dev_name, "L005 32KB Flash");
    ASSERT_EQ(d.sectors.size(), 1u);
    // Two bytes from 0x1FF on lie on both sides of a sector border, so both sectors count. The
    // full 0x8000 bytes make 0x8000 / 0x200 = 64 sectors.
    EXPECT_EQ(d.sectors_covering(0x1FF, 2), (std::vector<uint32_t>{0x0, 0x200}));
    EXPECT_EQ(d.sectors_covering(0, 0x8000).size(), 64u);
}

TEST(KeilAlgorithmFlm, SectionsAndSymbolsAreWhereHostsLook) {
    const ElfImage elf = ElfImage::load(HC32_FW_DIR "/flashalgo_keil.FLM");
    std::map<std::string, Section> sections;
    for (const auto& s : elf.sections()) sections[s.name] = s;
    // Must be fatal: operator[] on the map would create an empty entry for a missing name, and the
    // checks below would then compare zeros.
    ASSERT_TRUE(sections.count("PrgCode") && sections.count("PrgData") && sections.count("DevDscr"));
    EXPECT_EQ(sections["PrgCode"].address, 0u);
    EXPECT_TRUE(sections["PrgCode"].exec && !sections["PrgCode"].write);
    // Code and data are loaded as one block, so the data has to start where the code ends.
    EXPECT_EQ(sections["PrgData"].address, sections["PrgCode"].size) << "PrgData directly after the code";
    EXPECT_EQ(sections["PrgData"].size, 4u);
    // Not nobits means that the four zero bytes are stored in the file, so a host that only copies
    // section contents still sets them.
    EXPECT_TRUE(sections["PrgData"].write && !sections["PrgData"].nobits);
    EXPECT_EQ(std::vector<uint8_t>(algorithm().blob.begin() + algorithm().data_offset, algorithm().blob.end()),
              std::vector<uint8_t>(4, 0));
    EXPECT_EQ(sections["DevDscr"].size, 4256u);
    // These are sections a toolchain produces by default. Anything left in one of them would lie
    // outside the sections named above.
    for (const char* unwanted : {".text", ".data", ".bss", ".got"}) EXPECT_EQ(sections.count(unwanted), 0u) << unwanted;
    // DevDscr in a load segment of its own, with its bytes in the file.
    int holding = 0;
    for (const auto& seg : elf.segments()) {
        // The segment must hold the whole record within its file bytes; a partial overlap does not
        // count.
        const bool has = seg.virtual_address <= sections["DevDscr"].address &&
                         sections["DevDscr"].address + 4256 <= seg.virtual_address + seg.bytes.size();
        if (has) {
            ++holding;
            // Together with the containment test, the equal size means that this segment holds the
            // record and nothing else.
            EXPECT_EQ(seg.bytes.size(), 4256u);
        }
    }
    EXPECT_EQ(holding, 1);
    for (const char* entry : {"Init", "UnInit", "EraseChip", "EraseSector", "ProgramPage"}) {
        const auto sym = elf.symbol(entry);
        ASSERT_TRUE(sym) << entry;
        EXPECT_TRUE(sym->function && (sym->address & 1)) << entry << " must be a Thumb function";
    }
    // These entries are optional in the interface, and a host finds them by symbol name. Their
    // absence fits the verify round above, which calls only Init and UnInit.
    EXPECT_FALSE(elf.symbol("BlankCheck"));
    EXPECT_FALSE(elf.symbol("Verify"));
}

TEST(KeilAlgorithmFlm, NoAbsoluteRelocationIsLeftInTheLoadedSections) {
    const std::string out = test::run_command(std::string(ARM_READELF) + " -r " HC32_FW_DIR "/flashalgo_keil.FLM").out;
    std::istringstream lines(out);
    std::string line, section;
    int checked = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("Relocation section '", 0) == 0) {
            // The fixed text before the name is 20 characters long, so the name runs from there to
            // the next quote, for example .relPrgCode. It applies to the lines that follow until
            // another heading appears.
            section = line.substr(20, line.find('\'', 20) - 20);
            continue;
        }
        // Other sections, such as debug information, may keep absolute relocations, because they
        // are not loaded into the target.
        const bool loaded = section == ".relPrgCode" || section == ".relPrgData" || section == ".relDevDscr";
        if (!loaded || line.find("R_ARM_") == std::string::npos) continue;
        ++checked;
        EXPECT_EQ(line.find("ABS"), std::string::npos) << section << ": " << line;
        // A branch relative to the program counter stays right when the whole block moves, since
        // the distance to its target does not change. An absolute address would be right at one
        // load address only.
        EXPECT_TRUE(line.find("R_ARM_THM_CALL") != std::string::npos ||
                    line.find("R_ARM_THM_JUMP") != std::string::npos)
            << "only PC-relative relocations: " << line;
    }
    // Guards against a test that passes because readelf printed nothing or its output was not
    // recognised.
    EXPECT_GT(checked, 0) << "the FLM keeps its relocations (-q); none were seen:\n" << out;
}

}  // namespace
}  // namespace hc32sim::flashtest
