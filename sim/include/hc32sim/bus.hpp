// The peripheral bus: routes the core's accesses to the peripheral models by
// address, reports addresses no model covers, and can record every access.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "hc32sim/peripheral.hpp"
#include "hc32sim/time.hpp"

namespace hc32sim {

// The bus answers in pages of this size: the core maps each page that
// holds a model to the bus, and nothing else.
constexpr uint32_t kPageSize = 4 * 1024;

struct Access {
    SimTime time;
    uint64_t cycle;
    uint32_t address;
    uint8_t width;  // bytes: 1, 2 or 4
    uint32_t value;
    bool write;
    bool operator==(const Access&) const = default;
};

class Bus {
public:
    Bus(CoreClock& clock, Diagnostics& diagnostics) : clock_(clock), diagnostics_(diagnostics) {}

    // The model answers for [base, base + size). Ranges must not overlap.
    void attach(Peripheral& p);
    const std::vector<Peripheral*>& peripherals() const { return peripherals_; }
    // Bases of the pages that hold a model, in the order models claimed them.
    const std::vector<uint32_t>& pages() const { return pages_; }
    // Called with the base of each page a later attach() adds (one
    // listener: the core that maps the pages; nullptr to stop).
    void on_page_added(std::function<void(uint32_t base)> listener) { page_added_ = std::move(listener); }

    // The model at `address` and the offset into it; nullptr when none.
    Peripheral* find(uint32_t address, uint32_t* offset = nullptr) const;

    uint32_t read(uint32_t address, unsigned width);
    void write(uint32_t address, unsigned width, uint32_t value);

    void set_recording(bool on) { recording_ = on; }
    bool recording() const { return recording_; }
    const std::vector<Access>& accesses() const { return accesses_; }
    // Recorded accesses with lo <= address < hi, in order.
    std::vector<Access> accesses_in(uint32_t lo, uint32_t hi) const;
    void clear_recording() { accesses_.clear(); }

private:
    void record(uint32_t address, unsigned width, uint32_t value, bool write);

    CoreClock& clock_;
    Diagnostics& diagnostics_;
    std::vector<Peripheral*> peripherals_;  // sorted by base
    mutable Peripheral* last_found_ = nullptr;
    std::vector<uint32_t> pages_;
    std::function<void(uint32_t base)> page_added_;
    bool recording_ = false;
    std::vector<Access> accesses_;
};

}  // namespace hc32sim
