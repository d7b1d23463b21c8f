/* SVC with an argument and a result through the stacked r0, called once with
 * SP 8-byte aligned and once 4 bytes off: the frame is aligned either way,
 * the stacked xPSR says so, and SP comes back as it was. */
#include "irq.h"

volatile uint32_t svc_number, svc_frame, svc_xpsr;
volatile uint32_t sp_seen, sp_back;
volatile uint32_t result[2], number[2], frame_at[2], xpsr_at[2], sp_at[2], sp_after[2];

__attribute__((naked)) void svc_handler(void) {
    __asm volatile(
        ".syntax unified\n"
        "mrs r0, msp\n"
        "ldr r1, [r0, #24]\n"
        "subs r1, #2\n"
        "ldrb r1, [r1]\n"
        "ldr r2, =svc_number\n"
        "str r1, [r2]\n"
        "ldr r1, [r0, #0]\n"
        "adds r1, #1\n"
        "str r1, [r0, #0]\n"
        "ldr r2, =svc_frame\n"
        "str r0, [r2]\n"
        "ldr r1, [r0, #28]\n"
        "ldr r2, =svc_xpsr\n"
        "str r1, [r2]\n"
        "bx lr\n"
        ".ltorg\n");
}

/* svc #42 with `arg` in r0 and SP lowered by `misalign` bytes. */
__attribute__((naked)) uint32_t svc_with_sp(__attribute__((unused)) uint32_t arg,
                                           __attribute__((unused)) uint32_t misalign) {
    __asm volatile(
        ".syntax unified\n"
        "push {r4, lr}\n"
        "mov r4, sp\n"
        "mov r2, sp\n"
        "subs r2, r2, r1\n"
        "mov sp, r2\n"
        "ldr r2, =sp_seen\n"
        "mov r3, sp\n"
        "str r3, [r2]\n"
        "svc #42\n"
        "ldr r2, =sp_back\n"
        "mov r3, sp\n"
        "str r3, [r2]\n"
        "mov sp, r4\n"
        "pop {r4, pc}\n"
        ".ltorg\n");
}

VECTOR_TABLE([EXC_SVC] = svc_handler);

void case_reset(void) {
    for (uint32_t k = 0u; k < 2u; k++) {
        result[k] = svc_with_sp(1000u + k, 4u * k);
        number[k] = svc_number;
        frame_at[k] = svc_frame;
        xpsr_at[k] = svc_xpsr;
        sp_at[k] = sp_seen;
        sp_after[k] = sp_back;
    }
    for (;;) {
    }
}
