// The Cortex-M0+ system control space: SysTick, the NVIC and the SCB, the
// register front of the exception state (hc32sim/exceptions.hpp) that the
// core takes its exceptions from. ARMv6-M allows only word accesses here;
// anything narrower is reported.
#pragma once

#include <array>
#include <optional>

#include "hc32sim/exceptions.hpp"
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
    NvicModel(SimContext ctx, ExceptionState& exceptions);

    void reset() override;
    bool enabled(int irq) const;
    bool pending(int irq) const;
    // Priority level 0..3 (the two implemented bits of the IPR byte).
    int priority(int irq) const;
    // A peripheral's interrupt event: pends its IRQ.
    void set_pending(int irq);
    // A peripheral's interrupt line, as a level: a source asserts it while
    // its flag and enable bits are both set. Asserting pends the IRQ, and a
    // line still asserted when its handler returns pends it again.
    void set_line(int irq, bool asserted);
    bool line(int irq) const { return exceptions_.line(irq); }

protected:
    void on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t lanes) override;
    uint32_t on_read(const RegisterDef& reg, uint32_t stored) override;

private:
    ExceptionState& exceptions_;
};

class ScbModel : public ScsPeripheral {
public:
    ScbModel(SimContext ctx, ExceptionState& exceptions);

    uint32_t vtor() const;
    // Priority level 0..3 of the SysTick exception (SHPR3).
    int systick_priority() const;
    uint32_t peek(uint32_t offset) const override;

protected:
    void on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t lanes) override;
    uint32_t on_read(const RegisterDef& reg, uint32_t stored) override;

private:
    ExceptionState& exceptions_;
};

// The 24-bit down-counter. Its value is computed from CoreClock::cycles()
// when it reads, so it costs nothing while nobody looks. With TICKINT set,
// the cycle of the next wrap to 0 is computed the same way and scheduled:
// the SysTick exception pends at exactly that cycle.
class SysTickModel : public ScsPeripheral {
public:
    SysTickModel(SimContext ctx, const ClockControlModel& clock, ExceptionState& exceptions);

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
    // Schedules the next wrap to 0 while TICKINT is set and the counter runs.
    void schedule_tick();
    void tick();
    void cancel_tick();

    const ClockControlModel& clock_;
    ExceptionState& exceptions_;
    std::optional<Scheduler::EventId> tick_event_;
    uint64_t tick_cycle_ = 0;  // cycle of the scheduled wrap
    uint32_t base_value_ = 0;
    uint64_t base_cycle_ = 0;
    bool countflag_ = false;
};

}  // namespace hc32sim
