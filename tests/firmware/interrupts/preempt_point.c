/* A SysTick tick every 1000 cycles over a loop of one long straight block of
 * one-cycle instructions: the handler notes the stacked pc (the instruction
 * each tick interrupted) and, first thing, the counter (how long after the
 * wrap it started). */
#include "irq.h"

#define TICK_CYCLES 1000u
#define NOTED 8u

volatile uint32_t interrupted_at[NOTED];
volatile uint32_t counter_at[NOTED];
volatile uint32_t ticks;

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
    (void)SysTick_Config(TICK_CYCLES);
    __asm volatile(
        ".syntax unified\n"
        ".global straight_block\n"
        ".type straight_block, %%function\n"
        ".thumb_func\n"
        "straight_block:\n"
        ".rept 37\n"
        "adds r0, #1\n"
        ".endr\n"
        "b straight_block\n" ::
            : "r0", "cc");
}
