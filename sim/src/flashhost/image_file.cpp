/*
 * Turns an ELF, Intel HEX or raw binary file into a FlashImage, a list of byte runs inside the 32
 * KiB flash. read_flash_image picks the parser by extension or, failing that, by the ELF magic.
 * The parsers feed an ImageBuilder: add checks range and conflicts, and finish joins the bytes
 * into chunks. Rejected input is reported as ImageError. The FlashImage methods then derive from
 * the chunks the blocks to erase or program and the full flash contents.
 */
#include "hc32sim/image_file.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include <fmt/core.h>

#include "hc32sim/elf_image.hpp"
#include "hc32sim/flash_controller.hpp"

namespace hc32sim {

namespace {

// One past the last flash address.
constexpr uint32_t kFlashEnd = flash::kArraySize;

// Collects bytes by address, refusing anything outside the flash and any
// address given two different values.
class ImageBuilder {
public:
    explicit ImageBuilder(const std::string& name) : name_(name) {}

    void add(uint64_t address, const uint8_t* data, size_t size, const std::string& where) {
        if (size == 0) return;
        // The room left is compared, so the sum cannot wrap. At 0x7ff0 there is room for 0x10
        // bytes: a size of 0x10 passes and 0x20 fails.
        if (address >= kFlashEnd || size > kFlashEnd - address)
            fail(fmt::format("{}: bytes at {:#x}..{:#x} lie outside the flash (0x0..0x7fff)", where, address,
                             address + size - 1));
        for (size_t i = 0; i < size; ++i) {
            // emplace leaves an existing byte alone, so a repeated address is accepted when the
            // value is the same.
            auto [it, inserted] = bytes_.emplace(static_cast<uint32_t>(address + i), data[i]);
            if (!inserted && it->second != data[i])
                fail(fmt::format("{}: address {:#x} is given two different values", where, address + i));
        }
    }

    // The map iterates by ascending address, so the chunks come out sorted, non-empty and
    // separated by gaps. blocks relies on this.
    FlashImage finish() const {
        if (bytes_.empty()) fail("no bytes to program");
        FlashImage image;
        for (auto [address, value] : bytes_) {
            // Bytes at 0, 1, 2 and 8 give a chunk of three bytes at 0 and a chunk of one byte at
            // 8.
            if (image.chunks.empty() || image.chunks.back().address + image.chunks.back().bytes.size() != address)
                image.chunks.push_back({address, {}});
            image.chunks.back().bytes.push_back(value);
        }
        return image;
    }

