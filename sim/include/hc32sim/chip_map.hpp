// Addresses, field positions and factory values of the emulated HC32L110.
// Written from the chip facts on their own (never from the firmware's device
// header), so a wrong address on either side fails a test. Everything marked
// ASSUMED is our reading where the reference could not be confirmed; they are
// all collected here so that a correction touches one place.
#pragma once

#include <cstdint>
#include <iterator>

#include "hc32sim/register_layout.hpp"

namespace hc32sim::chip {

// --- Memory map ---------------------------------------------------------
constexpr uint32_t kFlashBase = 0x00000000;
constexpr uint32_t kFlashSize = 32 * 1024;
constexpr uint32_t kRamBase = 0x20000000;
constexpr uint32_t kRamSize = 4 * 1024;

constexpr uint32_t kUart1Base = 0x40000100;  // ASSUMED
constexpr uint32_t kSpiBase = 0x40000800;
constexpr uint32_t kTim1Base = 0x40000D00;  // ASSUMED (TIM0 0xC00, TIM2 0xE00)
constexpr uint32_t kClockBase = 0x40002000;
constexpr uint32_t kGpioBase = 0x40020C00;

constexpr uint32_t kSysTickBase = 0xE000E010;
constexpr uint32_t kNvicBase = 0xE000E100;
constexpr uint32_t kScbBase = 0xE000ED00;

// --- Interrupt numbers --------------------------------------------------
// The 32 device interrupts by number, as the reference manual lists them;
// nullptr: reserved. All ASSUMED but SPI (10): see docs/chip-facts.md.
constexpr int kIrqCount = 32;
// clang-format off
constexpr const char* kIrqSources[kIrqCount] = {
    /*  0 */ "PORT0", "PORT1", "PORT2", "PORT3", nullptr, nullptr, "UART0", "UART1",
    /*  8 */ "LPUART", nullptr, "SPI", nullptr, "I2C", nullptr, "TIM0", "TIM1",
    /* 16 */ "TIM2", "LPTIM", "TIM4", "TIM5", "TIM6", "PCA", "WDT", "RTC",
    /* 24 */ "ADC", nullptr, "VC0", "VC1", "LVD", nullptr, "RAM_FLASH", "CLKTRIM"};
// clang-format on
// Number of the named source; -1 (which no constant below may be): none.
constexpr int irq_of(const char* source) {
    for (int n = 0; n < kIrqCount; ++n) {
        const char* a = kIrqSources[n];
        const char* b = source;
        if (!a) continue;
        while (*a && *a == *b) ++a, ++b;
        if (*a == *b) return n;
    }
    return -1;
}
constexpr int kSpiIrq = irq_of("SPI");
constexpr int kUart0Irq = irq_of("UART0");
constexpr int kUart1Irq = irq_of("UART1");
constexpr int kTim0Irq = irq_of("TIM0");
constexpr int kTim1Irq = irq_of("TIM1");
constexpr int kTim2Irq = irq_of("TIM2");
constexpr int kFlashIrq = irq_of("RAM_FLASH");
// GPIO port n raises IRQ kPort0Irq + n.
constexpr int kPort0Irq = irq_of("PORT0");
static_assert(kSpiIrq == 10 && kUart1Irq >= 0 && kTim1Irq >= 0 && kFlashIrq >= 0);
static_assert(irq_of("PORT1") == kPort0Irq + 1 && irq_of("PORT3") == kPort0Irq + 3);

// Cortex-M0+ r0p1.
constexpr uint32_t kCpuid = 0x410CC601;

// --- Information flash: factory trims the emulated chip carries ----------
constexpr uint32_t kTrimAddrRch24M = 0x00100C00;
constexpr uint32_t kTrimAddrRch22_12M = 0x00100C02;
constexpr uint32_t kTrimAddrRch16M = 0x00100C04;
constexpr uint32_t kTrimAddrRch8M = 0x00100C06;
constexpr uint32_t kTrimAddrRch4M = 0x00100C08;
constexpr uint32_t kTrimAddrRcl38_4K = 0x00100C20;  // ASSUMED
constexpr uint32_t kTrimAddrRcl32768 = 0x00100C22;  // ASSUMED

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
    {kTrimRch4M, 4'000'000}, {kTrimRch8M, 8'000'000}, {kTrimRch16M, 16'000'000}, {kTrimRch24M, 24'000'000}};
