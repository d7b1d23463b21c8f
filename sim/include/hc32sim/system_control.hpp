// The Cortex-M0+ system control space the firmware touches: SysTick, the
// NVIC registers and the SCB words of a start-up and SystemInit. Exception
// entry is not modelled: this system runs without interrupts, so an IRQ that
// is both enabled and pending, or a SysTick interrupt enable, is reported.
// ARMv6-M allows only word accesses here; anything narrower is reported.
#pragma once

#include <array>

#include "hc32sim/peripheral.hpp"

namespace hc32sim {

class ClockControlModel;

// A block of the system control space: whole-word writes only.
class ScsPeripheral : public Peripheral {
protected:
    using Peripheral::Peripheral;
    // Undoes and reports a narrower write; true when the write must be ignored.
    bool reject_narrow_write(const RegisterDef& reg, uint32_t old_value, uint32_t lanes);
};

class NvicModel : public ScsPeripheral {
public:
    explicit NvicModel(SimContext ctx);

    void reset() override;
    bool enabled(int irq) const;
    bool pending(int irq) const;
    // Priority level 0..3 (the two implemented bits of the IPR byte).
    int priority(int irq) const;
    // A peripheral's interrupt line is asserted.
    void set_pending(int irq);
    // A peripheral's interrupt line, as a level: a source asserts it while
    // its flag and enable bits are both set. An asserted line pends its IRQ.
    void set_line(int irq, bool asserted);
    bool line(int irq) const { return (lines_ >> irq) & 1; }

protected:
    void on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t lanes) override;
    uint32_t on_read(const RegisterDef& reg, uint32_t stored) override;

private:
    void check_enabled_pending();
    uint32_t enabled_ = 0;
    uint32_t pending_ = 0;
    uint32_t lines_ = 0;
};

class ScbModel : public ScsPeripheral {
public:
    explicit ScbModel(SimContext ctx);

    uint32_t vtor() const;
    // Priority level 0..3 of the SysTick exception (SHPR3).
    int systick_priority() const;

protected:
    void on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t lanes) override;
    uint32_t on_read(const RegisterDef& reg, uint32_t stored) override;
};

// The 24-bit down-counter. Its value is computed from CoreClock::cycles()
// when it reads, so it costs nothing while nobody looks.
class SysTickModel : public ScsPeripheral {
public:
    SysTickModel(SimContext ctx, const ClockControlModel& clock);

    void reset() override;
    uint32_t value() const;
    bool counting() const;

    uint32_t peek(uint32_t offset) const override;
    PollHint poll_hint(uint32_t offset) const override;

protected:
    void on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t lanes) override;
    uint32_t on_read(const RegisterDef& reg, uint32_t stored) override;

private:
    // Counts since the base point, when counting core cycles.
    uint64_t counts_since_base() const;
    bool wrapped_since_base() const;
    void rebase();
    bool counts_core_cycles(bool report);
    uint32_t calib() const;

    const ClockControlModel& clock_;
    uint32_t base_value_ = 0;
    uint64_t base_cycle_ = 0;
    bool countflag_ = false;
};

}  // namespace hc32sim
