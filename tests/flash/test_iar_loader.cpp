// The IAR-form loader (flashloader_iar.out) as shipped, run by the emulated
// IAR host on a core with the clock and flash-controller models.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "flash_rig.hpp"

namespace hc32sim::flashtest {
namespace {

// Loaded at the first call and then shared by all tests, which only read it. A load error so
// appears inside a test, not during program start.
const ElfImage& loader() {
    static const ElfImage elf = ElfImage::load(HC32_IAR_LOADER_DIR "/flashloader_iar.out");
    return elf;
}

// `rig` has to be declared before `host`: members are built in this order, and the host is built
// from the rig's target, whose fault callback points back into the rig.
struct IarLoader : ::testing::Test {
    FlashRig rig;
    IarHost host{rig.target(), loader()};

    // Separates a call that ran to its end from one that succeeded: `completed` must hold even
    // where result 1, a reported failure, is expected. Faults are not cleared here, so one from
    // any earlier step of the test shows up too.
    FlashCall expect_done(const FlashCall& c, uint32_t result = 0) {
        EXPECT_TRUE(c.completed) << c.problem;
        EXPECT_EQ(c.result, result);
        EXPECT_TRUE(rig.diagnostics.faults.empty()) << rig.diagnostics.first_fault();
        return c;
    }
};

// Every access of the clock preparation 32 bits wide.
constexpr PreparationWidths kIarWidths{4, 4, 4};

// What the loader does before any erase or write: open all regions in SLOCK, then put the
// operation into the low two bits of CR and keep the rest. With CR at 2 and op 1 it writes back 1.
// Each of the two writes takes its own key pair.
Trace iar_open(uint32_t op, uint32_t cr_before) {
    Trace t = keyed_write(flash_key(), kSlock, 0xFFFF);
    append(t, keyed_rmw(flash_key(), kCr, (cr_before & ~3u) | op));
    return t;
}
// Operation 2 is the sector erase; a 32-bit store of 0 anywhere in the sector starts it, and CR is
// then read until BUSY clears.
Trace iar_erase(uint32_t address, uint32_t cr_before) {
    Trace t = iar_open(2, cr_before);
    append(t, {st(address, 0, 4), poll(kCr)});
    return t;
}

TEST(IarLoaderImage, RamLayoutAndSymbolsAreWhereTheHostLooks) {
    const ElfImage& elf = loader();
    // A missing symbol fails the test by name and yields 0, so the remaining checks still run.
    const auto at = [&](const char* name) {
        const auto s = elf.symbol(name);
        EXPECT_TRUE(s) << name;
        return s ? s->address : 0;
    };
    // Bit 0 only marks Thumb code, so it is masked on both sides before the addresses are
    // compared.
    EXPECT_EQ(elf.entry() & ~1u, at("FlashInitEntry") & ~1u);
    EXPECT_EQ(at("__vector_table"), 0x20000000u);
    EXPECT_EQ(at("FlashBufferStart"), 0x20000300u);
    EXPECT_EQ(at("FlashBufferEnd"), 0x20000400u);
    EXPECT_EQ(at("theFlashParams"), 0x20000400u);
    EXPECT_EQ(elf.symbol("theFlashParams")->size, 20u);
    for (const char* f : {"FlashInitEntry", "FlashWriteEntry", "FlashEraseWriteEntry", "FlashSignoffEntry",
                          "FlashBreak", "FlashInit", "FlashWrite", "FlashErase", "FlashSignoff"}) {
        const uint32_t a = at(f);
        EXPECT_TRUE(a & 1) << f << " is a Thumb function";
        // Code has to lie behind the eight vector words, which end at 0x20000020, and before the
        // buffer, which the host overwrites with data.
        EXPECT_GE(a, 0x20000020u) << f;
        EXPECT_LT(a, 0x20000300u) << f;
    }
    // One load segment from 0x20000000: the vectors, then code and constants,
    // zero up to the buffer; buffer, parameters and stack take no file bytes.
    const Segment* image = nullptr;
    for (const auto& s : elf.segments())
        if (!s.bytes.empty()) {
            EXPECT_EQ(image, nullptr) << "a second segment with contents";
            image = &s;
        }
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->virtual_address, 0x20000000u);
    ASSERT_EQ(image->bytes.size(), 0x300u);
    auto word = [&](uint32_t address) {
        uint32_t w = 0;
        // Copied instead of read through a pointer, because the byte vector promises no alignment
        // for a 32-bit access.
        std::memcpy(&w, image->bytes.data() + (address - 0x20000000), 4);
        return w;
    };
    EXPECT_EQ(word(0x20000000), 0x20000498u) << "initial SP: top of CSTACK";
    EXPECT_EQ(word(0x20000004), at("FlashInitEntry"));
    for (uint32_t a = 0x20000008; a < 0x20000020; a += 4) EXPECT_EQ(word(a), 0u);
    const uint32_t version = at("frameworkVersion");
    // Put together from two bytes, low byte first. The shift binds tighter than the OR, so the
    // expression needs no inner parentheses.
    EXPECT_EQ(image->bytes[version - 0x20000000] | image->bytes[version + 1 - 0x20000000] << 8, 200);
    size_t last_code = 0;
    // Finds the end of the last symbol below the buffer, as an offset into the image. Bit 0 of a
    // function's address is dropped first, or the end would come out one byte too far.
    for (const auto& [name, sym] : elf.symbols())
        if (sym.address >= 0x20000020 && sym.address < 0x20000300)
            last_code = std::max<size_t>(last_code, (sym.address & ~1u) + sym.size - 0x20000000);
    for (size_t i = last_code; i < 0x300; ++i) ASSERT_EQ(image->bytes[i], 0) << "byte " << i;
    // FlashBreak is a function of its own: a branch to itself.
    const uint32_t brk = at("FlashBreak") & ~1u;
    EXPECT_EQ(image->bytes[brk - 0x20000000] | image->bytes[brk + 1 - 0x20000000] << 8, 0xE7FE);
}

struct ClockCase {
    const char* name;
    ClockSource source;
};
constexpr ClockCase kClockCases[] = {
    {"RCH", ClockSource::Rch}, {"XTH", ClockSource::Xth}, {"RCL", ClockSource::Rcl}, {"XTL", ClockSource::Xtl}};

// Runs the entry from each of the four clock sources, because the preparation takes a different
// path when the core is not already on RCH. The exact register trace is compared, then the state
// it leaves.
TEST_F(IarLoader, FlashInitPreparesTheClockAndAsksForA128ByteBuffer) {
    for (const auto& c : kClockCases) {
        SCOPED_TRACE(c.name);
        // Hides the fixture's rig, so that each source starts from a fresh core. The two checks
        // after the loop use the fixture's own host again.
        FlashRig rig;
        IarHost host(rig.target(), loader());
        rig.start_on(c.source, 3, 2, 0x7A5);
        // Read before recording starts, so this access does not appear in the trace. It is the
        // value the loader's first read will find.
        const uint32_t sysctrl0 = rig.bus.read(kSysctrl0, 4);
        rig.start_recording();
        // Five distinct patterns, so a field the loader should leave alone can be recognised
        // afterwards. Only `count`, which carries the result, and `block_size` may change.
        FlashParams p{0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555};
        const FlashCall call = host.run_entry("FlashInitEntry", p);
        EXPECT_TRUE(call.completed) << call.problem;
        EXPECT_TRUE(rig.diagnostics.faults.empty()) << rig.diagnostics.first_fault();
        EXPECT_EQ(p.count, 0x20000u);
        EXPECT_EQ(p.block_size, 128u);
        EXPECT_EQ(p.base_ptr, 0x11111111u);
        EXPECT_EQ(p.offset_into_block, 0x33333333u);
        EXPECT_EQ(p.buffer, 0x44444444u);
        // The loader's read finds bit 11 set on top of the value written: 0x7A5 | 0x800 = 0xFA5.
        EXPECT_TRUE(matches(rig.trace(), clock_preparation(sysctrl0, 0x7A5 | 0x800, kIarWidths)));
        EXPECT_EQ(rig.clock_control.source(), ClockSource::Rch);
        // The old source must be switched off after the change, except when it was RCH itself.
        EXPECT_EQ(rig.clock_control.enabled(c.source), c.source == ClockSource::Rch);
        // The trim is the low nine bits of the starting value, 0x7A5 & 0x1FF = 0x1A5. It has to
        // survive while the band bits above it are cleared.
        EXPECT_EQ(rig.clock_control.field("RCH_CR", "TRIM"), 0x1A5u);
    }
    EXPECT_TRUE(host.init().completed);
    EXPECT_EQ(host.write_size(), 128u) << "the host takes the buffer size FlashInit overrides";
}

TEST_F(IarLoader, WriteProgramsAtBlockPlusOffsetAndLeavesSlockOpen) {
    expect_done(host.init(), 0x20000);
    std::vector<uint8_t> bytes(256);
    // XOR with a constant gives each of the 256 values exactly once, so a byte that is skipped,
    // repeated or misplaced cannot go unnoticed.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i ^ 0x3C);
    // The loader keeps the other bits of CR, so the expected write depends on what CR holds now.
    // It is read before recording, to stay out of the trace.
    const uint32_t cr = rig.bus.read(kCr, 4);
    rig.start_recording();
    expect_done(host.write(0x1000, 0x80, bytes));
    // One opening for all 256 bytes: they fill the buffer from 0x20000300 to 0x20000400 exactly
    // and go over in a single call.
    Trace expected = iar_open(1, cr);
    for (size_t i = 0; i < bytes.size(); ++i) append(expected, {st(0x1080 + uint32_t(i), bytes[i], 1), poll(kCr)});
    EXPECT_TRUE(matches(rig.trace(), expected));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), rig.cpu.flash().begin() + 0x1080));
    // The neighbours on both sides. The data starts at 0x1000 + 0x80 = 0x1080 and ends before
    // 0x1180.
    EXPECT_EQ(rig.cpu.flash()[0x107F], 0xFF);
    EXPECT_EQ(rig.cpu.flash()[0x1180], 0xFF);
    EXPECT_EQ(rig.flash.field("SLOCK", "SLOCK"), 0xFFFFu);

    const uint32_t cr_now = rig.bus.read(kCr, 4);
    rig.start_recording();
    // A write of no bytes still opens SLOCK and selects programming, but stores nothing and does
    // not poll.
    expect_done(host.write(0x2000, 0, {}));
    EXPECT_TRUE(matches(rig.trace(), iar_open(1, cr_now)));
}

