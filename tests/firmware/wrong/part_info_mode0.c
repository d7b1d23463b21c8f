/* The right way, for the cases beside it: SPI mode 0, PART_INFO reads the part 0x4463. */
#include "module.h"

void case_main(void) {
    module_start(HCLK_RESET_HZ, SPI_RATE_DIV32);
    report_part_info();
}
