// Push-button on P33, pressed when low.
#include "drv_button.h"

#include "gpio.h"

extern "C" void drv_button_init(void) {
    Gpio_InitIO(BUTTON_PORT, BUTTON_PIN, GpioDirIn);
    Gpio_SetIO(BUTTON_PORT, BUTTON_PIN, TRUE);  // latch only: the pin stays an input
}

extern "C" uint8_t drv_button_check(void) {
    if (Gpio_GetIO(BUTTON_PORT, BUTTON_PIN)) {
        return 0u;
    }
    delay1ms(BUTTON_DEBOUNCE_MS);
    return Gpio_GetIO(BUTTON_PORT, BUTTON_PIN) ? 0u : 1u;
}