TEST_F(IarLoader, EraseCoversBlockSizeInWholeSectors) {
    struct Case {
        const char* name;
        uint32_t length;
        std::vector<uint32_t> sectors;
    };
    // The length is rounded up to whole sectors of 512 bytes: 128 and 512 give one, 513 gives two.
    // Length 0 gives none, and then no register is touched either.
    const Case cases[] = {
        {"nothing", 0, {}},
        {"one sector", 512, {0x1400}},
        {"one byte more", 513, {0x1400, 0x1600}},
        {"less than a sector", 128, {0x1400}},
    };
    expect_done(host.init(), 0x20000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(rig.cpu.flash().begin(), rig.cpu.flash().end(), uint8_t{0});
        // The array was filled directly, without the controller, so the core has to be told that
        // its contents changed.
        rig.cpu.flash_changed(0, 0x8000);
        const uint32_t cr = rig.bus.read(kCr, 4);
        rig.start_recording();
        const FlashEraseEntry entry{0x1400, c.length};
        expect_done(host.erase_list({&entry, 1}));
        Trace expected;
        // Only the first erase finds the CR value read above; later ones find 2, left there by the
        // erase before.
        for (uint32_t s : c.sectors) append(expected, iar_erase(s, s == c.sectors.front() ? cr : 2));
        EXPECT_TRUE(matches(rig.trace(), expected));
        for (uint32_t a = 0; a < 0x8000; a += 0x200) {
            const bool erased = std::find(c.sectors.begin(), c.sectors.end(), a) != c.sectors.end();
            // Checks the first and last byte of every sector in the flash, so an erase of the
            // wrong sector or of only part of one is caught.
            EXPECT_EQ(rig.cpu.flash()[a], erased ? 0xFF : 0x00) << "sector " << a;
            EXPECT_EQ(rig.cpu.flash()[a + 0x1FF], erased ? 0xFF : 0x00) << "sector " << a;
        }
    }
}

