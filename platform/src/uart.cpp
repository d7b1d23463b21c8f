// UART0/UART1: mode set-up, baud-rate reload, status flags, polled transfer.
#include "uart.h"

namespace {

constexpr uint8_t kChannelCount = 2u;
constexpr uint32_t kBitClocksPerBaud = 32u;  // mode 1 and 3: timer overflow / 32
// One more than the largest count: a timer reloaded with 0x10000 - n overflows after n ticks.
constexpr uint32_t kTimerSpan = 0x10000u;    // 16-bit reload timer
constexpr uint32_t kIcrFlags = 0x7u;         // RICLR, TICLR, FECLR

// Indexed by channel number, so an index must pass uart_block first. Entries are copies of the
// caller's structure.
stc_uart_irq_cb_t g_uart_callbacks[kChannelCount];

M0P_UART_TypeDef* uart_block(uint8_t u8Idx) {
    switch (u8Idx) {
        case UARTCH0:
            return M0P_UART0;
        case UARTCH1:
            return M0P_UART1;
        default:
            return nullptr;
    }
}

// Anything but channel 0 maps to UART1, so call this only once uart_block has accepted the index.
IRQn_Type uart_irq(uint8_t u8Idx) { return u8Idx == UARTCH0 ? UART0_IRQn : UART1_IRQn; }

// The unsigned cast also rejects negative values. The limit keeps the status usable as a shift
// count into ISR and ICR.
bool is_status(en_uart_status_t enStatus) {
    return static_cast<uint32_t>(enStatus) <= static_cast<uint32_t>(UartFrameError);
}

}  // namespace

// All arguments are checked before the first write, so a rejected call changes nothing. The baud
// rate and the receiver are set up separately, by Uart_SetBaudRate and Uart_EnableFunc.
extern "C" en_result_t Uart_Init(uint8_t u8Idx, const stc_uart_config_t* pstcConfig) {
    M0P_UART_TypeDef* uart = uart_block(u8Idx);
    if (uart == nullptr || pstcConfig == nullptr ||
        static_cast<uint32_t>(pstcConfig->enRunMode) > static_cast<uint32_t>(UartMode3)) {
        return ErrorInvalidParameter;
    }
    uart->SCON_f.SM = static_cast<uint32_t>(pstcConfig->enRunMode);
    // Without a multi-mode structure SM2 and the address registers keep their former values.
    if (pstcConfig->pstcMultiMode != nullptr) {
        const stc_uart_multimode_t& multi = *pstcConfig->pstcMultiMode;
        uart->SCON_f.SM2 = multi.enMulti_mode == UartMulti ? 1u : 0u;
        uart->SADDR = multi.u8SlaveAddr;
        uart->SADEN = multi.u8SaddEn;
    }
    if (pstcConfig->pstcIrqCb != nullptr) {
        g_uart_callbacks[u8Idx] = *pstcConfig->pstcIrqCb;
    } else {
        // Drops callbacks left by an earlier initialisation.
        g_uart_callbacks[u8Idx] = stc_uart_irq_cb_t{};
    }
    EnableNvic(uart_irq(u8Idx), DDL_IRQ_LEVEL_DEFAULT, pstcConfig->bTouchNvic ? TRUE : FALSE);
    return Ok;
}

// Sets DBAUD but leaves the timer alone: the caller must load the returned reload value. At 4 MHz
// and 9600 baud without DBAUD, 4000000 / 307200 gives 13 ticks and a reload of 65523.
extern "C" uint16_t Uart_SetBaudRate(uint8_t u8Idx, uint32_t u32pclk, const stc_uart_baud_config_t* pstcBaud) {
    M0P_UART_TypeDef* uart = uart_block(u8Idx);
    if (uart == nullptr || pstcBaud == nullptr) {
        return 0u;
    }
    const uint32_t dbaud = pstcBaud->bDbaud ? 1u : 0u;
    uart->SCON_f.DBAUD = dbaud;
    const bool timer_clocked = pstcBaud->u8Mode == UartMode1 || pstcBaud->u8Mode == UartMode3;
    // Rejects a zero divisor, and rates above 134217727, whose product with 32 would not fit in 32
    // bits.
    if (!timer_clocked || pstcBaud->u32Baud == 0u || pstcBaud->u32Baud > UINT32_MAX / kBitClocksPerBaud) {
        return 0u;
    }
    uint32_t period = (u32pclk * (dbaud + 1u)) / (pstcBaud->u32Baud * kBitClocksPerBaud);
    if (period > kTimerSpan) {
        period = kTimerSpan;  // slowest rate the timer can give
    }
    return static_cast<uint16_t>(kTimerSpan - period);
}

extern "C" en_result_t Uart_EnableIrq(uint8_t u8Idx, en_uart_irq_sel_t enIrqSel) {
    M0P_UART_TypeDef* uart = uart_block(u8Idx);
    if (uart == nullptr) {
        return ErrorInvalidParameter;
    }
    switch (enIrqSel) {
        case UartRxIrq:
            uart->SCON_f.RIEN = 1u;
            return Ok;
        case UartTxIrq:
            uart->SCON_f.TIEN = 1u;
            return Ok;
    }
    return ErrorInvalidParameter;
}

extern "C" en_result_t Uart_EnableFunc(uint8_t u8Idx, en_uart_func_t enFunc) {
    M0P_UART_TypeDef* uart = uart_block(u8Idx);
    if (uart == nullptr || enFunc != UartRx) {
        return ErrorInvalidParameter;
    }
    uart->SCON_f.REN = 1u;
    return Ok;
}

// Reading leaves the flag set; Uart_ClrStatus clears it.
extern "C" boolean_t Uart_GetStatus(uint8_t u8Idx, en_uart_status_t enStatus) {
    M0P_UART_TypeDef* uart = uart_block(u8Idx);
    if (uart == nullptr || !is_status(enStatus)) {
        return FALSE;
    }
    return ((uart->ISR >> static_cast<uint32_t>(enStatus)) & 1u) ? TRUE : FALSE;
}

// ICR clears the flags whose bits are written 0; the others are written 1.
extern "C" en_result_t Uart_ClrStatus(uint8_t u8Idx, en_uart_status_t enStatus) {
    M0P_UART_TypeDef* uart = uart_block(u8Idx);
    if (uart == nullptr || !is_status(enStatus)) {
        return ErrorInvalidParameter;
    }
    // A plain write, not read-modify-write, so the other flags stay untouched. For a status at bit
    // 1 the value is 0x5.
    uart->ICR = kIcrFlags & ~(1u << static_cast<uint32_t>(enStatus));
    return Ok;
}

// Does not wait or check RI, so poll the receive status first.
extern "C" uint8_t Uart_ReceiveData(uint8_t u8Idx) {
    M0P_UART_TypeDef* uart = uart_block(u8Idx);
    if (uart == nullptr) {
        return 0u;
    }
    return static_cast<uint8_t>(uart->SBUF);
}

// The UART always finishes a byte it has started, so the wait needs no bound.
extern "C" en_result_t Uart_SendData(uint8_t u8Idx, uint8_t u8Data) {
    M0P_UART_TypeDef* uart = uart_block(u8Idx);
    if (uart == nullptr) {
        return ErrorInvalidParameter;
    }
    // Must come before the SBUF write: a flag left from an earlier byte would end the wait at
    // once, and clearing it afterwards could lose this byte's completion.
    Uart_ClrStatus(u8Idx, UartTxDone);
    uart->SBUF = u8Data;
    while (uart->ISR_f.TI == 0u) {
    }
    Uart_ClrStatus(u8Idx, UartTxDone);
    return Ok;
}
