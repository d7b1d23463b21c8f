@ A breakpoint left in the code: with no debugger attached, a HardFault.
#include "vectors.inc"
case_reset:
    movs r0, #0
    bkpt #1
    b .
    .size case_reset, . - case_reset
