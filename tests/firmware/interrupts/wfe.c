/* WFE after SEV goes on at once; WFE without an event sleeps until the
 * SysTick exception; WFI under PRIMASK wakes at the tick without taking it,
 * which runs when PRIMASK clears. */
#include "irq.h"

#define TICK_CYCLES 100000u

volatile uint32_t stage;
volatile uint32_t ticks;
volatile uint32_t ticks_at[4];
volatile uint32_t cvr_at[4];

void systick_handler(void) { ticks++; }

VECTOR_TABLE([EXC_SYSTICK] = systick_handler);

static void mark(uint32_t s) {
    cvr_at[s] = SYST_CVR;
    ticks_at[s] = ticks;
    stage = s;
}

void case_reset(void) {
    sev();
    wfe();
    mark(0u);
    SYST_RVR = TICK_CYCLES - 1u;
    SYST_CVR = 0u;
    SYST_CSR = SYST_CSR_TICK_CORE;
    wfe();
    mark(1u);
    irq_disable();
    wfi();
    mark(2u);
    irq_enable();
    mark(3u);
    for (;;) {
        wfi();
    }
}
