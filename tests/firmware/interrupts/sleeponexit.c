/* SLEEPONEXIT: after the first WFI the core only runs the SysTick handler;
 * the thread code after the WFI never runs again. */
#include "irq.h"

volatile uint32_t ticks;
volatile uint32_t thread_runs;

void systick_handler(void) { ticks++; }

VECTOR_TABLE([EXC_SYSTICK] = systick_handler);

void case_reset(void) {
    SCB_SCR = SCR_SLEEPONEXIT;
    SYST_RVR = 9999u;
    SYST_CVR = 0u;
    SYST_CSR = SYST_CSR_TICK_CORE;
    for (;;) {
        wfi();
        thread_runs++;
    }
}
