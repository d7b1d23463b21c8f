// Addresses, field positions and factory values of the emulated HC32L110.
// Written from the chip facts on their own (never from the firmware's device
// header), so a wrong address on either side fails a test. Everything marked
// ASSUMED is our reading where the reference could not be confirmed; they are
// all collected here so that a correction touches one place.
#pragma once

#include <cstdint>

namespace hc32sim::chip {

// --- Memory map ---------------------------------------------------------
constexpr uint32_t kFlashBase = 0x00000000;
constexpr uint32_t kFlashSize = 32 * 1024;
constexpr uint32_t kRamBase = 0x20000000;
constexpr uint32_t kRamSize = 4 * 1024;

constexpr uint32_t kUart1Base = 0x40000100;  // ASSUMED
constexpr uint32_t kSpiBase = 0x40000800;
constexpr uint32_t kTim1Base = 0x40000D00;   // ASSUMED (TIM0 0xC00, TIM2 0xE00)
constexpr uint32_t kClockBase = 0x40002000;
constexpr uint32_t kGpioBase = 0x40020C00;

constexpr uint32_t kSysTickBase = 0xE000E010;
constexpr uint32_t kNvicBase = 0xE000E100;
constexpr uint32_t kScbBase = 0xE000ED00;

// --- Interrupt numbers --------------------------------------------------
constexpr int kSpiIrq = 10;
constexpr int kUart0Irq = 6;   // ASSUMED
constexpr int kUart1Irq = 7;   // ASSUMED
constexpr int kTim0Irq = 11;   // ASSUMED
constexpr int kTim1Irq = 12;   // ASSUMED
constexpr int kTim2Irq = 13;   // ASSUMED
constexpr int kIrqCount = 32;

// Cortex-M0+ r0p1.
constexpr uint32_t kCpuid = 0x410CC601;

// --- Information flash: factory trims the emulated chip carries ----------
constexpr uint32_t kTrimAddrRch24M = 0x00100C00;
constexpr uint32_t kTrimAddrRch22_12M = 0x00100C02;
constexpr uint32_t kTrimAddrRch16M = 0x00100C04;
constexpr uint32_t kTrimAddrRch8M = 0x00100C06;
constexpr uint32_t kTrimAddrRch4M = 0x00100C08;
constexpr uint32_t kTrimAddrRcl38_4K = 0x00100C20;   // ASSUMED
constexpr uint32_t kTrimAddrRcl32768 = 0x00100C22;   // ASSUMED

constexpr uint16_t kTrimRch24M = 0x0700;     // ASSUMED value, band 3
constexpr uint16_t kTrimRch22_12M = 0x06C0;  // ASSUMED value, band 3
constexpr uint16_t kTrimRch16M = 0x0500;     // ASSUMED value, band 2
constexpr uint16_t kTrimRch8M = 0x0300;      // ASSUMED value, band 1
constexpr uint16_t kTrimRch4M = 0x0100;      // ASSUMED value, band 0
constexpr uint16_t kTrimRcl38_4K = 0x0200;   // ASSUMED value
constexpr uint16_t kTrimRcl32768 = 0x0300;   // ASSUMED value

struct TrimPoint {
    uint16_t trim;
    uint32_t hz;
};
// Per RCH band (TRIM bits 10:9): the nominal frequency and its factory trim.
constexpr TrimPoint kRchBands[4] = {
    {kTrimRch4M, 4'000'000}, {kTrimRch8M, 8'000'000}, {kTrimRch16M, 16'000'000},
    {kTrimRch24M, 24'000'000}};
// Off-nominal trims move the frequency by this fraction per trim step. ASSUMED model.
constexpr double kTrimStepFraction = 0.0012;

// --- Clock control (offsets from kClockBase) -----------------------------
namespace clk {
constexpr uint32_t SYSCTRL0 = 0x00;
constexpr uint32_t SYSCTRL1 = 0x04;  // ASSUMED, unused by this system
constexpr uint32_t SYSCTRL2 = 0x08;
constexpr uint32_t RCH_CR = 0x0C;
constexpr uint32_t XTH_CR = 0x10;  // ASSUMED layout
constexpr uint32_t RCL_CR = 0x14;  // ASSUMED layout
constexpr uint32_t XTL_CR = 0x18;  // ASSUMED layout
constexpr uint32_t PERI_CLKEN = 0x20;
constexpr uint32_t SYSTICK_CR = 0x38;  // ASSUMED offset

constexpr uint32_t kKey1 = 0x5A5A;
constexpr uint32_t kKey2 = 0xA5A5;

constexpr uint32_t kRchStableBit = 1u << 11;
constexpr uint32_t kXthStableBit = 1u << 6;   // ASSUMED
constexpr uint32_t kRclStableBit = 1u << 12;  // ASSUMED
constexpr uint32_t kXtlStableBit = 1u << 6;   // ASSUMED

// PERI_CLKEN gate bits, ASSUMED.
constexpr int kGateUart0 = 0;
constexpr int kGateUart1 = 1;
constexpr int kGateSpi = 6;
constexpr int kGateBaseTimer = 8;
constexpr int kGateGpio = 28;
constexpr int kGateFlash = 31;
constexpr uint32_t kPeriClkenReset = 0x90000000;

// SYSTICK_CR.CLK_SEL value that makes SysTick count core cycles.
constexpr uint32_t kSysTickRefHclk = 2;
constexpr uint32_t kSysTickCrReset = 0;         // ASSUMED (reference RCL until SystemInit)
constexpr uint32_t kXtCrWritableMask = 0x3F;    // ASSUMED: XTH_CR/XTL_CR bits below STABLE
}  // namespace clk

// Oscillator behaviour the emulated chip shows.
constexpr uint64_t kRchStartupPs = 10'000'000;          // about 10 us
constexpr uint64_t kXthStartupPs = 2'000'000'000;       // ASSUMED 2 ms
constexpr uint64_t kXtlStartupPs = 500'000'000'000;     // ASSUMED 500 ms
constexpr uint32_t kXthHz = 24'000'000;                 // ASSUMED crystal on XTH
constexpr uint32_t kXtlHz = 32'768;
constexpr uint32_t kRclStartupCycles[4] = {4, 16, 64, 256};
constexpr uint16_t kRclTrimReset = kTrimRcl38_4K;       // ASSUMED reset trim

// --- GPIO (offsets from kGpioBase) ---------------------------------------
namespace gpio {
constexpr int kPorts = 4;
constexpr int kPinsPerPort = 8;
constexpr uint32_t sel_offset(int port, int pin) { return 4u * (16u * port + pin); }
constexpr uint32_t port_block(int port) { return 0x100u + 0x40u * port; }
constexpr uint32_t DIR = 0x00;  // 1 input, 0 output
constexpr uint32_t IN = 0x04;   // ASSUMED
constexpr uint32_t OUT = 0x08;  // ASSUMED
constexpr uint32_t ADS = 0x0C;  // 1 analog
constexpr uint32_t DR = 0x14;   // ASSUMED
constexpr uint32_t PU = 0x18;   // ASSUMED
constexpr uint32_t PD = 0x1C;   // ASSUMED
constexpr uint32_t OD = 0x24;   // ASSUMED
constexpr uint32_t CTRL0 = 0x300;  // ASSUMED
constexpr uint32_t CTRL1 = 0x304;
constexpr uint32_t CTRL2 = 0x308;  // ASSUMED
constexpr uint32_t kHclkEnBit = 1u << 13;
constexpr uint32_t kDirReset = 0xFF;
}  // namespace gpio

// Peripheral signals that reach pins through a function select.
enum class Signal : uint8_t { Uart1Txd, Uart1Rxd, SpiMiso, SpiMosi, SpiSck };
struct PinFunction {
    Signal signal;
    int port;
    int pin;
    uint8_t sel;
    bool output;  // the peripheral drives the pin (when its DIR says output)
};
constexpr PinFunction kPinFunctions[] = {
    {Signal::Uart1Txd, 0, 1, 3, true},
    {Signal::Uart1Rxd, 0, 2, 3, false},
    {Signal::SpiMiso, 2, 3, 5, false},
    {Signal::SpiMosi, 2, 4, 5, true},
    {Signal::SpiSck, 2, 5, 1, true},
};

// Board wiring.
constexpr int kLed1Port = 3, kLed1Pin = 5;
constexpr int kLed2Port = 3, kLed2Pin = 6;
constexpr int kButtonPort = 3, kButtonPin = 3;
constexpr int kRadioNselPort = 1, kRadioNselPin = 4;
constexpr int kRadioSdnPort = 3, kRadioSdnPin = 4;
constexpr int kRadioNirqPort = 2, kRadioNirqPin = 6;
constexpr int kRadioGpio0Port = 3, kRadioGpio0Pin = 3;
constexpr int kRadioGpio1Port = 3, kRadioGpio1Pin = 2;
constexpr int kRadioGpio2Port = 1, kRadioGpio2Pin = 5;
constexpr int kRadioGpio3Port = 0, kRadioGpio3Pin = 3;

// --- SPI (offsets from kSpiBase) -----------------------------------------
namespace spi {
constexpr uint32_t CR = 0x00, SSN = 0x04, STAT = 0x08, DATA = 0x0C;
constexpr uint32_t kSpr0 = 1u << 0, kSpr1 = 1u << 1, kCpha = 1u << 2, kCpol = 1u << 3,
                   kMstr = 1u << 4, kSpen = 1u << 6, kSpr2 = 1u << 7;
constexpr uint32_t kMdf = 1u << 4, kSserr = 1u << 5, kWcol = 1u << 6, kSpif = 1u << 7;
constexpr uint32_t kDividers[8] = {2, 4, 8, 16, 32, 64, 128, 0};  // code 7 undefined
constexpr uint32_t kSsnReset = 1;            // ASSUMED: deselected
constexpr uint8_t kUnroutedMisoByte = 0x00;  // ASSUMED: MISO input not on its pin reads low
}  // namespace spi

// --- UART (offsets from the UART base), ASSUMED layout --------------------
namespace uart {
constexpr uint32_t SBUF = 0x00, SCON = 0x04, SADDR = 0x08, SADEN = 0x0C, ISR = 0x10, ICR = 0x14;
constexpr uint32_t kRien = 1u << 0, kTien = 1u << 1, kRen = 1u << 4, kDbaud = 1u << 9;
constexpr uint32_t kSmShift = 6, kSmMask = 3u << 6;
constexpr uint32_t kRi = 1u << 0, kTi = 1u << 1, kFe = 1u << 2;
constexpr uint32_t kIcrReadValue = 0x7;
constexpr uint32_t kOverflowsPerBit = 32;
}  // namespace uart

// --- Base timer (offsets from the timer base), ASSUMED layout -------------
namespace bt {
constexpr uint32_t ARR = 0x00, CNT = 0x04, CNT32 = 0x08, CR = 0x0C, IFR = 0x10, ICLR = 0x14;
constexpr uint32_t kTr = 1u << 0, kMd = 1u << 1, kCt = 1u << 2, kTogEn = 1u << 3,
                   kPrsShift = 4, kPrsMask = 7u << 4, kGate = 1u << 8, kGateP = 1u << 9,
                   kIe = 1u << 10;
constexpr uint32_t kUif = 1u << 0;
constexpr uint32_t kIclrReset = 0x1;  // ASSUMED
constexpr uint32_t kPrescalers[8] = {1, 2, 4, 8, 16, 32, 64, 256};
}  // namespace bt

// --- Cortex-M0+ system control space -------------------------------------
namespace scs {
constexpr uint32_t kSysTickCtrlEnable = 1u << 0, kSysTickCtrlTickint = 1u << 1,
                   kSysTickCtrlClksource = 1u << 2, kSysTickCtrlCountflag = 1u << 16;
constexpr uint32_t kSysTickMax = 0x00FFFFFF;
constexpr uint32_t kAircrVectKey = 0x05FA, kAircrVectKeyStat = 0xFA05;
constexpr uint32_t kAircrSysResetReq = 1u << 2;
// ASSUMED: SysTick CALIB mirrors the clock controller's SYSTICK_CR
// (CALIB -> TENMS 23:0, SKEW -> bit 30, NOREF -> bit 31).
}  // namespace scs

}  // namespace hc32sim::chip
