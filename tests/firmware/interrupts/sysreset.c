/* Counts its boots in RAM, which a system reset keeps, lights LED1 and
 * resets the module through AIRCR until the third boot. */
#include "irq.h"

volatile uint32_t boots;

void case_reset(void) {
    boots++;
    if (boots < 3u) {
        led_start();
        led_on();
        NVIC_SystemReset();
    }
    for (;;) {
    }
}

VECTOR_TABLE();
