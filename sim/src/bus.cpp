/*
 * Routes reads and writes by address to the attached peripheral models. attach() keeps the list
 * sorted by base address and refuses overlaps, and the binary search in find() depends on both.
 * read() and write() look up the peripheral with find(), report a diagnostic fault where there is
 * none, and log the access through record() while recording is on.
 */
#include "hc32sim/bus.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/core.h>

namespace hc32sim {

void Bus::attach(Peripheral& p) {
    for (const Peripheral* q : peripherals_)
        if (p.base() < q->base() + q->size() && q->base() < p.base() + p.size())
            throw std::logic_error(fmt::format("bus: {} overlaps {}", p.name(), q->name()));
    auto pos = std::upper_bound(peripherals_.begin(), peripherals_.end(), &p,
                                [](const Peripheral* a, const Peripheral* b) { return a->base() < b->base(); });
    peripherals_.insert(pos, &p);
    if (p.size() == 0) return;
    uint64_t last = (uint64_t(p.base()) + p.size() - 1) & ~uint64_t(kPageSize - 1);
    // The counter is 64-bit so that stepping past the last page of the address space ends the loop
    // instead of wrapping to 0. A page shared by two peripherals is announced once.
    for (uint64_t page = p.base() & ~(kPageSize - 1); page <= last; page += kPageSize)
        if (std::find(pages_.begin(), pages_.end(), uint32_t(page)) == pages_.end()) {
            pages_.push_back(uint32_t(page));
            if (page_added_) page_added_(uint32_t(page));
        }
}

// Returns nullptr, with `offset` untouched, where no peripheral lies. The unsigned subtraction
// checks both ends at once: with base 0x40000000 and size 0x400, address 0x3FFFFFFC gives
// 0xFFFFFFFC, which is not below the size.
Peripheral* Bus::find(uint32_t address, uint32_t* offset) const {
    // Firmware mostly talks to one model for a while (a poll, an SPI
    // exchange): the last one found answers without a search.
    if (Peripheral* p = last_found_; p && address - p->base() < p->size()) {
        if (offset) *offset = address - p->base();
        return p;
    }
    auto it = std::upper_bound(peripherals_.begin(), peripherals_.end(), address,
                               [](uint32_t a, const Peripheral* p) { return a < p->base(); });
    if (it == peripherals_.begin()) return nullptr;
    Peripheral* p = *--it;
    if (address - p->base() >= p->size()) return nullptr;
    if (offset) *offset = address - p->base();
    last_found_ = p;
    return p;
}

uint32_t Bus::read(uint32_t address, unsigned width) {
    uint32_t offset = 0;
    Peripheral* p = find(address, &offset);
    uint32_t value = 0;
    if (p) value = p->bus_read(offset, width);
    else
        diagnostics_.fault(fmt::format("unmodelled {}-bit read at {:#010x} (no peripheral there)", 8 * width, address));
    record(address, width, value, false);
    return value;
}

void Bus::write(uint32_t address, unsigned width, uint32_t value) {
    // Logged before the model acts, so the entry carries the time before the write takes effect;
    // read() logs afterwards, once the value is known.
    record(address, width, value, true);
    uint32_t offset = 0;
    Peripheral* p = find(address, &offset);
    if (p) p->bus_write(offset, width, value);
    else
        diagnostics_.fault(fmt::format("unmodelled {}-bit write of {:#x} at {:#010x} (no peripheral there)", 8 * width,
                                       value, address));
}

void Bus::record(uint32_t address, unsigned width, uint32_t value, bool write) {
    if (!recording_) return;
    accesses_.push_back(
        {clock_.scheduler().now(), clock_.cycles(), address, static_cast<uint8_t>(width), value, write});
}

// The range is half-open: an access at `hi` itself is left out.
std::vector<Access> Bus::accesses_in(uint32_t lo, uint32_t hi) const {
    std::vector<Access> out;
    for (const Access& a : accesses_)
        if (a.address >= lo && a.address < hi) out.push_back(a);
    return out;
}

}  // namespace hc32sim
