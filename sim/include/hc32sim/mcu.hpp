// One HC32L110 as the firmware sees it: every peripheral model, wired to the
// others and to the 32 pin Nets. The bus that dispatches CPU accesses to the
// peripherals belongs to the module; peripherals() is what it maps.
#pragma once

#include <utility>
#include <vector>

#include "hc32sim/base_timer.hpp"
#include "hc32sim/chip_map.hpp"
#include "hc32sim/clock_control.hpp"
#include "hc32sim/flash_controller.hpp"
#include "hc32sim/gpio.hpp"
#include "hc32sim/spi.hpp"
#include "hc32sim/system_control.hpp"
#include "hc32sim/uart.hpp"

namespace hc32sim {

class Mcu {
public:
    explicit Mcu(SimContext ctx) : ctx_(ctx) {}
    Mcu(const Mcu&) = delete;
    Mcu& operator=(const Mcu&) = delete;

    // Every memory-mapped model, each claiming [base, base + size), in the
    // order they are built and reset.
    const std::vector<Peripheral*>& peripherals() const { return peripherals_; }
    // The model whose block holds `address`; nullptr: none.
    Peripheral* at(uint32_t address) const;

    Net& pin(int port, int pin) { return gpio_.pin(port, pin); }
    Net& pin(chip::PortPin at) { return gpio_.pin(at); }
    Net& pin(chip::BoardSignal s) { return gpio_.pin(chip::board_pin(s).at); }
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
    ExceptionState& exceptions() { return exceptions_; }
    ScbModel& scb() { return scb_; }
    FlashControllerModel& flash_controller() { return flash_controller_; }

private:
    // A model that enters the peripheral list as it is built, so that one
    // member declaration is all a new peripheral needs.
    template <class Model>
    struct Listed : Model {
        template <class... Args>
        explicit Listed(std::vector<Peripheral*>& list, Args&&... args) : Model(std::forward<Args>(args)...) {
            list.push_back(this);
        }
    };

    SimContext ctx_;
    std::vector<Peripheral*> peripherals_;
    // What the NVIC, SCB and SysTick registers show and the core takes.
    ExceptionState exceptions_;
    // Declaration order is construction and reset order. The clock first:
    // the others take their timing from it.
    Listed<ClockControlModel> clock_control_{peripherals_, ctx_};
    Listed<NvicModel> nvic_{peripherals_, ctx_, exceptions_};
    Listed<ScbModel> scb_{peripherals_, ctx_, exceptions_};
    Listed<SysTickModel> systick_{peripherals_, ctx_, clock_control_, exceptions_};
    Listed<GpioModel> gpio_{peripherals_, ctx_, clock_control_, nvic_};
    Listed<SpiModel> spi_{peripherals_, ctx_, clock_control_, gpio_};
    Listed<BaseTimerModel> tim1_{peripherals_, ctx_, clock_control_, nvic_, "TIM1", chip::kTim1Base, chip::kTim1Irq};
    Listed<UartModel> uart1_{peripherals_,
                             ctx_,
                             clock_control_,
                             gpio_,
                             nvic_,
                             tim1_,
                             "UART1",
                             UartModel::Wiring{chip::kUart1Base, chip::clk::peri_clken::UART1, chip::kUart1Irq,
                                               chip::Signal::Uart1Txd, chip::Signal::Uart1Rxd}};
    Listed<FlashControllerModel> flash_controller_{peripherals_, ctx_, &clock_control_};
};

}  // namespace hc32sim
