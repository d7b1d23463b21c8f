/*
 * A transmitter of its own, built on the radio driver object: brings the
 * radio up, then sends its payload about once a second on channel 0.
 */
#include <stdint.h>

#include "board.h"
#include "drv_SI446x.h"

#define PAUSE_MS 1000u

static uint8_t s_Payload[] = "hello from the kit";

int main(void) {
    board_init();
    SI446x_Init();
    for (;;) {
        /* The length byte counts the payload only, without the string's 0. */
        SI446x_Send_Packet(s_Payload, (uint8_t)(sizeof s_Payload - 1u), 0u, 0u);
        delay1ms(PAUSE_MS);
    }
}
