/* A SysTick tick every 1000 cycles over a loop of one long straight block of
 * one-cycle instructions: the handler notes the stacked pc (the instruction
 * each tick interrupted) and, first thing, the counter (how long after the
 * wrap it started). */
#include "tick_note.h"

#define TICK_CYCLES 1000u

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
