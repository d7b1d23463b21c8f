/* Busy-waits on the SysTick counter, which the core skips ahead, with the
 * SysTick interrupt on: each tick notes the instruction it interrupted and
 * the counter, which must not depend on the skipping. */
#include "tick_note.h"

volatile uint32_t rounds;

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
