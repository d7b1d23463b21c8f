/*
 * Si4463 radio driver: the SPI conversation with the transceiver.
 *
 * Sources (periph/src), one concern each:
 *   drv_si446x_transport            chip-select frames, CTS poll, command write,
 *                                   reply read, NOP
 *   drv_si446x_cts_wait_bounded     CTS wait with recovery (26 MHz builds, the
 *                                   driver object)
 *   drv_si446x_cts_wait_unbounded   CTS wait without a count (30 MHz builds)
 *   drv_si446x                      one operation per Si446x command the system uses
 *   drv_si446x_config               the build's configuration table, checked at
 *                                   compile time
 *   drv_si446x_init                 bring-up: pins, shutdown pulse, POWER_UP, table,
 *                                   packet format, GPIO and PA
 *   drv_si446x_packet               FIFOs, START_TX / START_RX, receive restart
 *   si446x_port.h                   what the driver uses of the board (internal)
 * Headers (periph/inc): this one; si446x_board.h, the four functions the
 * firmware provides; radio_config.h, which picks radio_config_26m.h or
 * radio_config_30m.h, one self-contained table per radio crystal.
 *
 * Every transfer is one chip-select frame. Before each command and each reply
 * read the driver polls for clear-to-send (CTS): select, 0x44, one byte,
 * deselect; 0xFF means ready. The build links one of the two waits (libraries
 * si446x_26m_a and si446x_30m_b):
 *   bounded    at most 1000 evaluated polls; then one more poll, SI446x_Init()
 *              and return. A wait inside such a recovery gives up without
 *              starting another; a recovery cut short that way is redone by
 *              the next wait that finds the radio answering, unless a bring-up
 *              has started meanwhile.
 *   unbounded  polls until ready, with no count.
 *
 * On-air packet after preamble and sync word B4 2B (no CRC):
 *
 *   +--------+--------------------------+
 *   | L (1)  | payload, L bytes (<= 32) |
 *   +--------+--------------------------+
 *     field 1          field 2
 *
 * Command and reply buffers are byte arrays, command code first, multi-byte
 * values most significant byte first. A reply is stored with the CTS byte at
 * index 0 and the reply fields from index 1.
 *
 * Not reentrant: main-loop thread only.
 *
 * The driver object si446x_driver_obj.o (26 MHz table, bounded CTS wait):
 * - It calls only the four functions of si446x_board.h; every symbol it
 *   defines other than the SI446x_ operations is local to it, so the
 *   firmware may use names such as config_table or send_bytes itself.
 * - Besides P14 through Gpio_SetIO, its chip-select operations write the SPI's
 *   slave-select register SSN (0x40000804) directly: 0 to select, 1 to
 *   deselect. The firmware's SPI set-up must leave SSN to it.
 * - Its recovery path (a CTS wait that gives up and brings the radio up from
 *   inside a command) needs about 250 bytes of stack below the caller.
 * - Its CTS bound is a count of polls, not a time: about 31 ms with the SPI
 *   at PCLK/32 from 22.12 MHz (the package's clock); a faster SPI shortens it
 *   in proportion.
 */
#ifndef DRV_SI446X_H
#define DRV_SI446X_H

#include <stdint.h>

#include "si446x_board.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pins between the MCU and the radio (port, pin). */
#define SI4463_SDN_PORT 3u /* P34, high = radio off */
#define SI4463_SDN_PIN 4u
#define SI4463_IRQ_PORT 2u /* P26, nIRQ */
#define SI4463_IRQ_PIN 6u
#define SI4463_GPIO0_PORT 3u /* P33, shared with the push-button */
#define SI4463_GPIO0_PIN 3u
#define SI4463_GPIO1_PORT 3u /* P32 */
#define SI4463_GPIO1_PIN 2u
#define SI4463_GPIO2_PORT 1u /* P15, RX_STATE after bring-up */
#define SI4463_GPIO2_PIN 5u
#define SI4463_GPIO3_PORT 0u /* P03, TX_STATE after bring-up */
#define SI4463_GPIO3_PIN 3u

/* The driver always uses the variable-length format; 0 means "not fixed". */
#define PACKET_LENGTH 0u

/* Size of the receiver's buffer: SI446x_Read_Packet never stores more. */
#define SI446X_RX_BUFFER_SIZE 64u

