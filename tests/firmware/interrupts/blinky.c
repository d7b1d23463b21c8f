/* A SysTick blinky: LED1 toggles in the SysTick handler, the core sleeps in
 * WFI in between. */
#include "irq.h"

#define TICK_CYCLES 400000u /* 100 ms at the 4 MHz of reset */

volatile uint32_t ticks;

void systick_handler(void) {
    ticks++;
    led_toggle();
}

VECTOR_TABLE([EXC_SYSTICK] = systick_handler);

void case_reset(void) {
    led_start();
    /* Not SysTick_Config: its priority write would delay the first tick,
     * which is timed from reset. */
    SysTick->LOAD = TICK_CYCLES - 1u;
    SysTick->VAL = 0u;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
    for (;;) {
        __WFI();
    }
}