// Off-nominal trims move the frequency by this fraction per trim step. ASSUMED model.
constexpr double kTrimStepFraction = 0.0012;

// --- Clock control (offsets from kClockBase) -----------------------------
namespace clk {
constexpr uint32_t kSize = 0x100;
constexpr uint32_t SYSCTRL0 = 0x00;
constexpr uint32_t SYSCTRL1 = 0x04;  // ASSUMED, unused by this system
constexpr uint32_t SYSCTRL2 = 0x08;
constexpr uint32_t RCH_CR = 0x0C;
constexpr uint32_t XTH_CR = 0x10;  // ASSUMED layout
constexpr uint32_t RCL_CR = 0x14;  // ASSUMED layout
constexpr uint32_t XTL_CR = 0x18;  // ASSUMED layout
constexpr uint32_t PERI_CLKEN = 0x20;
constexpr uint32_t SYSTICK_CR = 0x38;  // ASSUMED offset

namespace sysctrl0 {
constexpr Field RCH_EN{"RCH_EN", 0, 1}, XTH_EN{"XTH_EN", 1, 1}, RCL_EN{"RCL_EN", 2, 1}, XTL_EN{"XTL_EN", 3, 1},
    CLK_SW4_SEL{"CLK_SW4_SEL", 4, 2}, HCLK_PRS{"HCLK_PRS", 6, 3}, PCLK_PRS{"PCLK_PRS", 9, 2};
constexpr Field kFields[] = {RCH_EN, XTH_EN, RCL_EN, XTL_EN, CLK_SW4_SEL, HCLK_PRS, PCLK_PRS};
constexpr uint32_t kReset = RCH_EN.mask();  // RCH on and selected
}  // namespace sysctrl0
namespace sysctrl2 {
constexpr Field KEY{"SYSCTRL2", 0, 16};
constexpr Field kFields[] = {KEY};
}  // namespace sysctrl2
namespace rch_cr {
constexpr Field TRIM{"TRIM", 0, 11}, STABLE{"STABLE", 11, 1};
constexpr Field kFields[] = {TRIM, STABLE};
// Parts of a TRIM value: the frequency band and the step within it.
constexpr Field TRIM_BAND{"BAND", 9, 2}, TRIM_STEP{"STEP", 0, 9};
}  // namespace rch_cr
namespace xth_cr {
constexpr Field STABLE{"STABLE", 6, 1};  // ASSUMED
constexpr Field kFields[] = {STABLE};
}  // namespace xth_cr
namespace rcl_cr {
constexpr Field TRIM{"TRIM", 0, 10}, STARTUP{"STARTUP", 10, 2}, STABLE{"STABLE", 12, 1};  // ASSUMED
constexpr Field kFields[] = {TRIM, STARTUP, STABLE};
}  // namespace rcl_cr
namespace xtl_cr {
constexpr Field STABLE{"STABLE", 6, 1};  // ASSUMED
constexpr Field kFields[] = {STABLE};
}  // namespace xtl_cr
// ASSUMED: XTH_CR/XTL_CR bits below STABLE are writable.
constexpr uint32_t kXtCrWritableMask = xth_cr::STABLE.mask() - 1;
static_assert(xth_cr::STABLE.mask() == xtl_cr::STABLE.mask(), "one writable mask serves both");

// Peripheral clock gates, ASSUMED bit positions.
namespace peri_clken {
constexpr Field UART0{"UART0", 0, 1}, UART1{"UART1", 1, 1}, LPUART{"LPUART", 2, 1}, I2C{"I2C", 4, 1}, SPI{"SPI", 6, 1},
    BASETIM{"BASETIM", 8, 1}, LPTIM{"LPTIM", 9, 1}, ADVTIM{"ADVTIM", 10, 1}, PCA{"PCA", 14, 1}, WDT{"WDT", 15, 1},
    ADC{"ADC", 16, 1}, RTC{"RTC", 20, 1}, CLKTRIM{"CLKTRIM", 21, 1}, TICK{"TICK", 24, 1}, CRC{"CRC", 26, 1},
    GPIO{"GPIO", 28, 1}, FLASH{"FLASH", 31, 1};
constexpr Field kFields[] = {UART0, UART1, LPUART, I2C,     SPI,  BASETIM, LPTIM, ADVTIM, PCA,
                             WDT,   ADC,   RTC,    CLKTRIM, TICK, CRC,     GPIO,  FLASH};
constexpr uint32_t kReset = mask_of({GPIO, FLASH});
}  // namespace peri_clken
namespace systick_cr {
constexpr Field CALIB{"CALIB", 0, 24}, SKEW{"SKEW", 24, 1}, NOREF{"NOREF", 25, 1}, CLK_SEL{"CLK_SEL", 26, 2};
constexpr Field kFields[] = {CALIB, SKEW, NOREF, CLK_SEL};
constexpr uint32_t kReset = 0;    // ASSUMED (reference RCL until SystemInit)
constexpr uint32_t kRefHclk = 2;  // CLK_SEL value that makes SysTick count core cycles
}  // namespace systick_cr

constexpr uint32_t kKey1 = 0x5A5A;
constexpr uint32_t kKey2 = 0xA5A5;
}  // namespace clk

