/* A SysTick tick every 1000 cycles with a handler of one `bx lr` over a loop
 * of one-cycle adds in r0, which the exceptions leave alone: the cycles the
 * loop did not get are those of the exceptions (for the benchmark). */
#include "irq.h"

__attribute__((naked)) void systick_handler(void) { __asm volatile("bx lr"); }

VECTOR_TABLE([EXC_SYSTICK] = systick_handler);

void case_reset(void) {
    (void)SysTick_Config(1000u);
    __asm volatile(
        ".syntax unified\n"
        "movs r0, #0\n"
        "1:\n"
        ".rept 37\n"
        "adds r0, #1\n"
        ".endr\n"
        "b 1b\n" ::
            : "r0", "cc");
}
