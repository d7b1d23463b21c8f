// Indicator LEDs on P35 and P36, lit by a high level.
#include "drv_led.h"

#include "gpio.h"

// These mirror the output levels; toggle decides from them without reading the pin, so a pin write
// that skips them would make the next toggle go wrong.
uint8_t led1_sta = 0u;
uint8_t led2_sta = 0u;

extern "C" void drv_led_init(void) {
    Gpio_InitIOExt(LED1_PORT, LED1_PIN, GpioDirOut, TRUE, FALSE, FALSE, FALSE);
    Gpio_InitIOExt(LED2_PORT, LED2_PIN, GpioDirOut, TRUE, FALSE, FALSE, FALSE);
    Gpio_SetIO(LED1_PORT, LED1_PIN, FALSE);
    Gpio_SetIO(LED2_PORT, LED2_PIN, FALSE);
    // Clearing the states along with the pins makes the first drv_led_flashing after set-up switch
    // the LED on.
    led1_sta = 0u;
    led2_sta = 0u;
}

extern "C" void drv_led_off(LedPortType LedPort) {
    if (LedPort == LED_RED) {
        led1_sta = 0u;
        Gpio_SetIO(LED1_PORT, LED1_PIN, FALSE);
    } else {
        led2_sta = 0u;
        Gpio_SetIO(LED2_PORT, LED2_PIN, FALSE);
    }
}

namespace {
// The state is passed by reference, so the caller's global changes together with its pin.
void toggle(uint8_t& state, uint8_t port, uint8_t pin) {
    if (state == 0u) {
        state = 1u;
        Gpio_SetIO(port, pin, TRUE);
    } else {
        state = 0u;
        Gpio_SetIO(port, pin, FALSE);
    }
}
}  // namespace

extern "C" void drv_led_flashing(LedPortType LedPort) {
    if (LedPort == LED_RED) {
        toggle(led1_sta, LED1_PORT, LED1_PIN);
    } else {
        toggle(led2_sta, LED2_PORT, LED2_PIN);
    }
}
