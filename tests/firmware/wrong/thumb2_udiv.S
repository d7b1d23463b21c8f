@ A Thumb-2 division in the middle of a block: the move before it runs,
@ the UDIV HardFaults on a Cortex-M0+.
#include "vectors.inc"
case_reset:
    movs r0, #5
    movs r1, #1
    .inst.w 0xfbb0f0f1  @ udiv r0, r0, r1
    b .
    .size case_reset, . - case_reset
