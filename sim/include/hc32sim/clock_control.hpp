// Clock control of the HC32L110 (M0P_CLOCK): oscillator enables with their
// start-up times, the system clock switch and prescalers, the key protection
// of SYSCTRL0/SYSCTRL1/RCH_CR, the peripheral clock gates and the SysTick
// reference. Every change of HCLK or PCLK goes to the CoreClock at once.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "hc32sim/peripheral.hpp"

namespace hc32sim {

enum class ClockSource : uint8_t { Rch = 0, Xth = 1, Rcl = 2, Xtl = 3 };

class ClockControlModel : public Peripheral {
public:
    explicit ClockControlModel(SimContext ctx);

    void reset() override;

    ClockSource source() const;
    bool enabled(ClockSource s) const;
    bool stable(ClockSource s) const;
    uint32_t oscillator_hz(ClockSource s) const;
    uint32_t sysclk_hz() const { return oscillator_hz(source()); }
    uint32_t hclk_hz() const;
    uint32_t pclk_hz() const;

    // `gate` is a PERI_CLKEN field (chip::clk::peri_clken).
    bool gate_open(const Field& gate) const;
    // Reports "<who> accessed with its clock gate closed" and returns false
    // when the gate is closed.
    bool check_gate(const Field& gate, const char* who);

    // SYSTICK_CR.CLK_SEL: the reference SysTick counts when CTRL.CLKSOURCE is 0.
    uint32_t systick_reference() const;

    // Called after every change of a frequency or a gate, for the models that
    // time themselves from PCLK.
    void on_change(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

    // Frequencies of the RC oscillators for a trim value (the factory trims
    // give the exact nominal frequencies).
    static uint32_t rch_hz(uint32_t trim);
    static uint32_t rcl_hz(uint32_t trim);

    // Protected writes accepted since reset, for tests and reports.
    unsigned protected_writes() const { return protected_writes_; }

protected:
    void on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t lanes) override;
    uint32_t on_read(const RegisterDef& reg, uint32_t stored) override;

private:
    struct Oscillator {
        bool stable = false;
        Scheduler::EventId startup_event = 0;
    };
    void key_write(uint32_t written, uint32_t lanes);
    void sysctrl0_changed(uint32_t old_value);
    void start_oscillator(ClockSource s);
    void stop_oscillator(ClockSource s);
    SimTime startup_time(ClockSource s) const;
    void update_frequencies();
    void notify();

    enum class KeyState : uint8_t { Locked, FirstKey, Open };
    KeyState key_ = KeyState::Locked;
    std::array<Oscillator, 4> osc_{};
    unsigned protected_writes_ = 0;
    std::vector<std::function<void()>> listeners_;
};

}  // namespace hc32sim
