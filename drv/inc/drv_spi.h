/*
 * SPI master link to the radio: SCK P25, MOSI P24, MISO P23, chip select P14
 * (plain GPIO, active low), mode 0 at PCLK / 32, polled.
 */
#ifndef DRV_SPI_H
#define DRV_SPI_H

#include <stdint.h>

#include "gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SPI_NSS_GPIO_PORT 1u
#define SPI_NSS_GPIO_PIN 4u

/* Status reads after which an exchange gives up waiting for SPIF. */
#define SPI_EXCHANGE_POLL_LIMIT 0xFFFFu

/* Select: P14 low first, then the SPI's own SSN. Both on every call. */
static inline void SPIx_NSS_LOW(void) {
    Gpio_SetIO(SPI_NSS_GPIO_PORT, SPI_NSS_GPIO_PIN, FALSE);
    M0P_SPI->SSN = 0u;
}

/* Deselect: P14 high first, then the SPI's own SSN. Both on every call. */
static inline void SPIx_NSS_HIGH(void) {
    Gpio_SetIO(SPI_NSS_GPIO_PORT, SPI_NSS_GPIO_PIN, TRUE);
    M0P_SPI->SSN = 1u;
}

/* Pins, clock gate and peripheral; leaves the link deselected. Once, before
 * any exchange. */
void drv_spi_init(void);

/* Sends TxByte and returns the byte received in the same eight clocks. If
 * SPIF never sets, gives up after SPI_EXCHANGE_POLL_LIMIT status reads and
 * returns whatever DATA holds. */
uint8_t drv_spi_read_write_byte(uint8_t TxByte);

#ifdef __cplusplus
}
#endif

#endif /* DRV_SPI_H */
