/*
 * Board support and the chip library used from C: every public header is
 * included and every operation called, so that a header that stops being
 * valid C, or a symbol that loses its C linkage, breaks this image's build.
 */
#include <stdint.h>

#include "bt.h"
#include "clk.h"
#include "ddl.h"
#include "drv_button.h"
#include "drv_clk.h"
#include "drv_led.h"
#include "drv_spi.h"
#include "drv_uart.h"
#include "gpio.h"
#include "hc32l110.h"
#include "system_hc32l110.h"
#include "uart.h"

static uint8_t g_buffer[DRV_UART_RX_BUFFER_SIZE];

int main(void) {
    SystemClkConfig();
    drv_uart_init(9600u);
    drv_led_init();
    drv_spi_init();
    drv_button_init();
    (void)Gpio_EnableIrq(BUTTON_PORT, BUTTON_PIN, GpioIrqFalling);
    for (;;) {
        if (Gpio_GetIrqStat(BUTTON_PORT, BUTTON_PIN)) {
            (void)Gpio_ClearIrq(BUTTON_PORT, BUTTON_PIN);
            (void)Gpio_DisableIrq(BUTTON_PORT, BUTTON_PIN, GpioIrqFalling);
        }
        SPIx_NSS_LOW();
        (void)drv_spi_read_write_byte(0xFFu);
        SPIx_NSS_HIGH();
        const uint8_t n = drv_uart_rx_bytes(g_buffer);
        drv_uart_tx_bytes(g_buffer, n < DRV_UART_RX_BUFFER_SIZE ? n : (uint8_t)DRV_UART_RX_BUFFER_SIZE);
        drv_led_flashing(LED_RED);
        drv_led_off(LED_GREEN);
        if (drv_button_check() && led1_sta == 1u && led2_sta == 0u) {
            delay1ms(1u);
        }
    }
}
