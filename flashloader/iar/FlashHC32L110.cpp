// The IAR-form loader for the HC32L110's on-chip flash: the framework calls
// these four functions; the register work is the shared procedures' IAR form.
#include "flash_loader.h"

#include "flash_procedures.hpp"

namespace {
using Procedures = hc32flash::FlashProcedures<hc32flash::IarForm>;

// What FlashInit leaves in block_size together with OVERRIDE_BUFSIZE.
constexpr uint32_t kHostBufferSize = 128;
}  // namespace

extern "C" {

uint32_t FlashInit(void*, uint32_t, uint32_t, uint32_t) {
    theFlashParams.block_size = kHostBufferSize;
    Procedures::prepare_clock_and_timing();
    return OVERRIDE_BUFSIZE;
}

uint32_t FlashWrite(void* block_start, uint32_t offset_into_block, uint32_t count, char const* buffer) {
    const uint32_t destination = reinterpret_cast<uint32_t>(block_start) + offset_into_block;
    const bool done = Procedures::program(destination, count, reinterpret_cast<const uint8_t*>(buffer));
    return done ? RESULT_OK : RESULT_ERROR;
}

// Any size is rounded up to whole 512-byte sectors from block_start on. The
// sectors are counted first, so a size near 2^32 cannot wrap the offset
// round to 0 and loop for ever.
uint32_t FlashErase(void* block_start, uint32_t block_size) {
    const uint32_t start = reinterpret_cast<uint32_t>(block_start);
    const uint32_t sectors = block_size / hc32flash::kSectorSize + (block_size % hc32flash::kSectorSize != 0 ? 1 : 0);
    for (uint32_t n = 0; n < sectors; ++n) {
        if (!Procedures::erase_sector(start + n * hc32flash::kSectorSize)) return RESULT_ERROR;
    }
    return RESULT_OK;
}

uint32_t FlashSignoff(void) { return RESULT_OK; }

}  // extern "C"
