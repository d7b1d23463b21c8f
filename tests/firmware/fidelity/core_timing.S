@ Each ct_* function reads SysTick VAL, runs one instruction sequence,
@ reads VAL again and returns the difference: the sequence's cycles plus the
@ two cycles of the second load. SysTick counts core cycles (ct_start).
    .syntax unified
    .cpu cortex-m0plus
    .thumb

    .section .vectors, "a"
    .word _estack
    .word ct_reset

    .text
    .type ct_reset, %function
    .thumb_func
ct_reset:
    b .
    .size ct_reset, . - ct_reset

@ SysTick from the top, counting the core clock, no interrupt.
    .global ct_start
    .type ct_start, %function
    .thumb_func
ct_start:
    ldr r0, =0xE000E010
    ldr r1, =0x00FFFFFF
    str r1, [r0, #4]   @ LOAD
    movs r1, #0
    str r1, [r0, #8]   @ VAL
    movs r1, #5
    str r1, [r0]       @ CTRL: ENABLE, CLKSOURCE = core clock
    bx lr
    .size ct_start, . - ct_start
    .ltorg

.macro measure name
    .global \name
    .type \name, %function
    .thumb_func
\name:
    push {r4-r7, lr}
    ldr r1, =0xE000E018
    ldr r2, [r1]
.endm

.macro measured name
    ldr r3, [r1]
    subs r0, r2, r3
    pop {r4-r7, pc}
    .size \name, . - \name
    .ltorg
.endm

measure ct_nothing
measured ct_nothing

measure ct_nops
    nop
    nop
    nop
measured ct_nops

measure ct_alu
    movs r0, #3
    adds r0, r0, #1
    muls r0, r0, r0
    lsls r0, r0, #2
measured ct_alu

measure ct_ram_load_store
    ldr r0, [sp]
    str r0, [sp]
measured ct_ram_load_store

measure ct_literal_load
    ldr r0, =0x12345678
measured ct_literal_load

measure ct_push_pop
    push {r4-r7}
    pop {r4-r7}
measured ct_push_pop

measure ct_branch
    b 1f
1:
measured ct_branch

measure ct_conditional_taken
    cmp r0, r0
    beq 1f
    nop
1:
measured ct_conditional_taken

measure ct_conditional_not_taken
    cmp r0, r0
    bne 1f
1:
measured ct_conditional_not_taken

measure ct_call_bx
    bl ct_leaf_bx
measured ct_call_bx

measure ct_call_pop
    bl ct_leaf_pop
measured ct_call_pop

measure ct_special_registers
    mrs r0, primask
    msr primask, r0
measured ct_special_registers

measure ct_barriers
    dmb
    dsb
    isb
measured ct_barriers

measure ct_cps
    cpsid i
    cpsie i
measured ct_cps

    .type ct_leaf_bx, %function
    .thumb_func
ct_leaf_bx:
    bx lr
    .size ct_leaf_bx, . - ct_leaf_bx

    .type ct_leaf_pop, %function
    .thumb_func
ct_leaf_pop:
    push {lr}
    pop {pc}
    .size ct_leaf_pop, . - ct_leaf_pop
