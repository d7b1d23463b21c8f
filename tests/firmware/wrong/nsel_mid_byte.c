/* The chip select raised while PART_INFO is still being clocked out (a byte
 * takes 64 us at PCLK/32): the radio never gets the command, so the reply
 * buffer read afterwards holds no part number. */
#include "module.h"

void case_main(void) {
    module_start(HCLK_RESET_HZ, SPI_RATE_DIV32);
    select_radio(1u);
    SPI_DATA = SI_PART_INFO;
    select_radio(0u);
    while ((SPI_STAT & SPI_STAT_SPIF) == 0u) {
    }
    print_reply();
}
