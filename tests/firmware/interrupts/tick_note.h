/*
 * A SysTick handler that notes, for the first NOTED ticks, the instruction
 * each tick interrupted (the stacked pc) and the counter as the handler's
 * first load reads it (how long after the wrap it started). Naked, so that
 * nothing runs before that load.
 */
#ifndef IRQ_TICK_NOTE_H
#define IRQ_TICK_NOTE_H

#include "irq.h"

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

#endif