/* Si446x command codes. */
#define SI446X_CMD_NOP 0x00u
#define SI446X_CMD_PART_INFO 0x01u
#define SI446X_CMD_POWER_UP 0x02u
#define SI446X_CMD_FUNC_INFO 0x10u
#define SI446X_CMD_SET_PROPERTY 0x11u
#define SI446X_CMD_GET_PROPERTY 0x12u
#define SI446X_CMD_GPIO_PIN_CFG 0x13u
#define SI446X_CMD_GET_ADC_READING 0x14u
#define SI446X_CMD_FIFO_INFO 0x15u
#define SI446X_CMD_PACKET_INFO 0x16u
#define SI446X_CMD_IRCAL 0x17u
#define SI446X_CMD_PROTOCOL_CFG 0x18u
#define SI446X_CMD_GET_INT_STATUS 0x20u
#define SI446X_CMD_GET_PH_STATUS 0x21u
#define SI446X_CMD_GET_MODEM_STATUS 0x22u
#define SI446X_CMD_GET_CHIP_STATUS 0x23u
#define SI446X_CMD_START_TX 0x31u
#define SI446X_CMD_START_RX 0x32u
#define SI446X_CMD_REQUEST_DEVICE_STATE 0x33u
#define SI446X_CMD_CHANGE_STATE 0x34u
#define SI446X_CMD_RX_HOP 0x36u
#define SI446X_CMD_READ_CMD_BUFF 0x44u
#define SI446X_CMD_FRR_A_READ 0x50u
#define SI446X_CMD_FRR_B_READ 0x51u
#define SI446X_CMD_FRR_C_READ 0x53u
#define SI446X_CMD_FRR_D_READ 0x57u
#define SI446X_CMD_WRITE_TX_FIFO 0x66u
#define SI446X_CMD_READ_RX_FIFO 0x77u

/* FIFO_INFO argument bits. */
#define SI446X_FIFO_RESET_TX 0x01u
#define SI446X_FIFO_RESET_RX 0x02u

/* Device states (CHANGE_STATE, REQUEST_DEVICE_STATE). */
#define SI446X_STATE_READY 3u
#define SI446X_STATE_RX_TUNE 6u

/* Bit 4 of PH_PEND (index 3 of the SI446x_Interrupt_Status reply). */
#define SI446X_PH_PEND_PACKET_RX 0x10u

/* A property: group in the high byte, index within the group in the low byte. */
typedef uint16_t SI446X_PROPERTY;

enum {
    SI446X_GLOBAL_XO_TUNE = 0x0000,
    SI446X_GLOBAL_CONFIG = 0x0003,
    SI446X_INT_CTL_ENABLE = 0x0100,
    SI446X_PREAMBLE_TX_LENGTH = 0x1000,
    SI446X_SYNC_CONFIG = 0x1100,
    SI446X_PKT_CRC_CONFIG = 0x1200,
    SI446X_PKT_CONFIG1 = 0x1206,
    SI446X_PKT_LEN = 0x1208,
    SI446X_PKT_LEN_FIELD_SOURCE = 0x1209,
    SI446X_PKT_LEN_ADJUST = 0x120A,
    SI446X_PKT_TX_THRESHOLD = 0x120B,
    SI446X_PKT_RX_THRESHOLD = 0x120C,
    SI446X_PKT_FIELD_1_LENGTH_12_8 = 0x120D,
    SI446X_PKT_FIELD_1_LENGTH_7_0 = 0x120E,
    SI446X_PKT_FIELD_1_CONFIG = 0x120F,
    SI446X_PKT_FIELD_1_CRC_CONFIG = 0x1210,
    SI446X_PKT_FIELD_2_LENGTH_12_8 = 0x1211,
    SI446X_PKT_FIELD_2_LENGTH_7_0 = 0x1212,
    SI446X_PKT_FIELD_2_CONFIG = 0x1213,
    SI446X_PKT_FIELD_2_CRC_CONFIG = 0x1214,
    SI446X_MODEM_MOD_TYPE = 0x2000,
    SI446X_MODEM_FREQ_DEV_0 = 0x200C,
    SI446X_MODEM_CLKGEN_BAND = 0x2051,
    SI446X_PA_MODE = 0x2200,
    SI446X_PA_PWR_LVL = 0x2201,
    SI446X_FREQ_CONTROL_INTE = 0x4000
};

/* ---- transport ---------------------------------------------------------- */

