/* PERI_CLKEN assigned instead of one bit set: opening the SPI's gate closes
 * the GPIO's (and the flash controller's), and the LEDs can no longer be lit. */
#include "module.h"

void case_main(void) {
    CLOCK_PERI_CLKEN = GATE_SPI;
    leds_on();
}