// Oscillator behaviour the emulated chip shows.
constexpr uint64_t kRchStartupPs = 10'000'000;       // about 10 us
constexpr uint64_t kXthStartupPs = 2'000'000'000;    // ASSUMED 2 ms
constexpr uint64_t kXtlStartupPs = 500'000'000'000;  // ASSUMED 500 ms
constexpr uint32_t kXthHz = 24'000'000;              // ASSUMED crystal on XTH
constexpr uint32_t kXtlHz = 32'768;
constexpr uint32_t kRclStartupCycles[4] = {4, 16, 64, 256};
constexpr uint16_t kRclTrimReset = kTrimRcl38_4K;  // ASSUMED reset trim

// --- GPIO (offsets from kGpioBase) ---------------------------------------
namespace gpio {
constexpr uint32_t kSize = 0x400;
constexpr int kPorts = 4;
constexpr int kPinsPerPort = 8;
constexpr int kSelWordsPerPort = 16;  // the pins' select words of one port, 8 of them used
constexpr uint32_t sel_offset(int port, int pin) { return 4u * (kSelWordsPerPort * port + pin); }
constexpr uint32_t port_block(int port) { return 0x100u + 0x40u * port; }
constexpr uint32_t kPortBlockSize = 0x40;
constexpr uint32_t DIR = 0x00;  // 1 input, 0 output
constexpr uint32_t IN = 0x04;   // ASSUMED
constexpr uint32_t OUT = 0x08;  // ASSUMED
constexpr uint32_t ADS = 0x0C;  // 1 analog
constexpr uint32_t DR = 0x14;   // ASSUMED
constexpr uint32_t PU = 0x18;   // ASSUMED
constexpr uint32_t PD = 0x1C;   // ASSUMED
constexpr uint32_t OD = 0x24;   // ASSUMED
// Interrupt enables per pin: while high, while low, on a rising, on a falling edge.
constexpr uint32_t HIE = 0x28;  // ASSUMED
constexpr uint32_t LIE = 0x2C;  // ASSUMED
constexpr uint32_t RIE = 0x30;  // ASSUMED
constexpr uint32_t FIE = 0x34;  // ASSUMED
// Per port an interrupt status block: STAT (read-only) and ICLR (a 0
// written to a pin's bit clears its latched edge). ASSUMED.
namespace irq {
constexpr uint32_t block(int port) { return 0x200u + 0x40u * port; }
constexpr uint32_t STAT = 0x00;
constexpr uint32_t ICLR = 0x10;
}  // namespace irq
constexpr uint32_t CTRL0 = 0x300;  // ASSUMED
constexpr uint32_t CTRL1 = 0x304;
constexpr uint32_t CTRL2 = 0x308;  // ASSUMED

namespace sel {
constexpr Field SEL{"SEL", 0, 3};
constexpr Field kFields[] = {SEL};
}  // namespace sel
// Every port register holds one bit per pin.
namespace pin_bits {
constexpr Field kFields[] = {{"P0", 0, 1}, {"P1", 1, 1}, {"P2", 2, 1}, {"P3", 3, 1},
                             {"P4", 4, 1}, {"P5", 5, 1}, {"P6", 6, 1}, {"P7", 7, 1}};
static_assert(std::size(kFields) == kPinsPerPort);
constexpr uint32_t kAllPins = (1u << kPinsPerPort) - 1;
constexpr uint32_t kDirReset = kAllPins;  // every pin an input
constexpr uint32_t kIclrRead = kAllPins;  // ASSUMED: ICLR reads as all ones
}  // namespace pin_bits
namespace ctrl1 {
constexpr Field HCLK_EN{"HCLK_EN", 13, 1};
constexpr Field kFields[] = {HCLK_EN};
}  // namespace ctrl1
}  // namespace gpio

