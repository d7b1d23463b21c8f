// Base of every memory-mapped peripheral model: a register map declared as
// data, stored values, and hooks for behaviour. Any access to an offset the
// map does not declare is reported as unmodelled and stops the run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hc32sim/register_layout.hpp"
#include "hc32sim/time.hpp"

namespace hc32sim {

// Where models report what must stop a run: faults, unmodelled accesses,
// protocol violations. The run stops at the end of the current instruction
// block and the first message is what the user sees.
class Diagnostics {
public:
    virtual ~Diagnostics() = default;
    virtual void fault(std::string message) = 0;
    // Not a fault: the run should stop at the next instruction block (for
    // example a test's condition has been met). The run can go on afterwards.
    virtual void request_stop(std::string /*reason*/) {}
};

// What every model needs from the module it sits in.
struct SimContext {
    Scheduler& scheduler;
    CoreClock& clock;
    Diagnostics& diagnostics;
};

// How a polling loop on one register may be skipped ahead by the CPU model
// without changing what the firmware observes.
struct PollHint {
    enum class Kind : uint8_t {
        None,         // no promise: every read must really happen
        Stable,       // reads return the same value until `stable_until` (unless written)
        DownCounter,  // value drops by one per core cycle, wrapping from 0 to `reload`
    };
    Kind kind = Kind::None;
    SimTime stable_until = 0;
    uint32_t reload = 0;
};

class Peripheral {
public:
    Peripheral(SimContext ctx, std::string name, uint32_t base, uint32_t size, std::span<const RegisterDef> registers);
    virtual ~Peripheral() = default;
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    const std::string& name() const { return name_; }
    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }
    std::span<const RegisterDef> registers() const { return registers_; }

    // Bus side: `offset` from base, `width` 1, 2 or 4 bytes. Sub-word
    // accesses address byte lanes of the 32-bit register that holds them.
    uint32_t bus_read(uint32_t offset, unsigned width);
    void bus_write(uint32_t offset, unsigned width, uint32_t value);

    // Value a read would return now, without side effects (for traces and
    // the poll skipper). Unknown offsets give 0.
    virtual uint32_t peek(uint32_t offset) const;
    virtual PollHint poll_hint(uint32_t /*offset*/) const { return {}; }

    // Back to the reset values; models with more state extend this.
    virtual void reset();

    // Stored value of the register at `offset` (must be declared).
    uint32_t stored(uint32_t offset) const { return values_[checked_slot(offset)]; }
    // Field of a register by names, for tests and reports: field("CR", "SPEN").
    uint32_t field(const char* reg, const char* field) const;

    const RegisterDef* find(uint32_t offset) const;

protected:
    // Called for a read of a declared register; `stored` is its stored value.
    virtual uint32_t on_read(const RegisterDef& /*reg*/, uint32_t stored) { return stored; }
    // Called after a write has been merged into the stored value. `written`
    // is the full 32-bit value with the written lanes in place, `lanes` the
    // mask of the bytes the access covered.
    virtual void on_write(const RegisterDef& /*reg*/, uint32_t /*old_value*/, uint32_t /*written*/,
                          uint32_t /*lanes*/) {}

    // Inline: models read and write their registers at every access.
    uint32_t& stored_ref(uint32_t offset) { return values_[checked_slot(offset)]; }
    void set_stored(uint32_t offset, uint32_t value) { stored_ref(offset) = value; }
    void fault(const std::string& message) { ctx_.diagnostics.fault(name_ + ": " + message); }

    SimContext ctx_;

private:
    void unmodelled(uint32_t offset, unsigned width, bool write, uint32_t value);
    // Index into registers_, -1: none.
    int slot(uint32_t offset) const {
        return offset % 4 != 0 || offset / 4 >= slot_by_word_.size() ? -1 : slot_by_word_[offset / 4];
    }
    size_t checked_slot(uint32_t offset) const {
        const int i = slot(offset);
        if (i < 0) no_register(offset);
        return size_t(i);
    }
    [[noreturn]] void no_register(uint32_t offset) const;

    std::string name_;
    uint32_t base_;
    uint32_t size_;
    std::span<const RegisterDef> registers_;
    std::vector<uint32_t> values_;
    std::vector<int16_t> slot_by_word_;  // offset / 4 -> index into registers_, -1: none
};

}  // namespace hc32sim
