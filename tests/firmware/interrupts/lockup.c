/* A HardFault handler that faults again: the core locks up. */
#include "irq.h"

volatile uint32_t entered;

__attribute__((naked)) void hardfault_handler(void) {
    /* The store to entered comes before the load, since no instruction after the second fault
       runs; the global label handler_load lets that faulting instruction be found by symbol. */
    __asm volatile(
        ".syntax unified\n"
        "ldr r0, =entered\n"
        "movs r1, #1\n"
        "str r1, [r0]\n"
        "ldr r0, =0x30000004\n"
        ".global handler_load\n"
        ".type handler_load, %function\n"
        ".thumb_func\n"
        "handler_load: ldr r0, [r0]\n"
        "b .\n"
        ".ltorg\n");
}

VECTOR_TABLE([EXC_HARDFAULT] = hardfault_handler);

void case_reset(void) {
    __asm volatile("bkpt #1");
    for (;;) {
    }
}
