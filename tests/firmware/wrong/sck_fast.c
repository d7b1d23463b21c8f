/* SCK above the Si4463's 10 MHz: HCLK at 24 MHz and the SPI at PCLK/2 make 12 MHz. */
#include "module.h"

void case_main(void) {
    clock_24mhz();
    module_start(HCLK_24M_HZ, SPI_RATE_DIV2);
    report_part_info();
}
