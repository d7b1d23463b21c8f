// Reading images for the programmer: what is accepted, and that every damaged
// or misplaced file is refused with a message that says why.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "hc32sim/image_file.hpp"

namespace hc32sim {
namespace {

// One Intel HEX record with its checksum computed here.
std::string record(uint8_t type, uint16_t offset, std::vector<uint8_t> data) {
    // Header bytes in file order: data length, offset high byte first, then type. The length is
    // cut to one byte, so data must not exceed 255 bytes.
    std::vector<uint8_t> rec{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8),
                             static_cast<uint8_t>(offset), type};
    rec.insert(rec.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : rec) sum = static_cast<uint8_t>(sum + b);
    // The checksum is the two's complement of the sum, so all bytes of a record add up to 0 modulo
    // 256. For the end record the sum is 0x01, which gives 0xFF, as in kEof.
    rec.push_back(static_cast<uint8_t>(-sum));
    std::string line = ":";
    for (uint8_t b : rec) {
        // Two hex digits plus the terminating zero that snprintf writes.
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
    }
    return line + "\n";
}
const std::string kEof = ":00000001FF\n";

TEST(IntelHex, DataRecordsWithAddressRecordsBecomeChunks) {
    // Bytes at 0x100 to 0x102 and at 0x103 come from two records but touch, so they must join into
    // one chunk. The type 05 and 03 records carry start addresses, not flash data, so they must
    // add nothing: 4 + 2 bytes give the count of 6 below.
    const std::string text = record(0x04, 0, {0x00, 0x00}) + record(0x00, 0x0100, {1, 2, 3}) +
                             record(0x00, 0x0103, {4}) + record(0x02, 0, {0x07, 0xF0}) + record(0x00, 0x00FE, {9, 8}) +
                             record(0x05, 0, {0, 0, 0, 0xC1}) + record(0x03, 0, {0, 0, 0, 0xC1}) + kEof;
    const FlashImage image = parse_intel_hex(text, "t.hex");
    ASSERT_EQ(image.chunks.size(), 2u);
    EXPECT_EQ(image.chunks[0].address, 0x100u);
    EXPECT_EQ(image.chunks[0].bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(image.chunks[1].address, 0x7FFEu);  // segment 0x7F0 << 4 plus 0xFE
    EXPECT_EQ(image.chunks[1].bytes, (std::vector<uint8_t>{9, 8}));
    EXPECT_EQ(image.byte_count(), 6u);
    // Sectors are 0x200 bytes long and listed by start address: 0x100 lies in the one at 0, and
    // 0x7FFE rounds down to 0x7E00.
    EXPECT_EQ(image.sectors(), (std::vector<uint32_t>{0x0, 0x7E00}));
    const auto flash = image.flash_contents();
    EXPECT_EQ(flash[0x102], 3);
    // The first address behind the chunk: bytes that no record sets must appear as 0xFF.
    EXPECT_EQ(flash[0x104], 0xFF);
}

TEST(IntelHex, DamagedOrMisplacedRecordsAreRefused) {
    std::string bad_checksum = record(0x00, 0x10, {1, 2});
    // The last character is the newline, so size() - 2 is the low checksum digit. Flipping its
    // lowest bit turns EB into EC, which is still valid hex, so the checksum test is what has to
    // catch it.
    bad_checksum[bad_checksum.size() - 2] ^= 1;
    std::string bad_digit = record(0x00, 0x10, {1, 2});
    // Index 9 is the first data digit, after the colon, two digits of count, four of offset and
    // two of type.
    bad_digit[9] = 'G';
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    // Each text breaks one rule and is otherwise well formed, so the message shows which check
    // fired. The count case announces 3 bytes and holds one, yet its checksum FC is right for 03 +
    // 01. The case past the flash starts at the last valid address, 0x7FFF, and puts its second
    // byte at 0x8000.
    const Case cases[] = {
        {"checksum", record(0x00, 0, {1}) + bad_checksum + kEof, "line 2: checksum mismatch"},
        {"digit", bad_digit + kEof, "line 1: not a hexadecimal digit"},
        {"no colon", "00000001FF\n", "line 1: a record must start with ':'"},
        {"count", ":0300000001FC\n" + kEof, "does not match"},
        {"type 06", record(0x06, 0, {0, 0}) + kEof, "unsupported record type 06"},
        {"short start address", record(0x03, 0, {0, 0}) + kEof, "start address record must hold 4 bytes"},
        {"no end", record(0x00, 0, {1}), "no end-of-file record"},
        {"after end", kEof + record(0x00, 0, {1}), "line 2: data after the end-of-file record"},
        {"past the flash", record(0x00, 0x7FFF, {1, 2}) + kEof, "outside the flash"},
        {"high linear address", record(0x04, 0, {0x00, 0x01}) + record(0x00, 0, {1}) + kEof, "outside the flash"},
        {"RAM address", record(0x04, 0, {0x20, 0x00}) + record(0x00, 0, {1}) + kEof, "outside the flash"},
        {"two values", record(0x00, 0x10, {1}) + record(0x00, 0x10, {2}) + kEof, "two different values"},
        {"empty", kEof, "no bytes to program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse_intel_hex(c.text, "bad.hex");
            // Reached only when nothing was thrown. It records a failure and lets the loop go on
            // with the remaining cases.
            ADD_FAILURE() << "accepted";
        } catch (const ImageError& e) {
            const std::string what = e.what();
            // Searching backwards from position 0 can match only at the start, so this checks that
            // the message begins with the file name.
            EXPECT_EQ(what.rfind("bad.hex: ", 0), 0u) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
        }
    }
}

TEST(BinaryImage, StartsAtZeroAndMustFit) {
    // One byte more than a sector, so the second sector must be listed although only its first
    // byte is used.
    const FlashImage image = parse_binary(std::vector<uint8_t>(0x201, 0xAB), "a.bin");
    ASSERT_EQ(image.chunks.size(), 1u);
    EXPECT_EQ(image.chunks[0].address, 0u);
    EXPECT_EQ(image.sectors(), (std::vector<uint32_t>{0x0, 0x200}));
    // The limits on both sides: 0x8000 bytes fill the flash exactly, one more is refused, and so
    // is an empty file.
    EXPECT_NO_THROW(parse_binary(std::vector<uint8_t>(0x8000, 0), "full.bin"));
    EXPECT_THROW(parse_binary(std::vector<uint8_t>(0x8001, 0), "big.bin"), ImageError);
    EXPECT_THROW(parse_binary({}, "empty.bin"), ImageError);
}

TEST(ImageFiles, FormatFromExtensionOrElfMagic) {
    // The process id keeps test processes running at the same time from writing each other's
    // files.
    const std::string dir = ::testing::TempDir() + "/hc32_image_" + std::to_string(getpid());
    // The upper-case .HEX checks that the extension is recognised whatever its case; read as raw
    // binary, the data would start at 0 and not at 0x20.
    const std::string hex = dir + ".HEX", bin = dir + ".bin", other = dir + ".dat";
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before it is read back below.
    std::ofstream(hex) << record(0x00, 0x20, {5, 6}) << kEof;
    std::ofstream(bin, std::ios::binary) << std::string("\x01\x02", 2);
    std::ofstream(other) << "hello";
    EXPECT_EQ(read_flash_image(hex).chunks[0].address, 0x20u);
    EXPECT_EQ(read_flash_image(bin).chunks[0].bytes, (std::vector<uint8_t>{1, 2}));
    // Neither a known extension nor the ELF magic, so the format cannot be decided.
    EXPECT_THROW(read_flash_image(other), ImageError);
    EXPECT_THROW(read_flash_image(dir + "_missing.hex"), ImageError);
}

TEST(ImageFiles, ElfImagesLoadByLoadAddress) {
    // The ELF and the HEX file of one firmware build must give the same bytes.
    const std::string elf = HC32_FW_DIR "/radio_tx_26m.elf", hex = HC32_FW_DIR "/radio_tx_26m.hex";
    ASSERT_TRUE(std::ifstream(elf) && std::ifstream(hex)) << "radio_tx_26m is not built";
    // Comparing the whole flash contents makes it irrelevant how each format splits the same bytes
    // into chunks.
    EXPECT_EQ(read_flash_image(elf).flash_contents(), read_flash_image(hex).flash_contents());
}

TEST(ImageFiles, ElfImageLinkedForRamIsRefused) {
    try {
        // The expected message is about addresses, so the file must get through format detection
        // and ELF parsing before it is refused.
        read_flash_image(HC32_IAR_LOADER_DIR "/flashloader_iar.out");
        ADD_FAILURE() << "a RAM image was accepted";
    } catch (const ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("outside the flash"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace hc32sim
