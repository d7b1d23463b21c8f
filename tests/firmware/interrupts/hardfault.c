/* A HardFault handler that reads the stacked pc (from MSP or PSP, as LR's
 * EXC_RETURN says), notes it and returns past the faulting instruction;
 * three faults in a row: an unmapped load, an SVC under PRIMASK that
 * escalates, an undefined instruction. */
#include "irq.h"

#define FAULTS 4u

volatile uint32_t fault_pc[FAULTS];
volatile uint32_t fault_count;
volatile uint32_t done;

__attribute__((naked)) void hardfault_handler(void) {
    __asm volatile(
        ".syntax unified\n"
        "movs r0, #4\n"
        "mov r1, lr\n"
        "tst r0, r1\n"
        "beq 1f\n"
        "mrs r0, psp\n"
        "b 2f\n"
        "1: mrs r0, msp\n"
        "2: ldr r1, [r0, #24]\n"
        "ldr r2, =fault_count\n"
        "ldr r3, [r2]\n"
        "cmp r3, #4\n"
        "bhs 3f\n"
        "lsls r3, r3, #2\n"
        "ldr r2, =fault_pc\n"
        "str r1, [r2, r3]\n"
        "3: ldr r2, =fault_count\n"
        "ldr r3, [r2]\n"
        "adds r3, #1\n"
        "str r3, [r2]\n"
        "adds r1, #2\n" /* every faulting instruction here is 16 bits */
        "str r1, [r0, #24]\n"
        "bx lr\n"
        ".ltorg\n");
}

__attribute__((naked)) void three_faults(void) {
    __asm volatile(
        ".syntax unified\n"
        "ldr r0, =0x30000000\n"
        ".global fault_load\n"
        ".type fault_load, %function\n"
        ".thumb_func\n"
        "fault_load: ldr r0, [r0]\n"
        "cpsid i\n"
        ".global fault_svc\n"
        ".type fault_svc, %function\n"
        ".thumb_func\n"
        "fault_svc: svc #7\n"
        "cpsie i\n"
        ".global fault_udf\n"
        ".type fault_udf, %function\n"
        ".thumb_func\n"
        "fault_udf: udf #1\n"
        "bx lr\n"
        ".ltorg\n");
}

VECTOR_TABLE([EXC_HARDFAULT] = hardfault_handler);

void case_reset(void) {
    three_faults();
    done = 1u;
    for (;;) {
    }
}
