// Board-support test image: main sets the clock (or not) and idles; the host
// tests call the board-support operations by symbol and watch the emulated
// chip. Built twice: bsp_22m (SystemClkConfig first, as the radio nodes do)
// and bsp_4m (no clock set-up, as the transmit test).
#include <stdint.h>

#include "drv_button.h"
#include "drv_clk.h"
#include "drv_led.h"
#include "drv_spi.h"
#include "drv_uart.h"

namespace {
constexpr uint8_t kCanary = 0xA5u;
constexpr uint32_t kGuardBytes = 16u;
}  // namespace

// The receive buffer of the serial-burst tests, fenced by canary bytes that
// must survive every burst.
struct GuardedBuffer {
    uint8_t before[kGuardBytes];
    uint8_t buffer[DRV_UART_RX_BUFFER_SIZE];
    uint8_t after[kGuardBytes];
};

constexpr GuardedBuffer make_guarded() {
    GuardedBuffer g{};
    for (auto& b : g.before) {
        b = kCanary;
    }
    for (auto& b : g.after) {
        b = kCanary;
    }
    return g;
}

extern "C" {

GuardedBuffer g_rx_guarded = make_guarded();
// Volatile: main never returns, so plain stores nobody reads would be dropped.
volatile uint32_t g_clock_at_main = 0u;  // SystemCoreClock as main found it
volatile uint32_t g_clock_after_setup = 0u;
volatile uint32_t g_idle_passes = 0u;

// Initialised by a constructor (a volatile read is no constant): shows that
// the run-time start-up runs them, after .data holds its values.
volatile uint32_t g_constructed_clock = *static_cast<volatile uint32_t*>(&SystemCoreClock);

// Wrappers for calls whose argument is the guarded buffer.
uint8_t bsp_rx_guarded(void) { return drv_uart_rx_bytes(g_rx_guarded.buffer); }

void bsp_tx_guarded(uint8_t length) { drv_uart_tx_bytes(g_rx_guarded.buffer, length); }

// The chip-select operations are inline in drv_spi.h; these give them symbols.
void bsp_nss_low(void) { SPIx_NSS_LOW(); }

void bsp_nss_high(void) { SPIx_NSS_HIGH(); }

// Everything a test calls by name: main reads the table, so --gc-sections
// keeps it and all it points to.
const void* const g_bsp_entry_points[] = {
    reinterpret_cast<const void*>(&SystemClkConfig),   reinterpret_cast<const void*>(&delay1ms),
    reinterpret_cast<const void*>(&drv_spi_init),      reinterpret_cast<const void*>(&drv_spi_read_write_byte),
    reinterpret_cast<const void*>(&drv_uart_init),     reinterpret_cast<const void*>(&drv_uart_rx_bytes),
    reinterpret_cast<const void*>(&drv_uart_tx_bytes), reinterpret_cast<const void*>(&drv_led_init),
    reinterpret_cast<const void*>(&drv_led_off),       reinterpret_cast<const void*>(&drv_led_flashing),
    reinterpret_cast<const void*>(&drv_button_init),   reinterpret_cast<const void*>(&drv_button_check),
    reinterpret_cast<const void*>(&bsp_rx_guarded),    reinterpret_cast<const void*>(&bsp_tx_guarded),
    reinterpret_cast<const void*>(&bsp_nss_low),       reinterpret_cast<const void*>(&bsp_nss_high),
};

}  // extern "C"

int main(void) {
    g_clock_at_main = SystemCoreClock;
#ifdef BSP_WORKING_CLOCK
    SystemClkConfig();
#endif
    g_clock_after_setup = SystemCoreClock;
    (void)*static_cast<const void* const volatile*>(&g_bsp_entry_points[0]);
    for (;;) {
        g_idle_passes = g_idle_passes + 1u;
    }
}
