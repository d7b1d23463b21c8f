/*
 * What the firmware that links the radio driver provides: four functions,
 * nothing else. The driver calls them with the chip library's prototypes
 * (HC32L110 DDL: ddl.h, gpio.h); firmware built on that library has them
 * already, firmware without it writes them against the chip's registers with
 * the types below.
 *
 * The types come from the chip library's gpio.h when it is on the include
 * path (so both declarations are one), else from this header.
 */
#ifndef SI446X_BOARD_H
#define SI446X_BOARD_H

#include <stdint.h>

#if defined(__has_include)
#if __has_include("gpio.h")
#include "gpio.h"
#define SI446X_BOARD_CHIP_LIBRARY 1
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifndef SI446X_BOARD_CHIP_LIBRARY
/* The chip library's types, as far as the four functions use them. */
typedef uint8_t boolean_t;
typedef enum en_result { Ok = 0 } en_result_t;
typedef enum en_gpio_dir { GpioDirOut = 0u, GpioDirIn = 1u } en_gpio_dir_t;
#endif

/* Sends TxByte on the radio's SPI (mode 0, MSB first) and returns the byte
 * received in the same eight clocks. Must return also if the peripheral
 * hangs: the driver has no other bound on an exchange. Chip select is not
 * touched here. */
uint8_t drv_spi_read_write_byte(uint8_t TxByte);

/* Makes pin u8Pin of port u8Port (0..3, 0..7) a digital GPIO: pull-up,
 * pull-down, open drain and low drive strength as given, direction enDir.
 * The driver uses it for SDN (P34, output) and the radio's outputs nIRQ P26,
 * GPIO1 P32, GPIO2 P15, GPIO3 P03 (inputs). The result is not looked at. */
en_result_t Gpio_InitIOExt(uint8_t u8Port, uint8_t u8Pin, en_gpio_dir_t enDir, boolean_t bPullup, boolean_t bPulldown,
                           boolean_t bOdr, boolean_t bDrive);

/* Sets the output latch of the pin to bVal (0 or 1); it drives the pin only
 * while the pin is an output. The driver uses it for SDN, the radio's chip
 * select P14, and the latches of the pins above and of GPIO0 P33. The result
 * is not looked at. */
en_result_t Gpio_SetIO(uint8_t u8Port, uint8_t u8Pin, boolean_t bVal);

/* Busy-waits u32Cnt milliseconds (the driver asks for 10, the shutdown pulse). */
void delay1ms(uint32_t u32Cnt);

#ifdef __cplusplus
}
#endif

#endif /* SI446X_BOARD_H */
