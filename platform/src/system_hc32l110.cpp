// System file: the core-clock variable and the set-up before RAM is initialised.
#include "system_hc32l110.h"

#include "clk.h"

// Lives in .data: the run-time start-up sets it to 4 MHz again after
// SystemInit, which matches the RCH set-up below.
uint32_t SystemCoreClock = CLK_RCH_VAL;

extern "C" void SystemCoreClockUpdate(void) { SystemCoreClock = Clk_GetHClkFreq(); }

// Runs from the reset handler with only the stack available: no global may be
// relied upon here.
extern "C" void SystemInit(void) {
    Clk_SetRCHFreq(ClkFreq4Mhz);
    Clk_Enable(ClkRCH, TRUE);
    SystemCoreClockUpdate();

    const stc_clk_systickcfg_t systick = {ClkRCH, TRUE, 0xFFFFFFu};
    Clk_SysTickConfig(&systick);
}
