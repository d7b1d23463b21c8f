/* Our stand-in for the flash-loader framework's interface: the parameter
 * block the host fills, the erase-list entry, the loader functions the
 * dispatchers call, and the result codes. */
#ifndef FLASH_LOADER_H
#define FLASH_LOADER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RESULT_OK 0
#define RESULT_ERROR 1
#define RESULT_OVERRIDE_DEVICE 2
#define RESULT_ERASE_DONE 3

#define FLAG_ERASE_ONLY 0x1u

#define OVERRIDE_LAYOUT 0x010000u
#define OVERRIDE_BUFSIZE 0x020000u /* new buffer size in block_size */
#define OVERRIDE_PAGESIZE 0x040000u

typedef struct {
    uint32_t base_ptr;
    uint32_t count; /* also receives every call's result */
    uint32_t offset_into_block;
    void* buffer;
    uint32_t block_size;
} FlashParamsHolder;

typedef struct {
    uint32_t start;
    uint32_t length;
} FlashEraseData;

extern FlashParamsHolder theFlashParams;
extern const uint16_t frameworkVersion;
extern char FlashBufferStart[];
extern char FlashBufferEnd[];

/* Provided by the loader. */
uint32_t FlashInit(void* base_of_flash, uint32_t image_size, uint32_t link_address, uint32_t flags);
uint32_t FlashWrite(void* block_start, uint32_t offset_into_block, uint32_t count, char const* buffer);
uint32_t FlashErase(void* block_start, uint32_t block_size);
uint32_t FlashSignoff(void);

/* Dispatchers, called by the entry stubs. */
void Fl2FlashInitEntry(void);
void Fl2FlashWriteEntry(void);
void Fl2FlashEraseWriteEntry(void);
void Fl2FlashSignoffEntry(void);

/* Where the host takes control back: an endless branch to itself. */
void FlashBreak(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(FlashParamsHolder) == 20, "parameter block layout is shared with the host");
static_assert(sizeof(FlashEraseData) == 8, "erase-list layout is shared with the host");
#endif

#endif /* FLASH_LOADER_H */
