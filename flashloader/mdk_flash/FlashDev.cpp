// The device record of the HC32L110's on-chip flash, read by the host.
#include "flash_os.hpp"

#include "hc32l110_flash_regs.hpp"

extern "C" __attribute__((section("DevDscr"), used)) const struct FlashDevice FlashDevice = {
    FLASH_DRV_VERS,
    "L005 32KB Flash",
    ONCHIP,
    0x00000000,              // DevAdr
    hc32flash::kFlashSize,   // szDev
    hc32flash::kSectorSize,  // szPage: one sector per ProgramPage call
    0,                       // Res
    0xFF,                    // valEmpty
    100,                     // toProg: a page of 512 bytes takes about 10 ms at 4 MHz
    3000,                    // toErase
    {
        {hc32flash::kSectorSize, 0x000000},
        {SECTOR_END},
    },
};
