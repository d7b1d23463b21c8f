/*
 * Base-timer interrupt: TIM1 in mode 2 (16-bit auto-reload) overflows every
 * TIMER_TICKS ticks of PCLK / 64, and its overflow interrupt clears UIF,
 * counts the overflow and toggles LED 2 (P36) every g_overflows_per_toggle
 * of them. The core sleeps in WFI in between.
 *
 * For a test: g_entries counts the handler's entries, g_overflows the
 * overflows it saw, g_wakeups the returns from WFI to the main loop. Setting
 * g_leave_flag_set makes the handler return without clearing UIF, as a buggy
 * handler would: the level line is still high, so it is entered again at once
 * and the main loop no longer runs.
 */
#include <stdint.h>

#include "bt.h"
#include "clk.h"
#include "ddl.h"
#include "drv_clk.h"
#include "drv_led.h"
#include "hc32l110.h"

#define TIMER_TICKS 3456u /* about 10 ms at 22.12 MHz / 64 */
#define TIM1_IRQ_LEVEL 1u

/* A countdown rather than a division, so that every toggle takes the same path. */
const volatile uint32_t g_overflows_per_toggle = 50u;

volatile uint32_t g_entries;
volatile uint32_t g_overflows;
volatile uint32_t g_wakeups;
volatile uint32_t g_leave_flag_set;

static volatile uint32_t g_until_toggle;

/* Base timer 1. */
void IRQ015_Handler(void) {
    g_entries = g_entries + 1u;
    if (!Bt_GetIntFlag(TIM1)) {
        return;
    }
    if (!g_leave_flag_set) {
        Bt_ClearIntFlag(TIM1);
    }
    g_overflows = g_overflows + 1u;
    g_until_toggle = g_until_toggle - 1u;
    if (g_until_toggle == 0u) {
        g_until_toggle = g_overflows_per_toggle;
        drv_led_flashing(LED_GREEN);
    }
}

int main(void) {
    stc_bt_config_t config;
    const uint16_t reload = (uint16_t)(0x10000u - TIMER_TICKS);

    SystemClkConfig();
    drv_led_init();
    Clk_SetPeripheralGate(ClkPeripheralBt, TRUE);

    ddl_memclr(&config, sizeof(config));
    config.enGateP = BtPositive;
    config.enGate = BtGateDisable;
    config.enPRS = BtPCLKDiv64;
    config.enTog = BtTogDisable;
    config.enCT = BtTimer;
    config.enMD = BtMode2;
    Bt_Init(TIM1, &config);
    Bt_ARRSet(TIM1, reload);
    Bt_Cnt16Set(TIM1, reload); /* the first period is a whole one too */
    Bt_ClearIntFlag(TIM1);
    Bt_EnableIrq(TIM1);
    g_until_toggle = g_overflows_per_toggle;
    EnableNvic(TIM1_IRQn, TIM1_IRQ_LEVEL, TRUE);
    Bt_Run(TIM1);

    for (;;) {
        __WFI();
        g_wakeups = g_wakeups + 1u;
    }
}
