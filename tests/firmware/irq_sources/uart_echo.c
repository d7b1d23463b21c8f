/*
 * Interrupt-driven serial echo at 9600 baud: the UART1 receive interrupt puts
 * each byte into a ring, the main loop moves it to the transmit ring and
 * sleeps in WFI, and the transmit interrupt sends the next byte when the last
 * one has gone. Every byte that arrives goes back out, in order.
 *
 * For a test: g_rx_count and g_tx_count count the bytes taken and sent,
 * g_rx_dropped the bytes a full ring had no room for: 0 unless the sender
 * outruns the echo. Each byte goes out only once the TI handler has run, so
 * even a gapless stream at the echo's own baud rate gains on it by that
 * handler's time per byte, and fills both rings after some 9000 bytes.
 */
#include <stdint.h>

#include "drv_clk.h"
#include "drv_uart.h"
#include "hc32l110.h"
#include "uart.h"

#define RING_SIZE 32u /* a power of two: the indices wrap by masking */
#define RING_MASK (RING_SIZE - 1u)
#define UART1_IRQ_LEVEL 1u

typedef struct {
    volatile uint8_t bytes[RING_SIZE];
    volatile uint32_t head; /* written by the producer only */
    volatile uint32_t tail; /* written by the consumer only */
} ring_t;

static ring_t g_rx;
static ring_t g_tx;
static volatile uint8_t g_tx_busy; /* a byte is on the line; its TI will send the next */

volatile uint32_t g_rx_count;
volatile uint32_t g_tx_count;
volatile uint32_t g_rx_dropped;

static uint32_t ring_used(const ring_t* r) { return r->head - r->tail; }

static int ring_put(ring_t* r, uint8_t b) {
    if (ring_used(r) == RING_SIZE) {
        return 0;
    }
    r->bytes[r->head & RING_MASK] = b;
    r->head = r->head + 1u;
    return 1;
}

static uint8_t ring_take(ring_t* r) {
    const uint8_t b = r->bytes[r->tail & RING_MASK];
    r->tail = r->tail + 1u;
    return b;
}

static void send(uint8_t b) {
    M0P_UART1->SBUF = b;
    g_tx_count = g_tx_count + 1u;
}

/* UART1: RI with RIEN, TI with TIEN. */
void IRQ007_Handler(void) {
    if (Uart_GetStatus(UARTCH1, UartRxFull)) {
        const uint8_t b = Uart_ReceiveData(UARTCH1);
        Uart_ClrStatus(UARTCH1, UartRxFull);
        g_rx_count = g_rx_count + 1u;
        if (!ring_put(&g_rx, b)) {
            g_rx_dropped = g_rx_dropped + 1u;
        }
    }
    if (Uart_GetStatus(UARTCH1, UartTxDone)) {
        Uart_ClrStatus(UARTCH1, UartTxDone);
        if (ring_used(&g_tx) != 0u) {
            send(ring_take(&g_tx));
        } else {
            g_tx_busy = 0u;
        }
    }
}

int main(void) {
    SystemClkConfig();
    drv_uart_init(9600u); /* RIEN set, the NVIC left alone */
    Uart_ClrStatus(UARTCH1, UartTxDone);
    Uart_EnableIrq(UARTCH1, UartTxIrq);
    EnableNvic(UART1_IRQn, UART1_IRQ_LEVEL, TRUE);
    for (;;) {
        __disable_irq();
        while (ring_used(&g_rx) != 0u && ring_used(&g_tx) < RING_SIZE) {
            (void)ring_put(&g_tx, ring_take(&g_rx));
        }
        if (!g_tx_busy && ring_used(&g_tx) != 0u) {
            g_tx_busy = 1u;
            send(ring_take(&g_tx));
        }
        /* Masked, WFI still wakes on the pending UART1 interrupt, taken once unmasked. */
        if (ring_used(&g_rx) == 0u) {
            __WFI();
        }
        __enable_irq();
    }
}
