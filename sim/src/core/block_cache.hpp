// Translated blocks by start address and size, with a table of the last
// block seen at each halfword of flash and RAM: an O(1) lookup for the
// block hook (a hit still needs the same size).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/translator.hpp"

namespace hc32sim::core {

class BlockCache {
public:
    BlockCache();

    // The block translated for [address, address + size), or nullptr.
    const Block* find(uint32_t address, uint32_t size) {
        const Block** slot = slot_of(address);
        if (slot && *slot && (*slot)->size == size) return *slot;
        return find_slow(address, size, slot);
    }
    const Block& add(std::unique_ptr<Block> block);
    // Drops every block that overlaps [address, address + size).
    void forget(uint32_t address, uint32_t size);

private:
    static uint64_t key(uint32_t address, uint32_t size) { return (uint64_t(size) << 32) | address; }
    const Block** slot_of(uint32_t address) {
        if (address - kFlashBase < kFlashSize) return &table_[(address - kFlashBase) / 2];
        if (address - kRamBase < kRamSize) return &table_[(kFlashSize + address - kRamBase) / 2];
        return nullptr;
    }
    const Block* find_slow(uint32_t address, uint32_t size, const Block** slot);

    std::unordered_map<uint64_t, std::unique_ptr<Block>> blocks_;
    std::vector<const Block*> table_;  // flash halfwords, then RAM halfwords
};

}  // namespace hc32sim::core
