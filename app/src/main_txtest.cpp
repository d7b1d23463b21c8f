// Transmit test node: re-initialises the radio and sends a fixed 32-byte
// packet every 130 ms. The next pass's bring-up cuts each transmission short
// (the whole packet would need about 344 ms on air), so only its first part
// goes out. Runs at the start-up clock: no clock set-up, no serial port, no
// button.

#include <stdint.h>

#include "drv_SI446x.h"
#include "drv_clk.h"
#include "drv_led.h"
#include "drv_spi.h"
#include "node_greeting.h"

uint8_t test_buf[32] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

namespace {
constexpr uint8_t kChannel = 0;
constexpr uint8_t kTxCondition = 0;
constexpr uint32_t kPauseMs = 130;
}  // namespace

int main(void) {
    drv_led_init();
    drv_spi_init();
    drv_led_off(LED_RED);
    drv_led_off(LED_GREEN);
    SI446x_Init();
    drv_led_off(LED_RED);
    drv_led_off(LED_GREEN);
    node_greeting();

    for (;;) {
        SI446x_Init();
        SI446x_Send_Packet(test_buf, sizeof(test_buf), kChannel, kTxCondition);
        drv_led_flashing(LED_RED);
        delay1ms(kPauseMs);
    }
}