struct PortPin {
    int port;
    int pin;
    bool operator==(const PortPin&) const = default;
};

// Peripheral signals that reach pins through a function select.
enum class Signal : uint8_t { Uart1Txd, Uart1Rxd, SpiMiso, SpiMosi, SpiSck };
struct PinFunction {
    Signal signal;
    PortPin at;
    uint8_t sel;
    bool output;  // the peripheral drives the pin (when its DIR says output)
};
constexpr PinFunction kPinFunctions[] = {
    {Signal::Uart1Txd, {0, 1}, 3, true}, {Signal::Uart1Rxd, {0, 2}, 3, false}, {Signal::SpiMiso, {2, 3}, 5, false},
    {Signal::SpiMosi, {2, 4}, 5, true},  {Signal::SpiSck, {2, 5}, 1, true},
};
constexpr PortPin function_pin(Signal s) {
    for (const PinFunction& f : kPinFunctions)
        if (f.signal == s) return f.at;
    return {-1, -1};
}

// --- The board: every MCU pin the module wires, once ---------------------
// The order is the order of the enum and the order of the traced signals.
enum class BoardSignal : uint8_t {
    SpiSck,
    SpiMosi,
    SpiMiso,
    RadioNsel,
    SerialTx,
    SerialRx,
    Led1,
    Led2,
    Button,
    RadioSdn,
    RadioNirq,
    RadioGpio0,
    RadioGpio1,
    RadioGpio2,
    RadioGpio3,
    Count
};
// As the MCU uses the pin.
enum class PinDirection : uint8_t { Output, Input };
struct BoardPin {
    BoardSignal signal;
    const char* name;
    PortPin at;
    const char* trace;  // label in waveform traces; nullptr: traced as the pin's other signal
    PinDirection direction;
};
constexpr BoardPin kBoardPins[] = {
    {BoardSignal::SpiSck, "SCK", function_pin(Signal::SpiSck), "sck", PinDirection::Output},
    {BoardSignal::SpiMosi, "MOSI", function_pin(Signal::SpiMosi), "mosi", PinDirection::Output},
    {BoardSignal::SpiMiso, "MISO", function_pin(Signal::SpiMiso), "miso", PinDirection::Input},
    {BoardSignal::RadioNsel, "nSEL", {1, 4}, "nss", PinDirection::Output},
    {BoardSignal::SerialTx, "TXD", function_pin(Signal::Uart1Txd), "uart_tx", PinDirection::Output},
    {BoardSignal::SerialRx, "RXD", function_pin(Signal::Uart1Rxd), "uart_rx", PinDirection::Input},
    {BoardSignal::Led1, "LED1", {3, 5}, "led1", PinDirection::Output},
    {BoardSignal::Led2, "LED2", {3, 6}, "led2", PinDirection::Output},
    {BoardSignal::Button, "button", {3, 3}, "button", PinDirection::Input},
    {BoardSignal::RadioSdn, "SDN", {3, 4}, "sdn", PinDirection::Output},
    {BoardSignal::RadioNirq, "nIRQ", {2, 6}, "nirq", PinDirection::Input},
    // Shares P33 with the button.
    {BoardSignal::RadioGpio0, "GPIO0", {3, 3}, nullptr, PinDirection::Input},
    {BoardSignal::RadioGpio1, "GPIO1", {3, 2}, "gpio1", PinDirection::Input},
    {BoardSignal::RadioGpio2, "GPIO2", {1, 5}, "gpio2", PinDirection::Input},
    {BoardSignal::RadioGpio3, "GPIO3", {0, 3}, "gpio3", PinDirection::Input},
};
constexpr const BoardPin& board_pin(BoardSignal s) { return kBoardPins[static_cast<int>(s)]; }

