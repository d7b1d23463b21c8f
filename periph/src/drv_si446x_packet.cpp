// Si446x packet layer: the transmit and receive FIFO frames (which need no
// CTS), START_TX and START_RX.
#include "si446x_port.h"

namespace {

using si446x::hi;
using si446x::lo;

// Polls of REQUEST_DEVICE_STATE that SI446x_Restart_Rx waits for RX_TUNE.
// Each poll is two CTS polls, a command and a 3-byte reply at PCLK/32: at
// least 120 us even at 24 MHz, so 20 polls wait over 2.4 ms, many times the
// radio's READY to RX_TUNE time (about 100 us). Bounded because a radio that
// was re-initialised inside the wait sits in RX and never reports RX_TUNE.
constexpr uint8_t kRxTunePollLimit = 20;

// The FIFO resets go out from flash (Write_Cmds only reads the bytes it
// sends): with no buffer of their own they need no frame, and they sit on the
// deepest path (a recovery started in a FIFO reset of the re-arm, whose own
// re-arm waits again).
constexpr uint8_t kResetRxFifo[] = {SI446X_CMD_FIFO_INFO, SI446X_FIFO_RESET_RX};
constexpr uint8_t kResetTxFifo[] = {SI446X_CMD_FIFO_INFO, SI446X_FIFO_RESET_TX};

template <uint8_t N>
void fifo_reset(const uint8_t (&cmd)[N]) {
    SI446x_Write_Cmds(const_cast<uint8_t*>(cmd), N);
}

}  // namespace

extern "C" {

void SI446x_Reset_RxFifo(void) { fifo_reset(kResetRxFifo); }

void SI446x_Reset_TxFifo(void) { fifo_reset(kResetTxFifo); }

void SI446x_Send_Packet(uint8_t* pTxData, uint8_t Length, uint8_t Channel, uint8_t Condition) {
    // TX_LEN covers the length byte and the payload; 8 bits, as the FIFO holds 64.
    const uint8_t tx_len = static_cast<uint8_t>(Length + 1);
    SI446x_Reset_TxFifo();
    SI_SET_CSN_LOW();
    drv_spi_read_write_byte(SI446X_CMD_WRITE_TX_FIFO);
    drv_spi_read_write_byte(Length);
    si446x::send_bytes(pTxData, Length);
    SI_SET_CSN_HIGH();
    uint8_t cmd[] = {SI446X_CMD_START_TX, Channel, Condition, 0x00, tx_len};
    SI446x_Write_Cmds(cmd, sizeof cmd);
}

void SI446x_Write_TxFifo(uint8_t* pWriteData, uint8_t Length) {
    SI_SET_CSN_LOW();
    drv_spi_read_write_byte(SI446X_CMD_WRITE_TX_FIFO);
    si446x::send_bytes(pWriteData, Length);
    SI_SET_CSN_HIGH();
}

void SI446x_Start_Tx(uint8_t Channel, uint8_t Condition, uint16_t Length) {
    uint8_t cmd[] = {SI446X_CMD_START_TX, Channel, Condition, hi(Length), lo(Length)};
    SI446x_Write_Cmds(cmd, sizeof cmd);
}

void SI446x_Start_Rx(uint8_t Channel, uint8_t Condition, uint16_t Length, uint8_t Next_State1, uint8_t Next_State2,
                     uint8_t Next_State3) {
    // Built before the FIFO resets, so that no argument is kept across them:
    // a smaller frame on the deepest path (see kResetRxFifo).
    uint8_t cmd[] = {SI446X_CMD_START_RX, Channel,     Condition,   hi(Length),
                     lo(Length),          Next_State1, Next_State2, Next_State3};
    SI446x_Reset_RxFifo();
    SI446x_Reset_TxFifo();
    SI446x_Write_Cmds(cmd, sizeof cmd);
}

void SI446x_Restart_Rx(void) {
    SI446x_Change_Status(SI446X_STATE_RX_TUNE);
    // START_RX tunes the receiver from any state, so giving up still ends
    // with the radio listening if it can.
    for (uint8_t polls = 0; polls < kRxTunePollLimit; ++polls) {
        if (SI446x_Get_Device_Status() == SI446X_STATE_RX_TUNE) {
            break;
        }
    }
    // Channel 0 at once, RX_LEN 0 (the packet handler's fields decide), stay
    // in RX on time-out and after a packet, READY after an invalid one.
    SI446x_Start_Rx(0, 0, 0, 0, 0, SI446X_STATE_READY);
}

uint8_t SI446x_Read_Packet_Bounded(uint8_t* pRxData, uint8_t BufferSize) {
    SI446x_Wait_Cts();
    SI_SET_CSN_LOW();
    drv_spi_read_write_byte(SI446X_CMD_READ_RX_FIFO);
    const uint8_t length = drv_spi_read_write_byte(si446x::kFiller);
    // A length byte beyond the buffer: keep what fits, and still take the
    // whole packet out of the FIFO so that the next one starts clean.
    uint8_t stored = 0;
    for (uint8_t i = 0; i < length; ++i) {
        const uint8_t byte = drv_spi_read_write_byte(si446x::kFiller);
        if (stored < BufferSize) {
            pRxData[stored++] = byte;
        }
    }
    SI_SET_CSN_HIGH();
    return stored;
}

uint8_t SI446x_Read_Packet(uint8_t* pRxData) { return SI446x_Read_Packet_Bounded(pRxData, SI446X_RX_BUFFER_SIZE); }

}  // extern "C"
