@ The reset vector names code without the Thumb bit: the core locks up.
    .syntax unified
    .cpu cortex-m0plus
    .thumb
    .section .vectors, "a"
    .word _estack
    .word even_entry
    .text
    .align 2
even_entry:  @ a plain label: its address is even
    movs r0, #0
    b .