// Indexed by the enum; pins exist; a pin two signals share is only read by
// the MCU (an output there would fight the other driver), and traced once.
constexpr bool board_table_fits() {
    constexpr auto n = static_cast<size_t>(BoardSignal::Count);
    if (std::size(kBoardPins) != n) return false;
    for (size_t i = 0; i < n; ++i) {
        const BoardPin& a = kBoardPins[i];
        if (static_cast<size_t>(a.signal) != i) return false;
        if (a.at.port < 0 || a.at.port >= gpio::kPorts || a.at.pin < 0 || a.at.pin >= gpio::kPinsPerPort) return false;
        int traced = a.trace ? 1 : 0;
        for (size_t j = 0; j < n; ++j) {
            const BoardPin& b = kBoardPins[j];
            if (j == i || !(b.at == a.at)) continue;
            if (a.direction == PinDirection::Output || b.direction == PinDirection::Output) return false;
            if (j > i && b.trace) ++traced;
        }
        if (traced > 1) return false;
    }
    return true;
}
static_assert(board_table_fits());

// --- SPI (offsets from kSpiBase) -----------------------------------------
namespace spi {
constexpr uint32_t kSize = 0x100;
constexpr uint32_t CR = 0x00, SSN = 0x04, STAT = 0x08, DATA = 0x0C;
namespace cr {
constexpr Field SPR0{"SPR0", 0, 1}, SPR1{"SPR1", 1, 1}, CPHA{"CPHA", 2, 1}, CPOL{"CPOL", 3, 1}, MSTR{"MSTR", 4, 1},
    SPEN{"SPEN", 6, 1}, SPR2{"SPR2", 7, 1};
constexpr Field kFields[] = {SPR0, SPR1, CPHA, CPOL, MSTR, SPEN, SPR2};
}  // namespace cr
namespace ssn {
constexpr Field SSN{"SSN", 0, 1};
constexpr Field kFields[] = {SSN};
constexpr uint32_t kReset = SSN.mask();  // ASSUMED: deselected
}  // namespace ssn
namespace stat {
constexpr Field MDF{"MDF", 4, 1}, SSERR{"SSERR", 5, 1}, WCOL{"WCOL", 6, 1}, SPIF{"SPIF", 7, 1};
constexpr Field kFields[] = {MDF, SSERR, WCOL, SPIF};
}  // namespace stat
namespace data {
constexpr Field SPDAT{"SPDAT", 0, 8};
constexpr Field kFields[] = {SPDAT};
}  // namespace data
// Rate code SPR2:SPR1:SPR0 -> PCLK cycles per bit; code 7 undefined.
constexpr uint32_t kDividers[8] = {2, 4, 8, 16, 32, 64, 128, 0};
constexpr uint8_t kUnroutedMisoByte = 0x00;  // ASSUMED: MISO input not on its pin reads low
}  // namespace spi