    [[noreturn]] void fail(const std::string& why) const { throw ImageError(fmt::format("{}: {}", name_, why)); }

private:
    // A reference, so the name passed in must outlive the builder.
    const std::string& name_;
    std::map<uint32_t, uint8_t> bytes_;
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string lower_extension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "build.hex/image" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot);
    // tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ImageError(fmt::format("{}: cannot open file", path));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

FlashImage read_elf(const std::string& path) {
    // The lambda lets elf be initialised from inside a try block, so that loader errors reach the
    // caller as ImageError.
    ElfImage elf = [&] {
        try {
            return ElfImage::load(path);
        } catch (const std::runtime_error& e) {
            throw ImageError(e.what());
        }
    }();
    ImageBuilder builder(path);
    // The load address says where the bytes are stored in flash; initialised data has its virtual
    // address in RAM. Segments without file bytes add nothing.
    for (const Segment& s : elf.segments())
        builder.add(s.load_address, s.bytes.data(), s.bytes.size(), fmt::format("segment at {:#x}", s.load_address));
    return builder.finish();
}

}  // namespace

uint32_t FlashImage::byte_count() const {
    uint32_t n = 0;
    for (const auto& c : chunks) n += static_cast<uint32_t>(c.bytes.size());
    return n;
}

// Start addresses of the size-aligned blocks the chunks touch, ascending and without duplicates.
// With size 256, a chunk of 0x20 bytes at 0x1f0 ends at 0x20f and gives 0x100 and 0x200. Another
// chunk at 0x280 adds nothing, since 0x200 is already last.
std::vector<uint32_t> FlashImage::blocks(uint32_t size) const {
    std::vector<uint32_t> result;
    for (const auto& c : chunks) {
        // The inclusive end needs a non-empty chunk; an empty one at address 0 would wrap.
        const uint32_t last = c.address + static_cast<uint32_t>(c.bytes.size()) - 1;
        for (uint32_t b = c.address / size; b <= last / size; ++b)
            if (result.empty() || result.back() != b * size) result.push_back(b * size);
    }
    return result;
}

std::vector<uint32_t> FlashImage::sectors() const { return blocks(flash::kSectorSize); }

// The index is the flash address. Gaps hold 0xFF, so whole sectors and pages can be cut from the
// result.
std::vector<uint8_t> FlashImage::flash_contents() const {
    std::vector<uint8_t> flash(flash::kArraySize, 0xFF);
    for (const auto& c : chunks) std::copy(c.bytes.begin(), c.bytes.end(), flash.begin() + c.address);
    return flash;
}

// Handles one record per line. The base address and the end flag carry over from line to line; a
// blank line is skipped even after the end record.
FlashImage parse_intel_hex(const std::string& text, const std::string& name) {
    ImageBuilder builder(name);
    uint32_t base = 0;  // from record types 02 and 04
    bool ended = false;
    size_t line_number = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_number;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (line.empty()) continue;
        auto fail = [&](const std::string& why) { builder.fail(fmt::format("line {}: {}", line_number, why)); };
        if (ended) fail("data after the end-of-file record");
        if (line[0] != ':') fail("a record must start with ':'");
        // The shortest record has 11 characters: the colon and two digits each for count, address
        // high, address low, type and checksum.
        if ((line.size() - 1) % 2 != 0 || line.size() < 11) fail("record too short or of odd length");
        std::vector<uint8_t> rec;
        for (size_t i = 1; i < line.size(); i += 2) {
            const int hi = hex_digit(line[i]), lo = hex_digit(line[i + 1]);
            if (hi < 0 || lo < 0) fail("not a hexadecimal digit");
            rec.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        const size_t count = rec[0];
        if (rec.size() != count + 5) fail(fmt::format("byte count {} does not match the record length", count));
        // The checksum byte makes the record's sum 0 modulo 256. In ":00000001FF" the sum is 0x01
        // + 0xFF = 0x100, which leaves 0.
        uint8_t sum = 0;
        for (uint8_t b : rec) sum = static_cast<uint8_t>(sum + b);
        if (sum != 0) fail("checksum mismatch");
        const uint32_t offset = (uint32_t{rec[1]} << 8) | rec[2];
        const uint8_t type = rec[3];
        const uint8_t* data = rec.data() + 4;
        switch (type) {
            case 0x00:
                builder.add(uint64_t{base} + offset, data, count, fmt::format("line {}", line_number));
                break;
            case 0x01:
                if (count != 0) fail("end-of-file record with data");
                ended = true;
                break;
            case 0x02:
                if (count != 2) fail("extended segment address record must hold 2 bytes");
                // Replaces the base instead of adding to it. Data 01 00 gives 0x1000, so a
                // following record at offset 0x0020 lands at 0x1020.
                base = ((uint32_t{data[0]} << 8) | data[1]) << 4;
                break;
            case 0x04:
                if (count != 2) fail("extended linear address record must hold 2 bytes");
                // Here the data is the upper half of the address: 00 01 gives 0x10000.
                base = ((uint32_t{data[0]} << 8) | data[1]) << 16;
                break;
            case 0x03:  // objcopy writes the entry point so when it lies below 1 MiB
            case 0x05:
                if (count != 4) fail("start address record must hold 4 bytes");
                break;  // the entry point; on this chip the vector table decides
            default:
                fail(fmt::format("unsupported record type {:02X}", type));
        }
    }
    // A missing end record means the text may have been cut off, so the image is refused even if
    // its records were valid.
    if (!ended) builder.fail("no end-of-file record");
    return builder.finish();
}

FlashImage parse_binary(const std::vector<uint8_t>& bytes, const std::string& name) {
    ImageBuilder builder(name);
    // Gives a message about the file's size before add would complain about a range. An empty file
    // is refused by finish.
    if (bytes.size() > kFlashEnd) builder.fail(fmt::format("{} bytes do not fit into the 32 KiB flash", bytes.size()));
    builder.add(0, bytes.data(), bytes.size(), "binary");
    return builder.finish();
}

// The extension wins over the content: an ELF file named .bin is taken as raw bytes.
ImageFormat detect_image_format(const std::string& path) {
    const std::string ext = lower_extension(path);
    if (ext == ".hex" || ext == ".ihex") return ImageFormat::Hex;
    if (ext == ".bin") return ImageFormat::Bin;
    const std::vector<uint8_t> head = read_file(path);
    // The literal is split because a hex escape takes as many hex digits as follow, and the E of
    // ELF would be one.
    if (head.size() >= 4 && std::memcmp(head.data(),
                                        "\x7f"
                                        "ELF",
                                        4) == 0)
        return ImageFormat::Elf;
    throw ImageError(fmt::format("{}: not an ELF file, and no .hex or .bin extension", path));
}

FlashImage read_flash_image(const std::string& path) {
    switch (detect_image_format(path)) {
        case ImageFormat::Hex: {
            const std::vector<uint8_t> bytes = read_file(path);
            return parse_intel_hex(std::string(bytes.begin(), bytes.end()), path);
        }
        case ImageFormat::Bin:
            return parse_binary(read_file(path), path);
        case ImageFormat::Elf:
            break;
    }
    return read_elf(path);
}

}  // namespace hc32sim