TEST_F(IarLoader, EraseWriteErasesThenWritesWhereTheBlockSays) {
    expect_done(host.init(), 0x20000);
    std::fill(rig.cpu.flash().begin(), rig.cpu.flash().end(), uint8_t{0});
    rig.cpu.flash_changed(0, 0x8000);
    const std::vector<uint8_t> bytes{1, 2, 3, 4};
    const uint32_t cr = rig.bus.read(kCr, 4);
    rig.start_recording();
    expect_done(host.erase_write(0x600, 0x400, 0x10, bytes));
    Trace expected = iar_erase(0x600, cr);
    // 0x400 bytes are two sectors, 0x600 and 0x800. The second erase and the opening for the write
    // both find operation 2 in CR.
    append(expected, iar_erase(0x800, 2));
    append(expected, iar_open(1, 2));
    for (size_t i = 0; i < bytes.size(); ++i) append(expected, {st(0x610 + uint32_t(i), bytes[i], 1), poll(kCr)});
    EXPECT_TRUE(matches(rig.trace(), expected));
    // The offset is 0x10, so the block's first byte stays erased and the four bytes end at 0x613.
    // 0x9FF is the last byte erased, 0xA00 the first one untouched.
    EXPECT_EQ(rig.cpu.flash()[0x600], 0xFF);
    EXPECT_EQ(rig.cpu.flash()[0x613], 4);
    EXPECT_EQ(rig.cpu.flash()[0x9FF], 0xFF);
    EXPECT_EQ(rig.cpu.flash()[0xA00], 0x00);
}