// --- UART (offsets from the UART base), ASSUMED layout --------------------
namespace uart {
constexpr uint32_t kSize = 0x100;
constexpr uint32_t SBUF = 0x00, SCON = 0x04, SADDR = 0x08, SADEN = 0x0C, ISR = 0x10, ICR = 0x14;
namespace sbuf {
constexpr Field SBUF{"SBUF", 0, 8};
constexpr Field kFields[] = {SBUF};
}  // namespace sbuf
namespace scon {
constexpr Field RIEN{"RIEN", 0, 1}, TIEN{"TIEN", 1, 1}, RB8{"RB8", 2, 1}, TB8{"TB8", 3, 1}, REN{"REN", 4, 1},
    SM2{"SM2", 5, 1}, SM{"SM", 6, 2}, DBAUD{"DBAUD", 9, 1};
constexpr Field kFields[] = {RIEN, TIEN, RB8, TB8, REN, SM2, SM, DBAUD};
constexpr uint32_t kMode1 = 1;  // SM value of 8N1
}  // namespace scon
namespace isr {
constexpr Field RI{"RI", 0, 1}, TI{"TI", 1, 1}, FE{"FE", 2, 1};
constexpr Field kFields[] = {RI, TI, FE};
}  // namespace isr
namespace icr {
// A 0 written to a bit clears the ISR flag in the same position.
constexpr Field RICLR{"RICLR", 0, 1}, TICLR{"TICLR", 1, 1}, FECLR{"FECLR", 2, 1};
constexpr Field kFields[] = {RICLR, TICLR, FECLR};
constexpr uint32_t kReadValue = mask_of({RICLR, TICLR, FECLR});
static_assert(RICLR.lsb == isr::RI.lsb && TICLR.lsb == isr::TI.lsb && FECLR.lsb == isr::FE.lsb);
}  // namespace icr
constexpr uint32_t kOverflowsPerBit = 32;
}  // namespace uart

// --- Base timer (offsets from the timer base), ASSUMED layout -------------
namespace bt {
constexpr uint32_t kSize = 0x100;
constexpr uint32_t ARR = 0x00, CNT = 0x04, CNT32 = 0x08, CR = 0x0C, IFR = 0x10, ICLR = 0x14;
namespace cr {
constexpr Field TR{"TR", 0, 1}, MD{"MD", 1, 1}, CT{"CT", 2, 1}, TOG_EN{"TOG_EN", 3, 1}, PRS{"PRS", 4, 3},
    GATE{"GATE", 8, 1}, GATE_P{"GATE_P", 9, 1}, IE{"IE", 10, 1};
constexpr Field kFields[] = {TR, MD, CT, TOG_EN, PRS, GATE, GATE_P, IE};
}  // namespace cr
namespace ifr {
constexpr Field UIF{"UIF", 0, 1};
constexpr Field kFields[] = {UIF};
}  // namespace ifr
namespace iclr {
constexpr Field UIF{"UIF", 0, 1};
constexpr Field kFields[] = {UIF};
constexpr uint32_t kReset = UIF.mask();  // ASSUMED
}  // namespace iclr
// PRS value -> timer clock divider.
constexpr uint32_t kPrescalers[8] = {1, 2, 4, 8, 16, 32, 64, 256};
}  // namespace bt

