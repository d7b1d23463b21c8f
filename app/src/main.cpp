// Transmitter and receiver nodes. One source for both: the build defines
// RADIO_NODE_TX or RADIO_NODE_RX to choose the main loop, and both share the
// same statically allocated buffers.
//
// Transmitter: beacon "tovrelka" about once a second (mode 0), or after a
// button press forwards serial bursts of up to 17 bytes over the radio
// (mode 1). Receiver: writes every non-empty payload to the serial port and
// re-initialises the radio after about 3000 empty polls.

#include <stdint.h>

#include "drv_SI446x.h"
#include "drv_clk.h"
#include "drv_led.h"
#include "drv_spi.h"
#include "drv_uart.h"
#include "node_greeting.h"

#if defined(RADIO_NODE_TX) == defined(RADIO_NODE_RX)
#error "define exactly one of RADIO_NODE_TX and RADIO_NODE_RX"
#endif

#if defined(RADIO_NODE_TX)
#include "drv_button.h"
#endif

const char* g_Tovrelka = "tovrelka";
uint8_t g_TxMode = 0;
uint8_t g_UartRxBuffer[64];
uint8_t g_SI4463ItStatus[9];
uint8_t g_SI4463RxBuffer[64];

namespace {

constexpr uint32_t kBaudRate = 9600;

// Every send goes out on channel 0 with CONDITION 0.
constexpr uint8_t kChannel = 0;
constexpr uint8_t kTxCondition = 0;

void node_start_up(void) {
    SystemClkConfig();
    drv_uart_init(kBaudRate);
    drv_led_init();
    drv_spi_init();
    SI446x_Init();
    drv_led_off(LED_RED);
    drv_led_off(LED_GREEN);
}

#if defined(RADIO_NODE_TX)

constexpr uint8_t kBeaconLength = 8;
constexpr uint32_t kBeaconPauseMs = 1000;
// The bridge forwards at most 17 bytes although a packet could carry 32; a
// longer burst goes out as an empty packet, which receivers ignore.
constexpr uint8_t kBridgeMaxPayload = 17;
constexpr uint8_t kModeChangeRounds = 6;
constexpr uint32_t kModeChangeStepMs = 500;

static_assert(sizeof("tovrelka") - 1 == kBeaconLength);
// drv_uart_rx_bytes stores at most DRV_UART_RX_BUFFER_SIZE bytes.
static_assert(sizeof(g_UartRxBuffer) == DRV_UART_RX_BUFFER_SIZE);
static_assert(DRV_UART_RX_COUNT_MAX > kBridgeMaxPayload);

// The LED of the new mode blinks three times and ends off (3 s).
void show_mode(uint8_t mode) {
    const LedPortType l_Led = (mode == 0) ? LED_RED : LED_GREEN;
    for (uint8_t l_Round = 0; l_Round < kModeChangeRounds; l_Round++) {
        drv_led_flashing(l_Led);
        delay1ms(kModeChangeStepMs);
    }
}

[[noreturn]] void transmitter_loop(void) {
    uint16_t l_Length;
    for (;;) {
        if (drv_button_check() == 1) {
            g_TxMode = static_cast<uint8_t>(1 - g_TxMode);
            drv_led_off(LED_GREEN);
            drv_led_off(LED_RED);
            show_mode(g_TxMode);
        }
        if (g_TxMode == 0) {
            // The send only reads the payload; the driver's signature is not const.
            SI446x_Send_Packet(reinterpret_cast<uint8_t*>(const_cast<char*>(g_Tovrelka)), kBeaconLength, kChannel,
                               kTxCondition);
            delay1ms(kBeaconPauseMs);
            drv_led_flashing(LED_RED);
        } else {
            l_Length = drv_uart_rx_bytes(g_UartRxBuffer);
            if (l_Length == 0) {
                continue;
            }
            if (l_Length > kBridgeMaxPayload) {
                l_Length = 0;
            }
            SI446x_Send_Packet(g_UartRxBuffer, static_cast<uint8_t>(l_Length), kChannel, kTxCondition);
            drv_led_flashing(LED_RED);
        }
    }
}

#else  // RADIO_NODE_RX

constexpr uint8_t kPacketRxPendByte = 3;  // PH_PEND in the interrupt status reply
constexpr uint16_t kIdleReinitCount = 3000;
constexpr uint32_t kIdlePollMs = 1;

static_assert(sizeof(g_SI4463RxBuffer) == SI446X_RX_BUFFER_SIZE);

[[noreturn]] void receiver_loop(uint16_t l_Count) {
    for (;;) {
        SI446x_Interrupt_Status(g_SI4463ItStatus);
        if ((g_SI4463ItStatus[kPacketRxPendByte] & SI446X_PH_PEND_PACKET_RX) != 0) {
            // The count restarts from the packet's length, not from 0.
            l_Count = SI446x_Read_Packet(g_SI4463RxBuffer);
            if (l_Count != 0) {
                drv_led_flashing(LED_GREEN);
                drv_uart_tx_bytes(g_SI4463RxBuffer, static_cast<uint8_t>(l_Count));
            }
            SI446x_Restart_Rx();
        } else {
            if (l_Count++ == kIdleReinitCount) {
                l_Count = 0;
                SI446x_Init();
            }
            delay1ms(kIdlePollMs);
        }
    }
}

#endif

}  // namespace

int main(void) {
    node_start_up();
#if defined(RADIO_NODE_TX)
    node_greeting();
    drv_button_init();
    transmitter_loop();
#else
    receiver_loop(node_greeting());
#endif
}
