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
    SYST_RVR = TICK_CYCLES - 1u;
    SYST_CVR = 0u;
    SYST_CSR = SYST_CSR_TICK_CORE;
    for (;;) {
        wfi();
    }
}
