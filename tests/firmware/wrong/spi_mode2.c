/* SPI mode 2 (CPOL set): the master samples MISO on the falling edge, where
 * the radio shifts its next bit, and reads every reply one bit late. */
#include "module.h"

void case_main(void) {
    module_start(HCLK_RESET_HZ, SPI_RATE_DIV32 | SPI_CR_CPOL);
    report_part_info();
}
