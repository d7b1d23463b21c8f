// One HC32L110 as the firmware sees it: every peripheral model, wired to the
// others and to the 32 pin Nets. The bus that dispatches CPU accesses to the
// peripherals belongs to the module; peripherals() is what it maps.
#pragma once

#include <vector>

#include "hc32sim/base_timer.hpp"
#include "hc32sim/clock_control.hpp"
#include "hc32sim/gpio.hpp"
#include "hc32sim/spi.hpp"
#include "hc32sim/system_control.hpp"
#include "hc32sim/uart.hpp"

namespace hc32sim {

class Mcu {
public:
    explicit Mcu(SimContext ctx);
    Mcu(const Mcu&) = delete;
    Mcu& operator=(const Mcu&) = delete;

    // Every memory-mapped model, each claiming [base, base + size).
    std::vector<Peripheral*> peripherals();

    Net& pin(int port, int pin) { return gpio_.pin(port, pin); }
    void reset();

    // Move SCK/MOSI/MISO bit by bit (for waveform traces); slower.
    void set_trace_pins(bool on) { spi_.set_trace_pins(on); }

    GpioModel& gpio() { return gpio_; }
    SpiModel& spi() { return spi_; }
    UartModel& uart1() { return uart1_; }
    BaseTimerModel& tim1() { return tim1_; }
    ClockControlModel& clock_control() { return clock_control_; }
    SysTickModel& systick() { return systick_; }
    NvicModel& nvic() { return nvic_; }
    ScbModel& scb() { return scb_; }

private:
    SimContext ctx_;
    ClockControlModel clock_control_;
    NvicModel nvic_;
    ScbModel scb_;
    SysTickModel systick_;
    GpioModel gpio_;
    SpiModel spi_;
    BaseTimerModel tim1_;
    UartModel uart1_;
};

}  // namespace hc32sim
