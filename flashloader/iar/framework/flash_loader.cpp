// Dispatchers between the host's parameter block and the loader's functions.
#include "flash_loader.h"

extern "C" {

// The named section lets the linker configuration place this block on its own. Its count field is
// the input of a call and then its result.
__attribute__((section(".theFlashParams"), used)) FlashParamsHolder theFlashParams;

__attribute__((section(".rodata.frameworkVersion"), used)) const uint16_t frameworkVersion = 200;

void Fl2FlashInitEntry(void) {
    // The arguments are passed by value, so FlashInit can put 128 in block_size during the call;
    // the OVERRIDE_BUFSIZE it returns lands in count to announce that.
    theFlashParams.count = FlashInit(reinterpret_cast<void*>(theFlashParams.base_ptr), theFlashParams.block_size,
                                     theFlashParams.offset_into_block, theFlashParams.count);
}

void Fl2FlashWriteEntry(void) {
    theFlashParams.count =
        FlashWrite(reinterpret_cast<void*>(theFlashParams.base_ptr), theFlashParams.offset_into_block,
                   theFlashParams.count, static_cast<char const*>(theFlashParams.buffer));
}

// block_size 0 means: buffer holds `count` erase-list entries and nothing is written.
void Fl2FlashEraseWriteEntry(void) {
    uint32_t result = RESULT_OK;
    if (theFlashParams.block_size != 0) {
        result = FlashErase(reinterpret_cast<void*>(theFlashParams.base_ptr), theFlashParams.block_size);
        // After a failed erase nothing is programmed, and the erase's code becomes the result.
        if (result == RESULT_OK) {
            result = FlashWrite(reinterpret_cast<void*>(theFlashParams.base_ptr), theFlashParams.offset_into_block,
                                theFlashParams.count, static_cast<char const*>(theFlashParams.buffer));
        }
    } else {
        const FlashEraseData* list = static_cast<const FlashEraseData*>(theFlashParams.buffer);
        const uint32_t entries = theFlashParams.count;
        // The first failure ends the list: if entry 1 of 3 fails, entry 2 stays unerased. An empty
        // list gives RESULT_OK.
        for (uint32_t i = 0; i < entries && result == RESULT_OK; ++i) {
            result = FlashErase(reinterpret_cast<void*>(list[i].start), list[i].length);
        }
    }
    // Stored last, because until here count is still the write length or the number of list
    // entries.
    theFlashParams.count = result;
}

void Fl2FlashSignoffEntry(void) { theFlashParams.count = FlashSignoff(); }

}  // extern "C"
