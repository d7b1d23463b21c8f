// Board-support demo: the greeting blinks of the radio nodes, then an echo
// of every serial burst (LED 1 toggles per burst) and LED 2 toggling once per
// button press (a held button does not toggle again). No radio.
#include <stdint.h>

#include "drv_button.h"
#include "drv_clk.h"
#include "drv_led.h"
#include "drv_uart.h"

namespace {
constexpr uint32_t kBaud = 9600u;
constexpr uint32_t kGreetingRounds = 6u;
constexpr uint32_t kGreetingStepMs = 500u;

uint8_t g_echo_buffer[DRV_UART_RX_BUFFER_SIZE];
}  // namespace

int main(void) {
    SystemClkConfig();
    drv_uart_init(kBaud);
    drv_led_init();
    for (uint32_t round = 0u; round < kGreetingRounds; ++round) {
        drv_led_flashing(LED_RED);
        drv_led_flashing(LED_GREEN);
        delay1ms(kGreetingStepMs);
    }
    drv_button_init();

    uint8_t was_pressed = 0u;
    for (;;) {
        const uint8_t pressed = drv_button_check();
        if (pressed && !was_pressed) {
            drv_led_flashing(LED_GREEN);
        }
        was_pressed = pressed;
        const uint8_t count = drv_uart_rx_bytes(g_echo_buffer);
        if (count != 0u) {
            const uint8_t stored = count < DRV_UART_RX_BUFFER_SIZE ? count : DRV_UART_RX_BUFFER_SIZE;
            drv_uart_tx_bytes(g_echo_buffer, stored);
            drv_led_flashing(LED_RED);
        }
    }
}
