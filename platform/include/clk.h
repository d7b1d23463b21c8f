/*
 * Clock control: oscillators, the system-clock switch, RCH trims, peripheral
 * clock gates and the SysTick reference.
 */
#ifndef CLK_H
#define CLK_H

#include "ddl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum en_clk_source {
    ClkRCH = 0u, /* internal high-speed RC */
    ClkXTH = 1u, /* external high-speed crystal */
    ClkRCL = 2u, /* internal low-speed RC */
    ClkXTL = 3u, /* external 32 kHz crystal */
} en_clk_source_t;

typedef enum en_clk_freq {
    ClkFreq32768 = 0u,
    ClkFreq38_4K = 1u,
    ClkFreq4Mhz = 2u,
    ClkFreq8Mhz = 3u,
    ClkFreq16Mhz = 4u,
    ClkFreq22_12Mhz = 5u,
    ClkFreq24Mhz = 6u,
} en_clk_freq_t;

/* RCL start-up time, in RCL cycles. */
typedef enum en_clk_cycle {
    ClkCycle4 = 0u,
    ClkCycle16 = 1u,
    ClkCycle64 = 2u,
    ClkCycle256 = 3u,
} en_clk_cycle_t;

/* Values are the gate's bit in PERI_CLKEN. */
typedef enum en_clk_peripheral_gate {
    ClkPeripheralUart0 = HC32_ASSUMED_GATE_UART0,
    ClkPeripheralUart1 = HC32_ASSUMED_GATE_UART1,
    ClkPeripheralLpUart = HC32_ASSUMED_GATE_LPUART,
    ClkPeripheralI2c = HC32_ASSUMED_GATE_I2C,
    ClkPeripheralSpi = HC32_ASSUMED_GATE_SPI,
    ClkPeripheralBt = HC32_ASSUMED_GATE_BASETIM,
    ClkPeripheralLpTim = HC32_ASSUMED_GATE_LPTIM,
    ClkPeripheralAdt = HC32_ASSUMED_GATE_ADVTIM,
    ClkPeripheralPca = HC32_ASSUMED_GATE_PCA,
    ClkPeripheralWdt = HC32_ASSUMED_GATE_WDT,
    ClkPeripheralAdcBgr = HC32_ASSUMED_GATE_ADC,
    ClkPeripheralRtc = HC32_ASSUMED_GATE_RTC,
    ClkPeripheralClkTrim = HC32_ASSUMED_GATE_CLKTRIM,
    ClkPeripheralTick = HC32_ASSUMED_GATE_TICK,
    ClkPeripheralCrc = HC32_ASSUMED_GATE_CRC,
    ClkPeripheralGpio = HC32_ASSUMED_GATE_GPIO,
    ClkPeripheralFlash = HC32_ASSUMED_GATE_FLASH,
} en_clk_peripheral_gate_t;

typedef struct stc_clk_systickcfg {
    en_clk_source_t enClk; /* reference when bNoRef is FALSE */
    boolean_t bNoRef;      /* TRUE: SysTick counts core (HCLK) cycles */
    uint32_t u32LoadVal;   /* counts per period; LOAD gets u32LoadVal - 1 */
} stc_clk_systickcfg_t;

/* Nominal frequencies the library assumes for each source. */
#define CLK_RCH_VAL 4000000u
#define CLK_RCL_VAL 32768u
#define CLK_XTH_VAL HC32_ASSUMED_XTH_HZ
#define CLK_XTL_VAL HC32_ASSUMED_XTL_HZ

/* How many times an oscillator's ready flag is read before the library gives
 * up with ErrorTimeout: some hundred times the slowest start-up this system
 * uses (256 RCL cycles, about 8 ms), about a second at 4 MHz when an
 * oscillator is dead. */
#define CLK_READY_POLL_LIMIT 200000u

/* Turns an oscillator on (waiting until it is ready) or off. */
en_result_t Clk_Enable(en_clk_source_t enSource, boolean_t bFlag);

/* TRUE when the oscillator reports itself stable. */
boolean_t Clk_GetClkRdy(en_clk_source_t enSource);

/* Makes enSource the system clock: enables it, waits until it is ready, switches,
 * turns the previous source off and updates SystemCoreClock. If the target never
 * becomes ready the clock is left as it was and ErrorTimeout is returned. */
en_result_t Clk_SwitchTo(en_clk_source_t enSource);

/* Loads the factory trim of an RCH frequency (4, 8, 16, 22.12 or 24 MHz). */
en_result_t Clk_SetRCHFreq(en_clk_freq_t enVal);

/* RCL start-up time used the next time the RCL is enabled. */
en_result_t Clk_SetRCLStableTime(en_clk_cycle_t enCycle);

en_result_t Clk_SetPeripheralGate(en_clk_peripheral_gate_t enPeripheral, boolean_t bFlag);

/* Frequencies derived from the clock-control registers at the time of the call. */
uint32_t Clk_GetHClkFreq(void);
uint32_t Clk_GetPClkFreq(void);

en_result_t Clk_SysTickConfig(const stc_clk_systickcfg_t* pstcCfg);

#ifdef __cplusplus
}
#endif

#endif /* CLK_H */
