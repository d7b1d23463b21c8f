// SPI master link to the radio.
#include "drv_spi.h"

#include "clk.h"

namespace {
constexpr uint8_t kSpiIrqLevel = 3u;
}

extern "C" void drv_spi_init(void) {
    Clk_SetPeripheralGate(ClkPeripheralSpi, TRUE);
    Gpio_InitIOExt(SPI_NSS_GPIO_PORT, SPI_NSS_GPIO_PIN, GpioDirOut, FALSE, TRUE, FALSE, FALSE);
    Gpio_SetFunc_SPIMISO_P23();
    Gpio_SetFunc_SPIMOSI_P24();
    Gpio_SetFunc_SPICLK_P25();
    SPIx_NSS_HIGH();

    // One field per write, so the register passes through each step.
    M0P_SPI->CR = 0u;
    M0P_SPI->CR_f.MSTR = 1u;
    M0P_SPI->CR_f.CPOL = 0u;  // clock idles low
    M0P_SPI->CR_f.CPHA = 0u;  // sample on the first edge: mode 0
    M0P_SPI->CR_f.SPR2 = 1u;  // rate code 4: PCLK / 32
    M0P_SPI->STAT = 0u;
    M0P_SPI->CR_f.SPEN = 1u;

    EnableNvic(SPI_IRQn, kSpiIrqLevel, FALSE);
}

extern "C" uint8_t drv_spi_read_write_byte(uint8_t TxByte) {
    M0P_SPI->DATA = TxByte;
    uint32_t err_time = SPI_EXCHANGE_POLL_LIMIT;
    while (err_time != 0u) {
        --err_time;
        if (M0P_SPI->STAT_f.SPIF) {
            break;
        }
    }
    return static_cast<uint8_t>(M0P_SPI->DATA);
}