TEST_F(IarLoader, SignoffReturnsZeroAndTouchesNothing) {
    expect_done(host.init(), 0x20000);
    const uint8_t b = 0;
    // Leaves SLOCK open and CR on Program, so that a sign-off which reset either of them would be
    // noticed.
    expect_done(host.write(0x100, 0, {&b, 1}));
    rig.start_recording();
    expect_done(host.signoff());
    EXPECT_TRUE(rig.trace().empty());
    EXPECT_EQ(rig.flash.field("SLOCK", "SLOCK"), 0xFFFFu);
    EXPECT_EQ(rig.flash.op(), FlashOperation::Program);
}

TEST_F(IarLoader, StuckBusyGivesUpAfterExactly20000ReadsWithResult1) {
    expect_done(host.init(), 0x20000);
    // Poll skipping may make the emulation faster but must not change the result, so both settings
    // have to give the same outcome.
    for (bool skipping : {false, true}) {
        SCOPED_TRACE(skipping ? "poll skipping on" : "poll skipping off");
        rig.cpu.set_poll_skipping(skipping);
        // Ends the operation that the previous round left stuck; without this the next round could
        // not start one.
        rig.flash.reset();
        rig.flash.set_busy_stuck(true);
        const std::vector<uint8_t> bytes{0x12, 0x34, 0x56};
        rig.start_recording();
        expect_done(host.write(0x300, 0, bytes), 1);
        // Counted only with skipping off, since skipped polls are not carried out as single reads.
        if (!skipping) {
            EXPECT_EQ(rig.cr_reads(), 1u + 20000u) << "one read for OP, then the busy wait";
        }
        size_t stores = 0;
        for (const Step& s : rig.trace()) stores += s.kind == Step::Store;
        EXPECT_EQ(stores, 1u) << "the write stops at the first time-out";
        EXPECT_EQ(rig.flash.field("SLOCK", "SLOCK"), 0xFFFFu);
        EXPECT_EQ(rig.flash.op(), FlashOperation::Program);
    }
}

