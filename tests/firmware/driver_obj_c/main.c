/*
 * C firmware linked with the relocatable radio driver object: brings the
 * radio up, sends one packet, waits until it has left, then listens and
 * keeps every packet it receives.
 */
#include <stdint.h>

#include "ddl.h"
#include "drv_SI446x.h"
#include "drv_clk.h"
#include "drv_spi.h"

#define PH_PEND_PACKET_SENT 0x20u

static uint8_t s_Beacon[8] = {'t', 'o', 'v', 'r', 'e', 'l', 'k', 'a'};

uint8_t g_ItStatus[9];
uint8_t g_RxBuffer[SI446X_RX_BUFFER_SIZE];
volatile uint8_t g_RxLength;
volatile uint32_t g_RxPackets;
volatile uint32_t g_InitDone;
volatile uint32_t g_PacketSent;

int main(void) {
    SystemClkConfig();
    drv_spi_init();
    SI446x_Init();
    g_InitDone = 1;

    SI446x_Send_Packet(s_Beacon, sizeof s_Beacon, 0, 0);
    do {
        SI446x_Interrupt_Status(g_ItStatus);
        delay1ms(1);
    } while ((g_ItStatus[3] & PH_PEND_PACKET_SENT) == 0);
    g_PacketSent = 1;

    SI446x_Restart_Rx();
    for (;;) {
        SI446x_Interrupt_Status(g_ItStatus);
        if (g_ItStatus[3] & SI446X_PH_PEND_PACKET_RX) {
            g_RxLength = SI446x_Read_Packet(g_RxBuffer);
            ++g_RxPackets;
            SI446x_Restart_Rx();
        }
        delay1ms(1);
    }
}
