// A base timer (TIM0..2 share the layout), modelled for its use as the UART
// baud-rate generator: mode 2 (16-bit auto-reload) from PCLK / PRS. The count
// and UIF are computed from the time when read. Only with CR.IE set is an
// overflow an event: the one that sets UIF raises the interrupt line at its
// own cycle, and the line stays high until ICLR clears UIF or IE goes.
#pragma once

#include <functional>
#include <vector>

#include "hc32sim/peripheral.hpp"

namespace hc32sim {

class ClockControlModel;
class NvicModel;

class BaseTimerModel : public Peripheral {
public:
    BaseTimerModel(SimContext ctx, ClockControlModel& clock, NvicModel& nvic, std::string name, uint32_t base, int irq);

    void reset() override;

    // Counting in mode 2 with its clock gate open and PCLK running.
    bool clocking() const;
    // Timer clocks per overflow (0x10000 - ARR), times the prescaler: PCLK
    // cycles between two overflows. 0 when not clocking.
    uint64_t pclk_cycles_per_overflow() const;
    uint16_t count() const;
    uint64_t overflows() const;

    // Run, reload, prescaler or clock changed (the UART it clocks re-times).
    void on_change(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

    uint32_t peek(uint32_t offset) const override;

protected:
    void on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t lanes) override;
    uint32_t on_read(const RegisterDef& reg, uint32_t stored) override;

private:
    uint64_t ticks_since_base() const;
    void rebase();
    void clock_changed();
    bool uif() const;
    // Timer ticks from the base point to the next overflow.
    uint64_t next_overflow_tick() const;
    // The first time at which ticks_since_base() reaches `ticks`.
    SimTime tick_time(uint64_t ticks) const;
    // Line level now, and the event that raises it at the overflow to come.
    void update_line();
    void notify();

    ClockControlModel& clock_;
    NvicModel& nvic_;
    int irq_;
    bool was_clocking_ = false;
    SimTime base_time_ = 0;
    uint32_t base_pclk_ = 0;
    uint16_t base_count_ = 0;
    uint64_t base_overflows_ = 0;
    uint64_t overflows_at_clear_ = 0;
    Scheduler::EventId irq_event_ = 0;
    std::vector<std::function<void()>> listeners_;
};

}  // namespace hc32sim
