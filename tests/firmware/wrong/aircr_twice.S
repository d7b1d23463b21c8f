@ Two stores through one base register in one block, the second refused
@ (AIRCR without its key): the fault must name the second store.
#include "vectors.inc"
case_reset:
    ldr r0, =0xE000ED0C  @ AIRCR
    ldr r1, =0x05FA0000  @ the key, no request: accepted
    movs r2, #0          @ no key: refused
    str r1, [r0]
    str r2, [r0]
    b .
    .size case_reset, . - case_reset
    .ltorg
