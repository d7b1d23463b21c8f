/*
 * The board as this example drives it, straight through the HC32L110's
 * registers: the SPI master to the radio, the GPIO pins and SysTick for the
 * millisecond delay. The four functions the driver object calls are declared
 * in the kit's si446x_board.h and defined in board.c.
 */
#ifndef EXAMPLE_BOARD_H
#define EXAMPLE_BOARD_H

/* Core clock after reset: the internal RC oscillator at 4 MHz, undivided. */
#define BOARD_CORE_CLOCK_HZ 4000000u

/* Clock gate, pins and SPI master (mode 0, PCLK/32), link deselected;
 * SysTick counting core cycles. Once, before the first driver call. */
void board_init(void);

#endif /* EXAMPLE_BOARD_H */
