// A firmware image as the ELF file that ships: its loadable segments placed
// by their load (physical) addresses, as a programmer writes them into flash,
// and its symbol table for lookups by name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hc32sim {

struct Segment {
    uint32_t load_address;     // LMA: where the bytes are stored
    uint32_t virtual_address;  // VMA: where the program expects them at run time
    uint32_t memory_size;      // bytes the segment occupies at run time (>= bytes.size())
    uint32_t flags;            // PF_R / PF_W / PF_X
    std::vector<uint8_t> bytes;
};

struct Symbol {
    uint32_t address;  // as in the symbol table: functions carry the Thumb bit
    uint32_t size;
    bool function;
};

struct Section {
    std::string name;
    uint32_t address;
    uint32_t size;
    bool alloc, write, exec, nobits;
};

class ElfImage {
public:
    // Reads a 32-bit little-endian ARM executable. Throws std::runtime_error
    // with a one-line message naming the file when it cannot be used.
    static ElfImage load(const std::string& path);

    const std::string& path() const { return path_; }
    uint32_t entry() const { return entry_; }
    const std::vector<Segment>& segments() const { return segments_; }
    const std::vector<Section>& sections() const { return sections_; }
    const std::map<std::string, Symbol>& symbols() const { return symbols_; }
    std::optional<Symbol> symbol(const std::string& name) const;

private:
    std::string path_;
    uint32_t entry_ = 0;
    std::vector<Segment> segments_;
    std::vector<Section> sections_;
    std::map<std::string, Symbol> symbols_;
};

}  // namespace hc32sim