// --- Cortex-M0+ system control space -------------------------------------
namespace scs {
namespace systick {
constexpr uint32_t kSize = 0x10;
constexpr uint32_t CTRL = 0x0, LOAD = 0x4, VAL = 0x8, CALIB = 0xC;
namespace ctrl {
constexpr Field ENABLE{"ENABLE", 0, 1}, TICKINT{"TICKINT", 1, 1}, CLKSOURCE{"CLKSOURCE", 2, 1},
    COUNTFLAG{"COUNTFLAG", 16, 1};
constexpr Field kFields[] = {ENABLE, TICKINT, CLKSOURCE, COUNTFLAG};
}  // namespace ctrl
namespace load {
constexpr Field RELOAD{"RELOAD", 0, 24};
constexpr Field kFields[] = {RELOAD};
}  // namespace load
namespace val {
constexpr Field CURRENT{"CURRENT", 0, 24};
constexpr Field kFields[] = {CURRENT};
}  // namespace val
// ASSUMED: CALIB mirrors the clock controller's SYSTICK_CR
// (CALIB -> TENMS, SKEW -> SKEW, NOREF -> NOREF).
namespace calib {
constexpr Field TENMS{"TENMS", 0, 24}, SKEW{"SKEW", 30, 1}, NOREF{"NOREF", 31, 1};
constexpr Field kFields[] = {TENMS, SKEW, NOREF};
}  // namespace calib
}  // namespace systick

namespace nvic {
constexpr uint32_t kSize = 0x320;
constexpr uint32_t ISER = 0x000, ICER = 0x080, ISPR = 0x100, ICPR = 0x180, IPR0 = 0x300;
constexpr int kIprWords = 8;
// Per IRQ one byte of an IPR word, of which the top two bits are implemented.
constexpr Field kPriority{"PRI", 6, 2};
constexpr uint32_t kIprMask = kPriority.mask() * 0x01010101u;
}  // namespace nvic

namespace scb {
constexpr uint32_t kSize = 0x24;
constexpr uint32_t CPUID = 0x00, ICSR = 0x04, VTOR = 0x08, AIRCR = 0x0C, SCR = 0x10, CCR = 0x14, SHPR2 = 0x1C,
                   SHPR3 = 0x20;
namespace icsr {
constexpr Field VECTACTIVE{"VECTACTIVE", 0, 9}, VECTPENDING{"VECTPENDING", 12, 9}, ISRPENDING{"ISRPENDING", 22, 1},
    PENDSTCLR{"PENDSTCLR", 25, 1}, PENDSTSET{"PENDSTSET", 26, 1}, PENDSVCLR{"PENDSVCLR", 27, 1},
    PENDSVSET{"PENDSVSET", 28, 1}, NMIPENDSET{"NMIPENDSET", 31, 1};
}  // namespace icsr
namespace scr {
constexpr Field SLEEPONEXIT{"SLEEPONEXIT", 1, 1}, SLEEPDEEP{"SLEEPDEEP", 2, 1}, SEVONPEND{"SEVONPEND", 4, 1};
constexpr Field kFields[] = {SLEEPONEXIT, SLEEPDEEP, SEVONPEND};
}  // namespace scr
namespace ccr {
// Both read as one on ARMv6-M: 8-byte stack alignment on entry, unaligned accesses fault.
constexpr Field UNALIGN_TRP{"UNALIGN_TRP", 3, 1}, STKALIGN{"STKALIGN", 9, 1};
constexpr Field kFields[] = {UNALIGN_TRP, STKALIGN};
}  // namespace ccr
namespace vtor {
constexpr Field TBLOFF{"TBLOFF", 7, 25};
constexpr Field kFields[] = {TBLOFF};
}  // namespace vtor
namespace aircr {
constexpr Field VECTCLRACTIVE{"VECTCLRACTIVE", 1, 1}, SYSRESETREQ{"SYSRESETREQ", 2, 1}, VECTKEY{"VECTKEY", 16, 16};
constexpr uint32_t kVectKey = 0x05FA, kVectKeyStat = 0xFA05;
}  // namespace aircr
namespace shpr2 {
constexpr Field PRI_11{"PRI_11", 30, 2};
constexpr Field kFields[] = {PRI_11};
}  // namespace shpr2
namespace shpr3 {
constexpr Field PRI_14{"PRI_14", 22, 2}, PRI_15{"PRI_15", 30, 2};
constexpr Field kFields[] = {PRI_14, PRI_15};
}  // namespace shpr3
}  // namespace scb
}  // namespace scs

}  // namespace hc32sim::chip
