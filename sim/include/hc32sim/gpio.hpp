// GPIO of the HC32L110 (M0P_GPIO): per pin a function select, and per port
// direction, latch, analog select, drive strength, pulls, open drain and the
// port interrupt. The model owns the 32 pin Nets ("P00".."P37") and puts the
// MCU's drive on them; peripherals reach their pins only through the
// function select.
//
// Port interrupt (ASSUMED, docs/chip-facts.md): a digital pin's rising or
// falling edge, seen on its Net at the moment the level changes, latches the
// pin's STAT bit when RIE or FIE enables it, until ICLR clears it; HIE and LIE
// set the bit for as long as the level holds. Each port has one line
// (IRQ kPort0Irq + port), asserted while a STAT bit of a pin with an enable
// is set. The detection runs whatever the clock gate says.
// With its clock gate (PERI_CLKEN.GPIO) closed the registers take no write
// and read 0, each access reported, and the pins keep what they had
// (ASSUMED, docs/chip-facts.md).
#pragma once

#include <array>
#include <memory>

#include "hc32sim/chip_map.hpp"
#include "hc32sim/net.hpp"
#include "hc32sim/peripheral.hpp"

namespace hc32sim {

class ClockControlModel;
class NvicModel;

class GpioModel : public Peripheral {
public:
    static constexpr int kPins = chip::gpio::kPorts * chip::gpio::kPinsPerPort;

    GpioModel(SimContext ctx, ClockControlModel& clock, NvicModel& nvic);

    void reset() override;

    Net& pin(int port, int pin);
    const Net& pin(int port, int pin) const;
    Net& pin(chip::PortPin at) { return pin(at.port, at.pin); }

    // The signal's pin selects its function, is digital and, for a signal the
    // peripheral drives, is an output.
    bool routed(chip::Signal s) const { return routed_ & signal_bit(s); }
    // Level a peripheral puts on one of its output signals; it reaches the
    // pin only while routed.
    void set_signal_output(chip::Signal s, bool high);
    // What a peripheral input sees: the pin's level when routed, else `idle`.
    bool signal_input(chip::Signal s, bool idle) const;
    Net& signal_net(chip::Signal s);

    // The MCU's own drive on a pin (pulls excluded), for tests and traces.
    Drive output_drive(int port, int pin) const;

    uint32_t peek(uint32_t offset) const override;

protected:
    void on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t lanes) override;
    uint32_t on_read(const RegisterDef& reg, uint32_t stored) override;

private:
    struct PinState {
        // Distinct addresses identify the MCU's three drivers of the pin.
        char output_id = 0;
        char pull_up_id = 0;
        char pull_down_id = 0;
        Drive output = Drive::off();
        Drive pull_up = Drive::off();
        Drive pull_down = Drive::off();
    };
    static int index(int port, int pin) { return port * chip::gpio::kPinsPerPort + pin; }
    uint32_t port_reg(int port, uint32_t reg) const;
    uint32_t input_levels(int port) const;
    void update_pin(int port, int pin);
    void update_port(int port);
    // The port interrupt: the pins whose enabled level holds, the STAT
    // value, and the line recomputed from them.
    uint32_t levels_holding(int port) const;
    uint32_t irq_status(int port) const;
    void input_changed(int port, int pin, bool high);
    void update_irq(int port);
    const chip::PinFunction* function_of(int port, int pin) const;
    // routed() is asked at every SPI byte, the registers it depends on
    // change rarely: it is kept as a mask, updated at each write of a
    // function select, DIR or ADS.
    static constexpr uint8_t signal_bit(chip::Signal s) { return uint8_t(1u << static_cast<int>(s)); }
    bool routes(const chip::PinFunction& f) const;
    void update_routes();

    ClockControlModel& clock_;
    NvicModel& nvic_;
    std::array<std::unique_ptr<Net>, kPins> nets_;
    std::array<PinState, kPins> pins_{};
    std::array<bool, 8> signal_levels_{};
    uint8_t routed_ = 0;                                      // signal_bit of each signal routed()
    std::array<uint32_t, chip::gpio::kPorts> edges_{};        // latched edges, per pin
    std::array<uint32_t, chip::gpio::kPorts> irq_enabled_{};  // HIE | LIE | RIE | FIE
};

}  // namespace hc32sim
