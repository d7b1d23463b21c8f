/*
 * Start-up of the example: the vector table (stack pointer, reset and the
 * Cortex-M0+ faults), and a reset handler that copies .data from flash,
 * clears .bss and calls main. Nothing enables an interrupt, so the other
 * vectors stay empty.
 */
#include <stdint.h>

extern uint32_t __data_start, __data_end, __data_load, __bss_start, __bss_end, __stack_top;

int main(void);

void Reset_Handler(void);

/* A fault stops here, where a debugger finds it. */
static void Fault_Handler(void) {
    for (;;) {
    }
}

__attribute__((section(".vectors"), used)) static void (*const s_Vectors[16])(void) = {
    (void (*)(void)) & __stack_top, Reset_Handler, Fault_Handler, /* NMI */
    Fault_Handler,                                                /* HardFault */
};

void Reset_Handler(void) {
    const uint32_t* from = &__data_load;
    for (uint32_t* to = &__data_start; to < &__data_end;) {
        *to++ = *from++;
    }
    for (uint32_t* p = &__bss_start; p < &__bss_end;) {
        *p++ = 0u;
    }
    main();
    for (;;) {
    }
}
