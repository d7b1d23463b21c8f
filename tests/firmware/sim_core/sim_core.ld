/* Flash 32 KiB at 0, RAM 4 KiB at 0x20000000; .data is stored after .text. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 32K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 4K
}
ENTRY(sc_reset)
SECTIONS
{
    .text : {
        KEEP(*(.vectors))
        KEEP(*(.text.sc_*))   /* called by the tests, not by the image */
        *(.text*)
        KEEP(*(.text_after_main))  /* called by the tests; leaves the addresses above as they were */
        *(.rodata*)
        . = ALIGN(4);
    } > FLASH
    .data : {
        _sdata = .;
        KEEP(*(.data.g_sc_*))
        *(.data*)
        . = ALIGN(4);
        _edata = .;
    } > RAM AT > FLASH
    _sidata = LOADADDR(.data);
    .bss (NOLOAD) : {
        _sbss = .;
        KEEP(*(.bss.g_sc_*))
        *(.bss*)
        *(COMMON)
        . = ALIGN(4);
        _ebss = .;
    } > RAM
    _estack = ORIGIN(RAM) + LENGTH(RAM);
}
