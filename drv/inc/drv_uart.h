/*
 * Serial port: UART1 on P01 (TXD) and P02 (RXD), 8N1, clocked by base timer
 * 1, polled. Bursts of received bytes are delimited by silence.
 */
#ifndef DRV_UART_H
#define DRV_UART_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the buffer drv_uart_rx_bytes fills: no byte is stored beyond it. */
#define DRV_UART_RX_BUFFER_SIZE 64u

/* Largest count drv_uart_rx_bytes returns; longer bursts report this. */
#define DRV_UART_RX_COUNT_MAX 255u

/* Empty receive polls that end a burst: about 33 ms of silence (some 30
 * character times at 9600 baud) at the 22.12 MHz working clock, where one poll
 * through the library's status call costs about 46 core cycles. */
#define DRV_UART_RX_GAP_POLLS 16000u

/* Pins, clock gates, baud-rate timer and UART1; receiver on, interrupt kept
 * from the processor. After SystemClkConfig: the reload follows PCLK. */
void drv_uart_init(uint32_t UartBaudRate);

/* Collects one burst into RxBuffer (DRV_UART_RX_BUFFER_SIZE bytes) and returns
 * how many bytes came, saturating at DRV_UART_RX_COUNT_MAX; bytes beyond the
 * buffer are drained from the line but not stored. Returns 0 when nothing
 * came for DRV_UART_RX_GAP_POLLS polls. */
uint8_t drv_uart_rx_bytes(uint8_t* RxBuffer);

/* Sends Length bytes and returns once the last one has left. */
void drv_uart_tx_bytes(uint8_t* TxBuffer, uint8_t Length);

/* Receive callback for the library's UART set-up; the interrupt never reaches
 * the processor, so it does nothing. */
void RxIntCallback(void);

#ifdef __cplusplus
}
#endif

#endif /* DRV_UART_H */
