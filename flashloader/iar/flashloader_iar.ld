/* IAR-form loader, linked to run from 0x20000000. The host loads the image
 * there and finds the buffer, the parameter block and the entries by symbol. */
ENTRY(FlashInitEntry)

MEMORY
{
    RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 0x498
}

SECTIONS
{
    .intvec 0x20000000 :
    {
        KEEP(*(.intvec))
    } > RAM

    /* Code and constants, padded with zeros up to the buffer. */
    .text 0x20000020 :
    {
        *(.text .text.*)
        KEEP(*(.rodata.frameworkVersion))
        *(.rodata .rodata.*)
        FILL(0x00)
        . = 0x2E0;
    } > RAM

    .buffer 0x20000300 (NOLOAD) :
    {
        FlashBufferStart = .;
        . += 0x100;
        FlashBufferEnd = .;
    } > RAM

    .theFlashParams 0x20000400 (NOLOAD) :
    {
        KEEP(*(.theFlashParams))
    } > RAM

    .cstack 0x20000418 (NOLOAD) :
    {
        . += 0x80;
        __cstack_top = .;
    } > RAM

    .data : { *(.data .data.*) } > RAM
    .bss (NOLOAD) : { *(.bss .bss.* COMMON) } > RAM

    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.init_array*) *(.fini_array*) *(.comment) }
}

ASSERT(SIZEOF(.intvec) == 0x20, "vector table is eight words")
ASSERT(theFlashParams == 0x20000400, "theFlashParams at 0x20000400")
ASSERT(SIZEOF(.theFlashParams) == 20, "theFlashParams is 20 bytes")
ASSERT(__cstack_top == 0x20000498, "CSTACK ends at 0x20000498")
ASSERT(SIZEOF(.data) == 0 && SIZEOF(.bss) == 0, "the loader keeps no variables")
