// Library helpers that belong to no peripheral.
#include "ddl.h"

namespace {
// SysTick is a 24-bit down-counter; VAL = 0 makes it reload at its next count.
constexpr uint32_t kSysTickWrap = 0x1000000u;
constexpr uint32_t kMillisecondsPerSecond = 1000u;
}  // namespace

extern "C" void ddl_memclr(void* pu8Address, uint32_t u32Count) {
    auto* p = static_cast<volatile uint8_t*>(pu8Address);
    while (u32Count-- > 0u) {
        *p++ = 0u;
    }
}

// The end value is computed after clearing VAL (SystemCoreClock is read as a
// volatile so that the compiler keeps that order): the division gives the
// counter time to reload, whereas a read straight after the clear could still
// find 0 and end the millisecond at once. The inner loop is a bare load,
// compare and branch on VAL, a pure polling loop that the emulator skips.
extern "C" void delay1ms(uint32_t u32Cnt) {
    while (u32Cnt-- > 0u) {
        SysTick->VAL = 0u;
        const uint32_t clock = *static_cast<volatile uint32_t*>(&SystemCoreClock);
        const uint32_t u32end = kSysTickWrap - clock / kMillisecondsPerSecond;
        while (SysTick->VAL > u32end) {
        }
    }
}

extern "C" void EnableNvic(uint32_t u32Irq, uint8_t u8Level, boolean_t bEn) {
    const auto irq = static_cast<IRQn_Type>(u32Irq);
    NVIC_ClearPendingIRQ(irq);
    NVIC_SetPriority(irq, u8Level);
    if (bEn) {
        NVIC_EnableIRQ(irq);
    } else {
        NVIC_DisableIRQ(irq);
    }
}
