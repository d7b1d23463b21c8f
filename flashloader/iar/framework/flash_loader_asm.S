/* Vector table, entry stubs and FlashBreak of the loader. The host starts an
 * entry with SP at the top of CSTACK and takes control back when the core
 * reaches FlashBreak, so FlashBreak stays a function of its own. */
    .syntax unified
    .cpu cortex-m0plus
    .thumb

    .section .intvec, "a"
    .global __vector_table
__vector_table:
    .word __cstack_top
    .word FlashInitEntry
    .word 0, 0, 0, 0, 0, 0

    .text

    .macro entry name, dispatcher
    .global \name
    .type \name, %function
    .thumb_func
\name:
    bl \dispatcher
    bl FlashBreak
    .size \name, . - \name
    .endm

    entry FlashInitEntry, Fl2FlashInitEntry
    entry FlashWriteEntry, Fl2FlashWriteEntry
    entry FlashEraseWriteEntry, Fl2FlashEraseWriteEntry
    entry FlashSignoffEntry, Fl2FlashSignoffEntry

    .global FlashBreak
    .type FlashBreak, %function
    .thumb_func
FlashBreak:
    b FlashBreak
    .size FlashBreak, . - FlashBreak