TEST_F(IarLoader, BusyClearingOnThe20000thReadStillSucceeds) {
    expect_done(host.init(), 0x20000);
    // Off, so that each poll is a real read and the loader's count can be compared with the
    // model's.
    rig.cpu.set_poll_skipping(false);
    struct Case {
        uint32_t clears_on_read;
        uint32_t result;
        size_t reads;
    };
    // The two sides of the limit: BUSY clear on read 20000 is still seen, while one read later the
    // loader has already given up. It makes 20000 reads either way.
    for (const Case& c : {Case{20000, 0, 20000}, Case{20001, 1, 20000}}) {
        SCOPED_TRACE(c.clears_on_read);
        rig.flash.reset();
        rig.flash.set_busy_for_reads(c.clears_on_read);
        const uint8_t b = 0x77;
        rig.start_recording();
        // Adding the result gives each case a byte of its own, 0x40 and then 0x41.
        expect_done(host.write(0x40 + c.result, 0, {&b, 1}), c.result);
        EXPECT_EQ(rig.cr_reads(), 1 + c.reads);
    }
}

TEST_F(IarLoader, AFailingEraseSkipsTheWrite) {
    expect_done(host.init(), 0x20000);
    rig.flash.set_busy_stuck(true);
    const std::vector<uint8_t> bytes{9, 9};
    rig.start_recording();
    expect_done(host.erase_write(0x200, 0x200, 0, bytes), 1);
    const Trace t = rig.trace();
    ASSERT_FALSE(t.empty());
    size_t stores = 0;
    for (const Step& s : t) stores += s.kind == Step::Store;
    EXPECT_EQ(stores, 1u);
    // The last thing on the bus is a poll that still sees BUSY with the erase selected, 0x10 | 2 =
    // 0x12. Nothing follows it, not even the opening for the write.
    EXPECT_EQ(t.back(), (Step{Step::Read, kCr, 4, kBusy | 2}));
}

TEST_F(IarLoader, EraseWriteReportsAFailingWriteAfterAGoodErase) {
    expect_done(host.init(), 0x20000);
    rig.flash.set_busy_stuck(true, 2);  // the erase and the first byte complete, the second byte sticks
    const std::vector<uint8_t> bytes{1, 2, 3};
    rig.start_recording();
    expect_done(host.erase_write(0x400, 0x200, 0, bytes), 1);
    EXPECT_EQ(rig.cpu.flash()[0x400], 1);
    // The array changes only when an operation completes, so the stuck byte stays erased. The
    // third byte is never tried.
    EXPECT_EQ(rig.cpu.flash()[0x401], 0xFF);
    size_t stores = 0;
    for (const Step& s : rig.trace()) stores += s.kind == Step::Store;
    EXPECT_EQ(stores, 3u) << "the erase trigger and two bytes";
}

TEST_F(IarLoader, EraseListStopsAtTheFirstFailingErase) {
    expect_done(host.init(), 0x20000);
    std::fill(rig.cpu.flash().begin(), rig.cpu.flash().end(), uint8_t{0});
    rig.cpu.flash_changed(0, 0x8000);
    rig.flash.set_busy_stuck(true, 1);  // the second erase never ends
    // The first entry succeeds, the second sticks and the third must not be reached, so there are
    // two erase triggers in all.
    const FlashEraseEntry list[] = {{0x0, 0x200}, {0x1000, 0x200}, {0x2000, 0x200}};
    rig.start_recording();
    expect_done(host.erase_list(list), 1);
    EXPECT_EQ(rig.cpu.flash()[0x0], 0xFF);
    EXPECT_EQ(rig.cpu.flash()[0x1000], 0x00) << "the failed erase changes nothing";
    EXPECT_EQ(rig.cpu.flash()[0x2000], 0x00) << "the third entry is not erased";
    size_t stores = 0;
    for (const Step& s : rig.trace()) stores += s.kind == Step::Store;
    EXPECT_EQ(stores, 2u);

    rig.flash.reset();
    rig.flash.set_busy_stuck(false);
    // With the controller working again, an empty list counts as success.
    expect_done(host.erase_list({}), 0);
}

