@ BX to an even address asks for ARM state, which a Cortex-M0+ lacks.
#include "vectors.inc"
case_reset:
    adr r0, target  @ word-aligned: bit 0 clear
    bx r0
    .size case_reset, . - case_reset
    .align 2
target:
    b .
