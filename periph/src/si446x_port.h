// What the driver uses of the board: the SPI byte exchange, the chip select
// of drv_spi.h, two GPIO calls and the millisecond delay (si446x_board.h).
// Nothing else in the driver touches hardware.
#pragma once

#include <stdint.h>

#include "ddl.h"
#include "gpio.h"
#include "drv_spi.h"
#include "drv_SI446x.h"

#define SI_SET_CSN_LOW() SPIx_NSS_LOW()
#define SI_SET_CSN_HIGH() SPIx_NSS_HIGH()
#define SI_SET_SDN_HIGH() Gpio_SetIO(SI4463_SDN_PORT, SI4463_SDN_PIN, TRUE)
#define SI_SET_SDN_LOW() Gpio_SetIO(SI4463_SDN_PORT, SI4463_SDN_PIN, FALSE)

// Internal to the driver: the driver object keeps only SI446x_* global, so
// none of these can clash with a name of the firmware that links it.
namespace si446x {

// Sent while clocking in a reply byte.
constexpr uint8_t kFiller = 0xFF;
// The CTS byte of a radio that is ready for the next command.
constexpr uint8_t kCtsReady = 0xFF;

// High and low byte of a 16-bit value, as the commands carry it.
constexpr uint8_t hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
constexpr uint8_t lo(uint16_t v) { return static_cast<uint8_t>(v); }

// Sends n bytes inside a frame the caller has opened; the answers are dropped.
void send_bytes(const uint8_t* bytes, uint8_t n);

// One CTS poll, a frame of its own: select, READ_CMD_BUFF, one byte, deselect.
uint8_t cts_poll();

// Told by SI446x_Init as it starts. A bring-up from scratch makes a pending
// redo of an interrupted recovery (bounded wait) unnecessary.
void cts_wait_bring_up_starts();

// The build's configuration table, walked by SI446x_Config_Init.
extern "C" const uint8_t config_table[];

}  // namespace si446x
