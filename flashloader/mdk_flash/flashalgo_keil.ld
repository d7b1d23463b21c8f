/* Keil-form flash algorithm: PrgCode from address 0, PrgData right after it,
 * the device record in a load segment of its own. The host places PrgCode and
 * PrgData anywhere in RAM, so nothing here may hold an absolute address. */
ENTRY(Init)
/* The host calls these by name; keep them through --gc-sections. */
EXTERN(Init UnInit EraseChip EraseSector ProgramPage FlashDevice)

PHDRS
{
    prg_code PT_LOAD FLAGS(5);  /* r-x */
    prg_data PT_LOAD FLAGS(6);  /* rw- */
    dev_dscr PT_LOAD FLAGS(4);  /* r-- */
}

SECTIONS
{
    PrgCode 0x00000000 : ALIGN(4)
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } :prg_code

    PrgData : ALIGN(4)
    {
        KEEP(*(PrgData))
        *(.data .data.*)
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
    } :prg_data

    DevDscr : ALIGN(4)
    {
        KEEP(*(DevDscr))
    } :dev_dscr

    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.init_array*) *(.fini_array*) *(.comment) }
}

ASSERT(SIZEOF(DevDscr) == 4256, "FlashDevice must be 4256 bytes")
ASSERT(SIZEOF(PrgData) == 4, "PrgData holds one word; the entry points keep no data")
