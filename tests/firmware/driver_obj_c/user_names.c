/*
 * C firmware with names of its own that the driver uses inside the object
 * (config_table, send_bytes): it links only because the object keeps them
 * local. Brings the radio up, then idles.
 */
#include <stdint.h>

#include "drv_SI446x.h"
#include "drv_clk.h"
#include "drv_spi.h"

const uint8_t config_table[4] = {0xC0, 0xFF, 0xEE, 0x00};

volatile uint32_t g_SentBytes;
volatile uint32_t g_SentSum;

void send_bytes(const uint8_t* bytes, uint8_t n) {
    uint8_t i;
    for (i = 0; i < n; ++i) {
        g_SentSum += bytes[i];
    }
    g_SentBytes += n;
}

volatile uint32_t g_TestReady;

int main(void) {
    SystemClkConfig();
    drv_spi_init();
    send_bytes(config_table, sizeof config_table);
    SI446x_Init();
    g_TestReady = 1;
    for (;;) {
    }
}
