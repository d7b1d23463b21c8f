// Images that a programmer writes into the module's flash: an ELF executable
// (its loadable contents by load address), an Intel HEX file or a raw binary
// from address 0. Every byte must land inside the 32 KiB flash; anything
// else, or a damaged file, is refused as a whole with a one-line message.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace hc32sim {

struct ImageChunk {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

struct FlashImage {
    std::vector<ImageChunk> chunks;  // sorted by address, never overlapping

    uint32_t byte_count() const;
    // Start of every `size`-aligned block of `size` bytes the image touches, ascending.
    std::vector<uint32_t> blocks(uint32_t size) const;
    // The 512-byte sectors the image touches.
    std::vector<uint32_t> sectors() const;
    // The image over erased flash (0xFF): all 32 KiB.
    std::vector<uint8_t> flash_contents() const;
};

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ImageFormat : uint8_t { Elf, Hex, Bin };

// By extension (.hex/.ihex, .bin), otherwise by the ELF magic; the
// message of a refused file names it.
ImageFormat detect_image_format(const std::string& path);
FlashImage read_flash_image(const std::string& path);

// Parsers on their own, for files already in memory. `name` goes into messages.
FlashImage parse_intel_hex(const std::string& text, const std::string& name);
FlashImage parse_binary(const std::vector<uint8_t>& bytes, const std::string& name);

}  // namespace hc32sim
