/* SPI mode 1 (CPHA set): the master shifts MOSI on the leading edge, so the
 * radio, sampling on the rising edge, gets every byte one bit late. */
#include "module.h"

void case_main(void) {
    module_start(HCLK_RESET_HZ, SPI_RATE_DIV32 | SPI_CR_CPHA);
    report_part_info();
}
