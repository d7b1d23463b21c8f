/* Working clock of the radio nodes, and the timing that rests on it
 * (delay1ms and SystemCoreClock come with the library's ddl.h). */
#ifndef DRV_CLK_H
#define DRV_CLK_H

#include "ddl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Core and peripheral clock to the RCH at 22.12 MHz (via the RCL, so that the
 * trim is never changed under a running core); SystemCoreClock follows. */
void SystemClkConfig(void);

#ifdef __cplusplus
}
#endif

#endif /* DRV_CLK_H */
