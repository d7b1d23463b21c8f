// The Cortex-M0+ exception state (ARMv6-M): which exceptions are pending and
// active, their priorities, and which one the core takes next. Pure logic:
// the NVIC, SCB and SysTick models are its register front, the core asks it
// at instruction boundaries and tells it about entries and returns.
//
// Priorities are levels: -2 NMI, -1 HardFault (fixed), 0..3 for the others
// (the two implemented bits of their priority fields); a lower level is more
// urgent. Thread mode runs at kThreadLevel, below every configurable level.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "hc32sim/chip_map.hpp"

namespace hc32sim {

namespace exc {
constexpr int kReset = 1, kNmi = 2, kHardFault = 3, kSvc = 11, kPendSv = 14, kSysTick = 15, kIrq0 = 16;
constexpr int kCount = kIrq0 + chip::kIrqCount;
constexpr int kThreadLevel = 4;
constexpr int kLowestLevel = 3;
constexpr int irq_number(int irq) { return kIrq0 + irq; }
}  // namespace exc

class ExceptionState {
public:
    ExceptionState() { reset(); }

    // Everything to its reset value (priorities 0, nothing pending or active).
    void reset();

    // --- Configuration (NVIC, SCB) --------------------------------------
    uint32_t enabled_irqs() const { return enabled_irqs_; }
    void enable_irqs(uint32_t mask) { enabled_irqs_ |= mask; }
    void disable_irqs(uint32_t mask) { enabled_irqs_ &= ~mask; }
    // Level 0..3 of a configurable exception (SVCall, PendSV, SysTick, IRQs).
    void set_level(int n, int level);
    int priority(int n) const { return level_[n]; }
    // SysTick's TICKINT: whether the counter pends its exception.
    void set_systick_interrupt(bool on) { systick_interrupt_ = on; }
    bool systick_interrupt() const { return systick_interrupt_; }

    // --- Pending and active --------------------------------------------
    bool pending(int n) const { return (pending_ >> n) & 1; }
    bool active(int n) const { return (active_ >> n) & 1; }
    uint32_t pending_irqs() const { return uint32_t(pending_ >> exc::kIrq0); }
    void set_pending(int n);
    // A level line still asserted keeps its IRQ pending.
    void clear_pending(int n);
    // A peripheral's interrupt line: asserted while its flag and enable are
    // set. Rising pends the IRQ; one still asserted when its handler returns
    // pends it again.
    void set_line(int irq, bool asserted);
    bool line(int irq) const { return (lines_ >> irq) & 1; }

    // --- For the core ----------------------------------------------------
    // Highest active level, kThreadLevel with none active; PRIMASK raises it to 0.
    int execution_priority(bool primask) const;
    // The pending exception that would be taken next regardless of the
    // execution priority (enabled IRQs only; ties go to the lower number); 0: none.
    int highest_pending() const;
    // The pending exception that preempts at the current execution
    // priority; 0: none. Cheap while nothing enabled is pending.
    int preempting(bool primask) const { return (pending_ & takeable()) == 0 ? 0 : preempting_slow(primask); }
    // An interrupt source is enabled (an NVIC enable or SysTick's TICKINT):
    // something outside the core can pend an exception.
    bool sources_enabled() const { return enabled_irqs_ != 0 || systick_interrupt_; }
    // An enabled source could pend an exception that preempts now.
    bool armed(bool primask) const;

    // Entry: pending becomes active; `n` runs.
    void activate(int n);
    // Return from `n`; `to` is the exception number returned to (0: thread).
    void deactivate(int n, int to);
    // The exception running now (IPSR), 0 in thread mode.
    int current() const { return current_; }
    void set_current(int n) { current_ = n; }

    // --- SCB state the core uses -----------------------------------------
    uint32_t vtor() const { return vtor_; }
    void set_vtor(uint32_t v) { vtor_ = v; }
    bool sleep_on_exit = false;
    bool sev_on_pend = false;
    // The event register of WFE/SEV.
    bool event = false;
    // AIRCR.SYSRESETREQ was written with its key.
    std::function<void()> on_reset_request;

private:
    uint64_t takeable() const { return (uint64_t(enabled_irqs_) << exc::kIrq0) | kSystemExceptions; }
    int preempting_slow(bool primask) const;
    static constexpr uint64_t kSystemExceptions = (1ull << exc::kNmi) | (1ull << exc::kHardFault) |
                                                  (1ull << exc::kSvc) | (1ull << exc::kPendSv) |
                                                  (1ull << exc::kSysTick);

    std::array<int8_t, exc::kCount> level_{};
    uint64_t pending_ = 0;
    uint64_t active_ = 0;
    uint32_t enabled_irqs_ = 0;
    uint32_t lines_ = 0;
    bool systick_interrupt_ = false;
    int current_ = 0;
    uint32_t vtor_ = 0;
};

}  // namespace hc32sim
