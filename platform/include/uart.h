/*
 * UART0/UART1: mode, baud-rate reload for the base timer, status flags and
 * polled byte transfer.
 */
#ifndef UART_H
#define UART_H

#include "ddl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UARTCH0 0u
#define UARTCH1 1u

typedef enum en_uart_mode {
    UartMode0 = 0u, /* synchronous shift register */
    UartMode1 = 1u, /* asynchronous 8N1, timer baud rate */
    UartMode2 = 2u, /* asynchronous 9 bits, fixed baud rate */
    UartMode3 = 3u, /* asynchronous 9 bits, timer baud rate */
} en_uart_mode_t;

typedef enum en_uart_multimode {
    UartNormal = 0u,
    UartMulti = 1u,
} en_uart_multimode_t;

typedef enum en_uart_irq_sel {
    UartRxIrq = 0u,
    UartTxIrq = 1u,
} en_uart_irq_sel_t;

typedef enum en_uart_status {
    UartRxFull = 0u,     /* a byte has been received */
    UartTxDone = 1u,     /* the last byte has been sent */
    UartFrameError = 2u, /* stop bit not found */
} en_uart_status_t;

typedef enum en_uart_func {
    UartRx = 0u, /* receiver enable */
} en_uart_func_t;

typedef struct stc_uart_multimode {
    uint8_t enMulti_mode; /* en_uart_multimode_t */
    uint8_t u8SlaveAddr;
    uint8_t u8SaddEn;
} stc_uart_multimode_t;

typedef struct stc_uart_irq_cb {
    func_ptr_t pfnTxIrqCb;
    func_ptr_t pfnRxErrIrqCb;
    func_ptr_t pfnRxIrqCb;
} stc_uart_irq_cb_t;

typedef struct stc_uart_baud_config {
    uint8_t u8Mode;   /* en_uart_mode_t */
    boolean_t bDbaud; /* double baud rate */
    uint32_t u32Baud;
} stc_uart_baud_config_t;

typedef struct stc_uart_config {
    en_uart_mode_t enRunMode;
    stc_uart_multimode_t* pstcMultiMode;
    stc_uart_irq_cb_t* pstcIrqCb;
    boolean_t bTouchNvic; /* FALSE: the UART interrupt is cleared and kept off */
} stc_uart_config_t;

HC32_STATIC_ASSERT(sizeof(stc_uart_multimode_t) == 3);
HC32_STATIC_ASSERT(sizeof(stc_uart_irq_cb_t) == 12);
HC32_STATIC_ASSERT(sizeof(stc_uart_baud_config_t) == 8);

en_result_t Uart_Init(uint8_t u8Idx, const stc_uart_config_t* pstcConfig);

/* Sets the double-baud bit from bDbaud and returns the base-timer reload for
 * modes 1 and 3: 0x10000 - pclk * (bDbaud + 1) / (u32Baud * 32). Modes 0 and 2
 * need no timer (0 is returned), and so does a zero baud rate. */
uint16_t Uart_SetBaudRate(uint8_t u8Idx, uint32_t u32pclk, const stc_uart_baud_config_t* pstcBaud);

en_result_t Uart_EnableIrq(uint8_t u8Idx, en_uart_irq_sel_t enIrqSel);
en_result_t Uart_EnableFunc(uint8_t u8Idx, en_uart_func_t enFunc);
boolean_t Uart_GetStatus(uint8_t u8Idx, en_uart_status_t enStatus);
en_result_t Uart_ClrStatus(uint8_t u8Idx, en_uart_status_t enStatus);
uint8_t Uart_ReceiveData(uint8_t u8Idx);

/* Sends one byte and waits until the UART reports it sent. */
en_result_t Uart_SendData(uint8_t u8Idx, uint8_t u8Data);

#ifdef __cplusplus
}
#endif

#endif /* UART_H */
