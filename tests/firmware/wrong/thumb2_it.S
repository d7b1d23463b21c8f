@ An IT block, the first instruction of its block (reached by a call).
#include "vectors.inc"
case_reset:
    bl compare_equal
    b .
    .size case_reset, . - case_reset

    .type compare_equal, %function
    .thumb_func
compare_equal:
    .short 0xbf08  @ it eq
    movs r0, #1
    bx lr
    .size compare_equal, . - compare_equal
