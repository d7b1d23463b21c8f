/*
 * System file of the HC32L110: the core-clock variable and the set-up the
 * device start-up runs before RAM is initialised.
 */
#ifndef SYSTEM_HC32L110_H
#define SYSTEM_HC32L110_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Core clock (HCLK) in Hz; 4,000,000 from reset until the clock is changed. */
extern uint32_t SystemCoreClock;

/* RCH at 4 MHz, SystemCoreClock updated, SysTick counting core cycles freely. */
void SystemInit(void);

/* Sets SystemCoreClock from the clock-control registers. */
void SystemCoreClockUpdate(void);

#ifdef __cplusplus
}
#endif

#endif /* SYSTEM_HC32L110_H */
