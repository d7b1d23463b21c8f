/*
 * Push-button interrupt: a falling edge on P33 (the button pulls it low)
 * raises the port 3 interrupt, whose handler clears the edge and toggles
 * LED 1 (P35). The core sleeps in WFI in between.
 *
 * For a test: every press toggles LED 1 once, shortly after the press
 * starts; a release does nothing. g_presses counts the handled edges.
 */
#include <stdint.h>

#include "ddl.h"
#include "drv_button.h"
#include "drv_led.h"
#include "gpio.h"
#include "hc32l110.h"

#define PORT3_IRQ_LEVEL 2u

volatile uint32_t g_presses;

/* GPIO port 3. */
void IRQ003_Handler(void) {
    if (Gpio_GetIrqStat(BUTTON_PORT, BUTTON_PIN)) {
        Gpio_ClearIrq(BUTTON_PORT, BUTTON_PIN);
        g_presses = g_presses + 1u;
        drv_led_flashing(LED_RED);
    }
}

int main(void) {
    drv_led_init();
    drv_button_init();
    Gpio_ClearIrq(BUTTON_PORT, BUTTON_PIN);
    Gpio_EnableIrq(BUTTON_PORT, BUTTON_PIN, GpioIrqFalling);
    EnableNvic(PORT3_IRQn, PORT3_IRQ_LEVEL, TRUE);
    for (;;) {
        __WFI();
    }
}
