/*
 * HC32L110: 32 KiB flash at 0, 4 KiB RAM at 0x20000000.
 * RAM holds .data, .bss, a 256-byte heap and, at its top, the stack; the
 * 256 bytes reserved for the stack are checked at link time.
 */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 32K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 4K
}

ENTRY(Reset_Handler)
/* Pull the start-up out of the platform library and keep it. */
EXTERN(__isr_vector Reset_Handler)

__stack_size = 256;
__heap_size = 256;

SECTIONS
{
    .text :
    {
        KEEP(*(.isr_vector))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
        __preinit_array_start = .;
        KEEP(*(.preinit_array))
        __preinit_array_end = .;
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
        . = ALIGN(4);
    } > FLASH

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > FLASH

    .data : ALIGN(4)
    {
        __data_start__ = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end__ = .;
    } > RAM AT > FLASH
    __data_load__ = LOADADDR(.data);

    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start__ = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end__ = .;
    } > RAM

    .heap (NOLOAD) : ALIGN(8)
    {
        __HeapBase = .;
        end = .;
        . += __heap_size;
        __HeapLimit = .;
    } > RAM

    /* A section of its own, so that size tools count the reservation. */
    .stack ORIGIN(RAM) + LENGTH(RAM) - __stack_size (NOLOAD) :
    {
        __StackLimit = .;
        . += __stack_size;
        __StackTop = .;
    } > RAM
    ASSERT(__StackLimit >= __HeapLimit, "RAM overflow: .data, .bss, heap and stack do not fit in 4 KiB")
}