/* Returns when the radio signals CTS (bounded builds: or after SI446x_Init). */
void SI446x_Wait_Cts(void);
/* CTS wait, then one frame with the CmdNumber bytes of pCmd. */
void SI446x_Write_Cmds(uint8_t* pCmd, uint8_t CmdNumber);
/* CTS wait, then READ_CMD_BUFF and Length bytes into pRead (pRead[0] = CTS). */
void SI446x_Read_Response(uint8_t* pRead, uint8_t Length);
/* One NOP frame with no CTS wait; returns the byte clocked in with it. */
uint8_t SI446x_Nop(void);

/* ---- command set -------------------------------------------------------- */

/* pRead: 8 bytes, CTS and the first seven PART_INFO fields. */
void SI446x_Get_Part_Informatoin(uint8_t* pRead);
/* pRead: 7 bytes, CTS and the six FUNC_INFO fields. */
void SI446x_Get_Fun_Informatoin(uint8_t* pRead);
/* Main state number (CURR_STATE & 0x0F). */
uint8_t SI446x_Get_Device_Status(void);
void SI446x_Change_Status(uint8_t NextStatus);
/* pRead: 9 bytes. Also clears every pending interrupt flag of the radio. */
void SI446x_Interrupt_Status(uint8_t* pRead);
/* pReadData: 3 bytes. Also empties both FIFOs of the radio. */
void SI446x_Get_Fifo_Information(uint8_t* pReadData);
void SI446x_Get_Packet_Information(uint8_t* pReadData, uint8_t FieldNumMask, uint16_t Length, uint16_t DiffLen);
/* pRead: Num_Props + 1 bytes (8-bit sum: 255 reads nothing). */
void SI446x_Get_Property(SI446X_PROPERTY Group_Num, uint8_t Num_Props, uint8_t* pRead);
uint8_t SI446x_Get_Property_1(SI446X_PROPERTY Group_Num);
/* Sends nothing when Num_Props is 16 or more; the chip itself takes at most 12. */
void SI446x_Set_Property(SI446X_PROPERTY Group_Num, uint8_t Num_Props, uint8_t* pWrite);
void SI446x_Set_Property_1(SI446X_PROPERTY Group_Num, uint8_t Start_Prop);
void SI446x_Set_Power(uint8_t PowerLevel);
void SI446x_Config_Gpio(uint8_t Gpio_0, uint8_t Gpio_1, uint8_t Gpio_2, uint8_t Gpio_3, uint8_t Irq, uint8_t Sdo,
                        uint8_t Gen_Config);

/* ---- bring-up ----------------------------------------------------------- */

/* Resets and configures the radio from any condition; ends receiving on channel 0. */
void SI446x_Init(void);
void SI446x_Gpio_Init(void);
void SI446x_Reset(void);
void SI446x_Power_Up(uint32_t Xo_Freq);
void SI446x_Config_Init(void);

/* ---- packet layer ------------------------------------------------------- */

void SI446x_Reset_RxFifo(void);
void SI446x_Reset_TxFifo(void);
/* Loads L = Length and the payload and starts sending; does not wait for the end. */
void SI446x_Send_Packet(uint8_t* pTxData, uint8_t Length, uint8_t Channel, uint8_t Condition);
/* One WRITE_TX_FIFO frame, no CTS wait, no length byte added. */
void SI446x_Write_TxFifo(uint8_t* pWriteData, uint8_t Length);
void SI446x_Start_Tx(uint8_t Channel, uint8_t Condition, uint16_t Length);
/* Empties the receive, then the transmit FIFO, then START_RX. */
void SI446x_Start_Rx(uint8_t Channel, uint8_t Condition, uint16_t Length, uint8_t Next_State1, uint8_t Next_State2,
                     uint8_t Next_State3);
/* CHANGE_STATE to RX_TUNE, a bounded wait until the radio reports it, then
 * START_RX on channel 0 (READY after an invalid packet): how the bring-up ends
 * and how a receiver listens again after a packet. */
void SI446x_Restart_Rx(void);
/* Reads one packet into pRxData (SI446X_RX_BUFFER_SIZE bytes of room) and
 * returns the number of payload bytes stored. */
uint8_t SI446x_Read_Packet(uint8_t* pRxData);
/* As SI446x_Read_Packet for a buffer of BufferSize bytes: a longer packet
 * fills the buffer and the rest of it is read from the FIFO and dropped. */
uint8_t SI446x_Read_Packet_Bounded(uint8_t* pRxData, uint8_t BufferSize);

#ifdef __cplusplus
}
#endif

#endif /* DRV_SI446X_H */
