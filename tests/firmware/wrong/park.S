@ A core parked in a branch to itself, as the weak default handlers do:
@ nothing ever takes it out.
#include "vectors.inc"
case_reset:
    movs r0, #0
    b .
    .size case_reset, . - case_reset
