/* SPI mode 3 (CPOL and CPHA set) samples and shifts on the same edges as mode 0: it works. */
#include "module.h"

void case_main(void) {
    module_start(HCLK_RESET_HZ, SPI_RATE_DIV32 | SPI_CR_CPOL | SPI_CR_CPHA);
    report_part_info();
}
