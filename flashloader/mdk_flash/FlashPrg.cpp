// Entry points of the Keil-form algorithm. The host loads this code anywhere
// in RAM, so it refers to nothing but the program counter and the chip's
// fixed register addresses; it keeps no data between calls.
#include "flash_os.hpp"

#include "flash_procedures.hpp"

namespace {
using Procedures = hc32flash::FlashProcedures<hc32flash::KeilForm>;
}

// The word the interface expects in PrgData; no entry point uses it.
extern "C" {
__attribute__((section("PrgData"), used)) uint32_t PrgDataWord = 0;
}

extern "C" int Init(unsigned long, unsigned long, unsigned long) {
    Procedures::prepare_clock_and_timing();
    return 0;
}

// Init's clock and timing stay in force for the firmware programmed next.
extern "C" int UnInit(unsigned long) { return 0; }

extern "C" int EraseChip(void) {
    Procedures::erase_chip();
    return 0;
}

extern "C" int EraseSector(unsigned long adr) {
    Procedures::erase_sector(adr);
    return 0;
}

extern "C" int ProgramPage(unsigned long adr, unsigned long sz, unsigned char* buf) {
    Procedures::program(adr, sz, buf);
    return 0;
}
