/*
 * Owns the translated blocks in a map and keeps raw pointers to them in the table, so a block's
 * slot must be cleared before the block is erased.
 */
#include "core/block_cache.hpp"

namespace hc32sim::core {

BlockCache::BlockCache() : table_((kFlashSize + kRamSize) / 2, nullptr) {}

const Block* BlockCache::find_slow(uint32_t address, uint32_t size, const Block** slot) {
    auto it = blocks_.find(key(address, size));
    if (it == blocks_.end()) return nullptr;
    if (slot) *slot = it->second.get();
    return it->second.get();
}

// emplace keeps a block already held for the same address and size, and that one is then returned.
const Block& BlockCache::add(std::unique_ptr<Block> block) {
    const Block& b = *blocks_.emplace(key(block->address, block->size), std::move(block)).first->second;
    if (const Block** slot = slot_of(b.address)) *slot = &b;
    return b;
}

void BlockCache::forget(uint32_t address, uint32_t size) {
    for (auto it = blocks_.begin(); it != blocks_.end();) {
        const Block& b = *it->second;
        if (b.address < address + uint64_t(size) && address < b.address + uint64_t(b.size)) {
            // The slot may point to a block of another size at this address; it is then left
            // alone.
            if (const Block** slot = slot_of(b.address); slot && *slot == &b) *slot = nullptr;
            it = blocks_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace hc32sim::core
