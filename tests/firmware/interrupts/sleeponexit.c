/* SLEEPONEXIT: after the first WFI the core only runs the SysTick handler;
 * the thread code after the WFI never runs again. */
#include "irq.h"

volatile uint32_t ticks;
volatile uint32_t thread_runs;

void systick_handler(void) { ticks++; }

VECTOR_TABLE([EXC_SYSTICK] = systick_handler);

void case_reset(void) {
    SCB->SCR = SCB_SCR_SLEEPONEXIT_Msk;
    (void)SysTick_Config(10000u);
    for (;;) {
        __WFI();
        thread_runs++;
    }
}
