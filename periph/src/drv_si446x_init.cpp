// Si4463 bring-up: MCU pins, shutdown pulse, POWER_UP, the configuration
// table, the packet format of the system, GPIO and PA settings, then receive.
#include "radio_config.h"
#include "si446x_port.h"

namespace {

constexpr uint32_t kShutdownPulseMs = 10;
constexpr uint8_t kBootOptionsPro = 0x01;
constexpr uint8_t kXtalOptionsCrystal = 0x00;
constexpr uint8_t kPowerLevelMax = 127;

// GPIO_PIN_CFG: pull-up plus RX_STATE (33) on GPIO2, TX_STATE (32) on GPIO3.
constexpr uint8_t kGpioRxState = 0x61;
constexpr uint8_t kGpioTxState = 0x60;

struct PropertyWrite {
    SI446X_PROPERTY property;
    uint8_t value;
};

// The system's on-air format over the table's packet handler: one length byte
// in field 1 (kept in the RX FIFO), up to 32 payload bytes in field 2, no CRC.
constexpr PropertyWrite kPacketFormat[] = {
    {SI446X_PKT_CONFIG1, 0x00},           // receive uses the transmit fields
    {SI446X_PKT_CRC_CONFIG, 0x00},        // no CRC
    {SI446X_PKT_LEN_FIELD_SOURCE, 0x01},  // length carried in field 1
    {SI446X_PKT_LEN, 0x2A},               // 1 length byte, in FIFO, sets field 2
    {SI446X_PKT_LEN_ADJUST, 0x00},
    {SI446X_PKT_FIELD_1_LENGTH_12_8, 0x00},
    {SI446X_PKT_FIELD_1_LENGTH_7_0, 0x01},  // field 1: the length byte
    {SI446X_PKT_FIELD_1_CONFIG, 0x00},
    {SI446X_PKT_FIELD_1_CRC_CONFIG, 0x00},
    {SI446X_PKT_FIELD_2_LENGTH_12_8, 0x00},
    {SI446X_PKT_FIELD_2_LENGTH_7_0, 0x20},  // field 2: at most 32 bytes
    {SI446X_PKT_FIELD_2_CONFIG, 0x00},
    {SI446X_PKT_FIELD_2_CRC_CONFIG, 0x00},
};
static_assert(sizeof kPacketFormat / sizeof kPacketFormat[0] == 13);

// The two walks of SI446x_Config_Init, out of line: their registers are then
// not saved in its frame, which the deepest path (a recovery inside a
// bring-up, waiting in the GPIO set-up) carries twice.
__attribute__((noinline)) void send_config_table() {
    uint16_t j = 0;
    uint8_t i;
    while ((i = si446x::config_table[j]) != 0) {
        ++j;
        // Write_Cmds only reads the bytes it sends.
        SI446x_Write_Cmds(const_cast<uint8_t*>(&si446x::config_table[j]), i);
        j = static_cast<uint16_t>(j + i);
    }
}

__attribute__((noinline)) void send_packet_format() {
    for (const PropertyWrite& w : kPacketFormat) {
        SI446x_Set_Property_1(w.property, w.value);
    }
}

void radio_output_pin_init(uint8_t port, uint8_t pin) {
    // Input with pull-up, open-drain flag and latch 1: never drives the radio's output.
    Gpio_InitIOExt(port, pin, GpioDirIn, TRUE, FALSE, TRUE, FALSE);
    Gpio_SetIO(port, pin, TRUE);
}

}  // namespace

extern "C" {

void SI446x_Gpio_Init(void) {
    // SDN: latch low and output first, pull-up after. The chip library sets
    // a pin's pulls before its direction, so one call on a pin still an input
    // (the first bring-up after power-on) would pull SDN high for a few
    // microseconds ahead of the real reset pulse.
    Gpio_SetIO(SI4463_SDN_PORT, SI4463_SDN_PIN, FALSE);
    Gpio_InitIOExt(SI4463_SDN_PORT, SI4463_SDN_PIN, GpioDirOut, FALSE, FALSE, FALSE, FALSE);
    Gpio_InitIOExt(SI4463_SDN_PORT, SI4463_SDN_PIN, GpioDirOut, TRUE, FALSE, FALSE, FALSE);
    radio_output_pin_init(SI4463_IRQ_PORT, SI4463_IRQ_PIN);
    radio_output_pin_init(SI4463_GPIO1_PORT, SI4463_GPIO1_PIN);
    radio_output_pin_init(SI4463_GPIO2_PORT, SI4463_GPIO2_PIN);
    radio_output_pin_init(SI4463_GPIO3_PORT, SI4463_GPIO3_PIN);
    // P33 is also the push-button input: only its latch, never its direction.
    Gpio_SetIO(SI4463_GPIO0_PORT, SI4463_GPIO0_PIN, FALSE);
}

void SI446x_Reset(void) {
    SI_SET_SDN_HIGH();
    delay1ms(kShutdownPulseMs);
    SI_SET_SDN_LOW();
    SI_SET_CSN_HIGH();
}

void SI446x_Power_Up(uint32_t Xo_Freq) {
    uint8_t cmd[] = {SI446X_CMD_POWER_UP,
                     kBootOptionsPro,
                     kXtalOptionsCrystal,
                     static_cast<uint8_t>(Xo_Freq >> 24),
                     static_cast<uint8_t>(Xo_Freq >> 16),
                     static_cast<uint8_t>(Xo_Freq >> 8),
                     static_cast<uint8_t>(Xo_Freq)};
    SI446x_Write_Cmds(cmd, sizeof cmd);
}

void SI446x_Config_Init(void) {
    send_config_table();
    send_packet_format();
    SI446x_Config_Gpio(0, 0, kGpioRxState, kGpioTxState, 0, 0, 0);
}

void SI446x_Init(void) {
    si446x::cts_wait_bring_up_starts();
    SI446x_Gpio_Init();
    SI446x_Reset();
    SI446x_Power_Up(RADIO_CONFIGURATION_DATA_RADIO_XO_FREQ);
    SI446x_Config_Init();
    SI446x_Set_Power(kPowerLevelMax);
    SI446x_Restart_Rx();
}

}  // extern "C"
