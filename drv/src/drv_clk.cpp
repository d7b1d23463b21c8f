// Working clock: RCH at 22.12 MHz.
#include "drv_clk.h"

#include "clk.h"

// The trim is loaded while the core runs on the RCL, never under a running
// RCH. Results are not examined: a switch that times out leaves the core on
// the clock it had, and SystemCoreClock always states the clock in use.
extern "C" void SystemClkConfig(void) {
    Clk_SwitchTo(ClkRCL);
    Clk_SetRCHFreq(ClkFreq22_12Mhz);
    Clk_SwitchTo(ClkRCH);
}
