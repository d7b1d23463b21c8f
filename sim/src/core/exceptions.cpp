/*
 * Keeps pending and active exceptions as 64-bit masks indexed by exception number, beside a
 * priority level per number where lower is more urgent. Raised lines and direct requests set
 * pending bits, and the most urgent one is weighed against the current execution priority.
 * Activation and deactivation then move a number out of one mask and through the other.
 */
#include "hc32sim/exceptions.hpp"

#include <algorithm>
#include <bit>

namespace hc32sim {

void ExceptionState::reset() {
    level_.fill(0);
    level_[exc::kReset] = -3;
    level_[exc::kNmi] = -2;
    level_[exc::kHardFault] = -1;
    pending_ = active_ = 0;
    enabled_irqs_ = lines_ = 0;
    systick_interrupt_ = false;
    current_ = 0;
    vtor_ = 0;
    sleep_on_exit = sev_on_pend = event = false;
}

void ExceptionState::set_level(int n, int level) {
    if (n > exc::kHardFault) level_[n] = int8_t(level);
}

void ExceptionState::set_pending(int n) {
    uint64_t bit = 1ull << n;
    // Only the step from not pending to pending signals the event; pending an exception again does
    // not.
    if ((pending_ & bit) == 0 && sev_on_pend) event = true;
    pending_ |= bit;
}

void ExceptionState::clear_pending(int n) {
    // While its line stays high, an interrupt that is not active cannot be cleared.
    if (n >= exc::kIrq0 && line(n - exc::kIrq0) && !active(n)) return;
    pending_ &= ~(1ull << n);
}

void ExceptionState::set_line(int irq, bool asserted) {
    uint32_t bit = 1u << irq;
    bool rising = asserted && (lines_ & bit) == 0;
    lines_ = asserted ? lines_ | bit : lines_ & ~bit;
    if (rising) set_pending(exc::irq_number(irq));
}

int ExceptionState::execution_priority(bool primask) const {
    int level = exc::kThreadLevel;
    for (uint64_t a = active_; a; a &= a - 1) level = std::min(level, int(level_[std::countr_zero(a)]));
    return primask ? std::min(level, 0) : level;
}

int ExceptionState::highest_pending() const {
    int best = 0;
    for (uint64_t p = pending_ & takeable(); p; p &= p - 1) {
        int n = std::countr_zero(p);
        // Numbers come in ascending order and the comparison is strict, so on equal levels the
        // lowest number wins.
        if (best == 0 || level_[n] < level_[best]) best = n;
    }
    return best;
}

int ExceptionState::preempting_slow(bool primask) const {
    int best = highest_pending();
    return best != 0 && level_[best] < execution_priority(primask) ? best : 0;
}

bool ExceptionState::armed(bool primask) const {
    int now = execution_priority(primask);
    if (systick_interrupt_ && level_[exc::kSysTick] < now) return true;
    for (uint32_t e = enabled_irqs_; e; e &= e - 1)
        if (level_[exc::kIrq0 + std::countr_zero(e)] < now) return true;
    return false;
}

void ExceptionState::activate(int n) {
    pending_ &= ~(1ull << n);
    active_ |= 1ull << n;
    current_ = n;
}

void ExceptionState::deactivate(int n, int to) {
    active_ &= ~(1ull << n);
    current_ = to;
    // A line still high at the end of its handler pends the interrupt again, since set_line reacts
    // only to rising edges.
    if (n >= exc::kIrq0 && line(n - exc::kIrq0)) set_pending(n);
}

}  // namespace hc32sim
