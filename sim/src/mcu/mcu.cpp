#include "hc32sim/mcu.hpp"

#include "hc32sim/chip_map.hpp"

namespace hc32sim {

Mcu::Mcu(SimContext ctx)
    : ctx_(ctx),
      clock_control_(ctx),
      nvic_(ctx),
      scb_(ctx),
      systick_(ctx, clock_control_),
      gpio_(ctx),
      spi_(ctx, clock_control_, gpio_),
      tim1_(ctx, clock_control_, nvic_, "TIM1", chip::kTim1Base, chip::kTim1Irq),
      uart1_(ctx, clock_control_, gpio_, nvic_, tim1_, "UART1",
             {chip::kUart1Base, chip::clk::kGateUart1, chip::kUart1Irq, chip::Signal::Uart1Txd,
              chip::Signal::Uart1Rxd}) {}

std::vector<Peripheral*> Mcu::peripherals() {
    return {&systick_, &nvic_, &scb_, &clock_control_, &gpio_, &spi_, &tim1_, &uart1_};
}

void Mcu::reset() {
    // The clock first: the others take their timing from it.
    clock_control_.reset();
    nvic_.reset();
    scb_.reset();
    systick_.reset();
    gpio_.reset();
    spi_.reset();
    tim1_.reset();
    uart1_.reset();
}

}  // namespace hc32sim
