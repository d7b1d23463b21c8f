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
    cvr_at[s] = SysTick->VAL;
    ticks_at[s] = ticks;
    stage = s;
}

void case_reset(void) {
    __SEV();
    __WFE();
    mark(0u);
    (void)SysTick_Config(TICK_CYCLES);
    __WFE();
    mark(1u);
    __disable_irq();
    __WFI();
    mark(2u);
    __enable_irq();
    mark(3u);
    for (;;) {
        __WFI();
    }
}
