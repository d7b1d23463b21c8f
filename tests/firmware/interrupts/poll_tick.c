/* Busy-waits on the SysTick counter, which the core skips ahead, with the
 * SysTick interrupt on: each tick notes the instruction it interrupted and
 * the counter, which must not depend on the skipping. */
#include "irq.h"

#define NOTED 8u

volatile uint32_t interrupted_at[NOTED];
volatile uint32_t counter_at[NOTED];
volatile uint32_t ticks;
volatile uint32_t rounds;

__attribute__((used)) void note_tick(const uint32_t* frame, uint32_t counter) {
    if (ticks < NOTED) {
        interrupted_at[ticks] = frame[6];
        counter_at[ticks] = counter;
    }
    ticks++;
}

__attribute__((naked)) void systick_handler(void) {
    __asm volatile(
        ".syntax unified\n"
        "ldr r1, =" SYSTICK_VAL_ASM
        "\n"
        "ldr r1, [r1]\n"
        "mrs r0, msp\n"
        "ldr r2, =note_tick\n"
        "bx r2\n"
        ".ltorg\n");
}

VECTOR_TABLE([EXC_SYSTICK] = systick_handler);

void case_reset(void) {
    (void)SysTick_Config(10000u);
    for (;;) {
        while (SysTick->VAL >= 3000u) {
        }
        while (SysTick->VAL < 3000u) {
        }
        rounds++;
    }
}
