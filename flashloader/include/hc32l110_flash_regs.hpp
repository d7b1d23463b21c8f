// The few HC32L110 registers the flash algorithms touch, written on their own
// so that the algorithms share nothing with the firmware images' device header.
#pragma once

#include <stdint.h>

namespace hc32flash {

// Clock control (M0P_CLOCK).
constexpr uint32_t kClockBase = 0x40002000u;
constexpr uint32_t kSysCtrl0 = kClockBase + 0x00u;
constexpr uint32_t kSysCtrl2 = kClockBase + 0x08u;  // key register of SYSCTRL0/RCH_CR
constexpr uint32_t kRchCr = kClockBase + 0x0Cu;

constexpr uint32_t kSysCtrl0RchEn = 1u << 0;
constexpr uint32_t kSysCtrl0ClkSw4SelShift = 4;
constexpr uint32_t kSysCtrl0ClkSw4SelMask = 3u << kSysCtrl0ClkSw4SelShift;
constexpr uint32_t kSysCtrl0HclkPrsMask = 7u << 6;
constexpr uint32_t kSysCtrl0PclkPrsMask = 3u << 9;

constexpr uint32_t kRchCrBandMask = 3u << 9;  // top two TRIM bits: 00 is the 4 MHz band
constexpr uint32_t kRchCrStable = 1u << 11;

// Values of CLK_SW4_SEL (the driver library's en_clk_source_t).
constexpr uint32_t kClkRch = 0;
constexpr uint32_t kClkXth = 1;
constexpr uint32_t kClkRcl = 2;
constexpr uint32_t kClkXtl = 3;
// The enable bit of XTH, RCL and XTL in SYSCTRL0 is the bit numbered like the source.
static_assert(kClkXth == 1 && kClkRcl == 2 && kClkXtl == 3, "enable bit = 1 << source");

// Flash controller (M0P_FLASH).
constexpr uint32_t kFlashBase = 0x40020000u;
constexpr uint32_t kTnvs = kFlashBase + 0x00u;
constexpr uint32_t kTpgs = kFlashBase + 0x04u;
constexpr uint32_t kTprog = kFlashBase + 0x08u;
constexpr uint32_t kTserase = kFlashBase + 0x0Cu;
constexpr uint32_t kTmerase = kFlashBase + 0x10u;
constexpr uint32_t kTprcv = kFlashBase + 0x14u;
constexpr uint32_t kTsrcv = kFlashBase + 0x18u;
constexpr uint32_t kTmrcv = kFlashBase + 0x1Cu;
constexpr uint32_t kCr = kFlashBase + 0x20u;
constexpr uint32_t kBypass = kFlashBase + 0x2Cu;  // key register of the protected registers
constexpr uint32_t kSlock = kFlashBase + 0x30u;

constexpr uint32_t kCrOpMask = 3u;
constexpr uint32_t kCrOpProgram = 1u;
constexpr uint32_t kCrOpSectorErase = 2u;
constexpr uint32_t kCrOpChipErase = 3u;
constexpr uint32_t kCrBusy = 1u << 4;

constexpr uint32_t kKey1 = 0x5A5Au;
constexpr uint32_t kKey2 = 0xA5A5u;

constexpr uint32_t kSlockAllOpen = 0xFFFFu;
constexpr uint32_t kSlockAllLocked = 0u;

// Timing counts in HCLK cycles, chosen for HCLK = RCH at 4 MHz.
constexpr uint32_t kTnvsCycles = 32;         // 8 us
constexpr uint32_t kTpgsCycles = 23;         // 5.75 us
constexpr uint32_t kTprogCycles = 27;        // 6.75 us
constexpr uint32_t kTseraseCycles = 18000;   // 4.5 ms
constexpr uint32_t kTmeraseCycles = 140000;  // 35 ms
constexpr uint32_t kTprcvCycles = 24;        // 6 us
constexpr uint32_t kTsrcvCycles = 240;       // 60 us
constexpr uint32_t kTmrcvCycles = 1000;      // 250 us

constexpr uint32_t kFlashSize = 0x8000u;
constexpr uint32_t kSectorSize = 0x200u;

}  // namespace hc32flash
