// The Keil flash-algorithm interface as the host sees it: the device record
// that it reads from the DevDscr section and the entry points it calls.
// The layout is read byte by byte by hosts, so it is pinned down below.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define VERS 1
#define FLASH_DRV_VERS (0x0100 + VERS)

#define UNKNOWN 0
#define ONCHIP 1
#define EXT8BIT 2
#define EXT16BIT 3
#define EXT32BIT 4
#define EXTSPI 5

#define SECTOR_NUM 512
#define PAGE_MAX 65536
#define SECTOR_END 0xFFFFFFFFu, 0xFFFFFFFFu

struct FlashSectors {
    uint32_t szSector;    // sector size in bytes
    uint32_t AddrSector;  // offset from DevAdr where sectors of this size begin
};

struct FlashDevice {
    uint16_t Vers;
    char DevName[128];
    uint16_t DevType;
    uint32_t DevAdr;
    uint32_t szDev;
    uint32_t szPage;  // largest block one ProgramPage call receives
    uint32_t Res;
    uint8_t valEmpty;  // content of erased flash
    uint32_t toProg;   // ms
    uint32_t toErase;  // ms
    struct FlashSectors sectors[SECTOR_NUM];
};

static_assert(offsetof(FlashDevice, Vers) == 0);
static_assert(offsetof(FlashDevice, DevName) == 2);
static_assert(offsetof(FlashDevice, DevType) == 130);
static_assert(offsetof(FlashDevice, DevAdr) == 132);
static_assert(offsetof(FlashDevice, szDev) == 136);
static_assert(offsetof(FlashDevice, szPage) == 140);
static_assert(offsetof(FlashDevice, Res) == 144);
static_assert(offsetof(FlashDevice, valEmpty) == 148);
static_assert(offsetof(FlashDevice, toProg) == 152);
static_assert(offsetof(FlashDevice, toErase) == 156);
static_assert(offsetof(FlashDevice, sectors) == 160);
static_assert(sizeof(FlashSectors) == 8);
static_assert(sizeof(FlashDevice) == 4256);

extern "C" {
extern const struct FlashDevice FlashDevice;

int Init(unsigned long adr, unsigned long clk, unsigned long fnc);
int UnInit(unsigned long fnc);
int EraseChip(void);
int EraseSector(unsigned long adr);
int ProgramPage(unsigned long adr, unsigned long sz, unsigned char* buf);
}
