// Serial port on UART1, clocked by base timer 1.
#include "drv_uart.h"

#include "bt.h"
#include "clk.h"
#include "gpio.h"
#include "uart.h"

// l_UartRxTimOut starts from this value and is reloaded with it; anything above 65535 would be cut
// off and shorten the gap.
static_assert(DRV_UART_RX_GAP_POLLS <= UINT16_MAX, "the gap counter is 16 bits");
static_assert(DRV_UART_RX_COUNT_MAX <= UINT8_MAX, "the count is 8 bits");

extern "C" void RxIntCallback(void) {}

extern "C" void drv_uart_init(uint32_t UartBaudRate) {
    stc_uart_config_t stcConfig;
    stc_uart_irq_cb_t stcUartIrqCb;
    stc_uart_multimode_t stcMulti;
    stc_uart_baud_config_t stcBaud;
    stc_bt_config_t stcBtConfig;

    // Clearing first gives the fields that are not assigned below a defined value of zero.
    ddl_memclr(&stcUartIrqCb, sizeof(stcUartIrqCb));
    ddl_memclr(&stcMulti, sizeof(stcMulti));
    ddl_memclr(&stcBaud, sizeof(stcBaud));
    ddl_memclr(&stcBtConfig, sizeof(stcBtConfig));

    Gpio_InitIOExt(0, 1, GpioDirOut, TRUE, FALSE, FALSE, FALSE);
    Gpio_InitIOExt(0, 2, GpioDirIn, TRUE, FALSE, FALSE, FALSE);
    Gpio_SetFunc_UART1_TXD_P01();
    Gpio_SetFunc_UART1_RXD_P02();

    Clk_SetPeripheralGate(ClkPeripheralBt, TRUE);
    Clk_SetPeripheralGate(ClkPeripheralUart1, TRUE);

    stcUartIrqCb.pfnRxIrqCb = RxIntCallback;
    stcUartIrqCb.pfnTxIrqCb = nullptr;
    stcUartIrqCb.pfnRxErrIrqCb = nullptr;
    stcMulti.enMulti_mode = UartNormal;
    stcConfig.enRunMode = UartMode1;
    // This and the next pointer refer to locals of this function, so they are valid only until it
    // returns.
    stcConfig.pstcMultiMode = &stcMulti;
    stcConfig.pstcIrqCb = &stcUartIrqCb;
    stcConfig.bTouchNvic = FALSE;

    stcBaud.u8Mode = UartMode1;
    stcBaud.bDbaud = FALSE;
    stcBaud.u32Baud = UartBaudRate;

    stcBtConfig.enGateP = BtPositive;
    stcBtConfig.enGate = BtGateDisable;
    stcBtConfig.enPRS = BtPCLKDiv1;
    stcBtConfig.enTog = BtTogDisable;
    stcBtConfig.enCT = BtTimer;
    stcBtConfig.enMD = BtMode2;

    // The reload is worked out once from the present PCLK; after a later clock change the port
    // needs a new drv_uart_init to keep its baud rate.
    const uint32_t pclk = Clk_GetPClkFreq();
    const uint16_t timer = Uart_SetBaudRate(UARTCH1, pclk, &stcBaud);

    Bt_Init(TIM1, &stcBtConfig);
    Bt_ARRSet(TIM1, timer);
    // The counter starts at the reload value too, so the first timer period is as long as the
    // later ones. The timer already runs when the UART is set up.
    Bt_Cnt16Set(TIM1, timer);
    Bt_Run(TIM1);

    Uart_Init(UARTCH1, &stcConfig);
    Uart_EnableIrq(UARTCH1, UartRxIrq);
    // A stale receive flag is dropped before the receiver is enabled, or the first poll could take
    // it for a byte.
    Uart_ClrStatus(UARTCH1, UartRxFull);
    Uart_EnableFunc(UARTCH1, UartRx);
}

// Bytes beyond the buffer are still taken from the UART, so that the burst
// ends at the gap and its tail does not start the next call; the count keeps
// rising to its maximum instead of wrapping, so a long burst never looks short.
extern "C" uint8_t drv_uart_rx_bytes(uint8_t* RxBuffer) {
    // Serves as both the write index and the returned count. It passes the buffer size on long
    // bursts: 70 bytes store 64 and return 70, and 300 return 255. Callers must limit it to 64
    // before using it as a length.
    uint8_t l_RxLength = 0u;
    uint16_t l_UartRxTimOut = DRV_UART_RX_GAP_POLLS;

    // The test comes before the decrement, so 16000 gives exactly 16000 empty polls.
    while (l_UartRxTimOut-- != 0u) {
        if (Uart_GetStatus(UARTCH1, UartRxFull)) {
            const uint8_t byte = Uart_ReceiveData(UARTCH1);
            if (l_RxLength < DRV_UART_RX_BUFFER_SIZE) {
                RxBuffer[l_RxLength] = byte;
            }
            Uart_ClrStatus(UARTCH1, UartRxFull);
            if (l_RxLength < DRV_UART_RX_COUNT_MAX) {
                ++l_RxLength;
            }
            // Each byte restores the full gap, so the limit applies to the silence and not to the
            // length of the burst.
            l_UartRxTimOut = DRV_UART_RX_GAP_POLLS;
        }
    }
    return l_RxLength;
}

// A Length of 0 sends nothing. At 255 the loop still ends, because i reaches 255 without wrapping.
extern "C" void drv_uart_tx_bytes(uint8_t* TxBuffer, uint8_t Length) {
    for (uint8_t i = 0u; i < Length; ++i) {
        Uart_SendData(UARTCH1, TxBuffer[i]);
    }
}