// The .flash and .board files an IAR host reads, checked against the loader
// and the chip rather than trusted.
std::string slurp(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty string, which then fails the caller's checks on
    // its contents.
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Returns the text of the first element with this tag, which must hold plain text without nested
// elements. The tag goes into the pattern as it is. The placeholder for a missing element then
// shows up in the failure message.
std::string element(const std::string& xml, const std::string& tag) {
    std::smatch m;
    if (!std::regex_search(xml, m, std::regex("<" + tag + ">([^<]*)</" + tag + ">"))) return "(missing)";
    return m[1];
}

// A path as an IAR host reads it from a description file: $CUR_DIR$ is the
// folder of that file, the separator a backslash. Any other start (a project
// or toolkit folder) would tie the files to one place, so it resolves to nothing.
std::filesystem::path resolve(const std::string& written, const std::filesystem::path& file) {
    const std::string cur_dir = "$CUR_DIR$\\";
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (written.rfind(cur_dir, 0) != 0) return {};
    std::string rest = written.substr(cur_dir.size());
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return file.parent_path() / rest;
}

// Follows the chain an IAR host would: the board file names the flash file, which names the
// loader. Each step is resolved from the folder of the file that names the next.
TEST(IarHostFiles, DescribeTheLoaderAndTheWholeFlash) {
    // A copy elsewhere, to show that the folder needs nothing around it.
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(::testing::TempDir()) / ("hc32_iar_" + std::to_string(getpid()));
    // The copy below fails on files that already exist, so leftovers have to go first.
    fs::remove_all(folder);
    fs::copy(HC32_IAR_LOADER_DIR, folder);

    const fs::path board_path = folder / "FlashHC32L110.board";
    const std::string board = slurp(board_path);
    ASSERT_NE(board.find("<flash_board>"), std::string::npos);
    EXPECT_EQ(element(board, "range"), "CODE 0x00000000 0x00007FFF");

    const fs::path flash_path = resolve(element(board, "loader"), board_path);
    EXPECT_EQ(flash_path.filename(), "FlashHC32L110.flash");
    const std::string flash = slurp(flash_path);
    ASSERT_NE(flash.find("<flash_device>"), std::string::npos) << "loader: " << element(board, "loader");

    const fs::path exe_path = resolve(element(flash, "exe"), flash_path);
    ASSERT_TRUE(fs::is_regular_file(exe_path)) << "exe: " << element(flash, "exe");
    EXPECT_EQ(slurp(exe_path), slurp(HC32_IAR_LOADER_DIR "/flashloader_iar.out"));
    EXPECT_EQ(ElfImage::load(exe_path.string()).symbols().count("FlashInitEntry"), 1u);

    EXPECT_EQ(std::stoul(element(flash, "flash_base"), nullptr, 0), 0u);
    std::istringstream block(element(flash, "block"));
    unsigned long count = 0, size = 0;
    std::string size_text;
    block >> count >> size_text;
    // Base 0 accepts both decimal and 0x notation, so the file may use either.
    size = std::stoul(size_text, nullptr, 0);
    EXPECT_EQ(size, 512u) << "blocks are the chip's sectors";
    // The element holds a count and a size; with 512-byte blocks the count must be 64 to cover
    // 0x8000 bytes.
    EXPECT_EQ(count * size, 0x8000u);
    const unsigned long page = std::stoul(element(flash, "page"));
    EXPECT_TRUE(page > 0 && 128 % page == 0) << "page must divide the loader's buffer";

    // An empty element is a setting the host would try to use (an empty macro file name).
    const std::regex empty_element("<(\\w+)>\\s*</\\1>");
    EXPECT_FALSE(std::regex_search(flash, empty_element)) << flash;
    EXPECT_FALSE(std::regex_search(board, empty_element)) << board;
    fs::remove_all(folder);
}

}  // namespace
}  // namespace hc32sim::flashtest
