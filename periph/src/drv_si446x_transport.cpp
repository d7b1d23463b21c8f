// Si446x SPI transport: chip-select frames, the clear-to-send wait, command
// writes and reply reads. Every CTS poll, command and reply is a frame of its
// own, with the chip select high between them.
#include "si446x_port.h"

#ifndef SI446X_CTS_WAIT_BOUNDED
#error "SI446X_CTS_WAIT_BOUNDED must be 0 or 1"
#endif

namespace si446x {

void send_bytes(const uint8_t* bytes, uint8_t n)
{
    for (uint8_t i = 0; i < n; ++i) {
        drv_spi_read_write_byte(bytes[i]);
    }
}

}  // namespace si446x

namespace {

using si446x::kCtsReady;
using si446x::kFiller;

uint8_t cts_poll()
{
    SI_SET_CSN_LOW();
    drv_spi_read_write_byte(SI446X_CMD_READ_CMD_BUFF);
    uint8_t l_Cts = drv_spi_read_write_byte(kFiller);
    SI_SET_CSN_HIGH();
    return l_Cts;
}

#if SI446X_CTS_WAIT_BOUNDED
// Polls evaluated before the radio is given up on and brought up again.
constexpr uint16_t kCtsPollLimit = 1000;

// Set only while a recovery bring-up runs. The bring-up's own commands wait
// through this same function; without the flag a radio that never answers
// would start a bring-up inside the bring-up every 1001 polls and the nesting
// would grow until the 256-byte stack overflows. With it, a wait inside a
// recovery gives up after its 1001st poll and the recovery runs to its end.
bool s_RecoveryRunning = false;

// Set when a wait inside a recovery gave up: that bring-up did not reach the
// radio, which may answer again later still unconfigured (even before
// POWER_UP). The first wait outside a recovery that sees the radio ready then
// brings it up once more, so the node comes back without the application
// having to notice.
bool s_RecoveryIncomplete = false;

void recover()
{
    s_RecoveryRunning = true;
    s_RecoveryIncomplete = false;
    SI446x_Init();
    s_RecoveryRunning = false;
}
#endif

}  // namespace

extern "C" {

#if SI446X_CTS_WAIT_BOUNDED

void SI446x_Wait_Cts(void)
{
    uint16_t l_ReadCtsTimes = 0;
    uint8_t l_Cts;
    do {
        l_Cts = cts_poll();
        if (l_ReadCtsTimes++ == kCtsPollLimit) {
            // The 1001st answer is not looked at: polls 1 to 1000 decided.
            if (s_RecoveryRunning) {
                s_RecoveryIncomplete = true;
            } else {
                recover();
            }
            return;
        }
    } while (l_Cts != kCtsReady);
    if (s_RecoveryIncomplete && !s_RecoveryRunning) {
        recover();
    }
}

#else

void SI446x_Wait_Cts(void)
{
    while (cts_poll() != kCtsReady) {
    }
}

#endif

void SI446x_Write_Cmds(uint8_t* pCmd, uint8_t CmdNumber)
{
    SI446x_Wait_Cts();
    SI_SET_CSN_LOW();
    si446x::send_bytes(pCmd, CmdNumber);
    SI_SET_CSN_HIGH();
}

void SI446x_Read_Response(uint8_t* pRead, uint8_t Length)
{
    SI446x_Wait_Cts();
    SI_SET_CSN_LOW();
    drv_spi_read_write_byte(SI446X_CMD_READ_CMD_BUFF);
    for (uint8_t i = 0; i < Length; ++i) {
        pRead[i] = drv_spi_read_write_byte(kFiller);
    }
    SI_SET_CSN_HIGH();
}

uint8_t SI446x_Nop(void)
{
    SI_SET_CSN_LOW();
    uint8_t l_Answer = drv_spi_read_write_byte(SI446X_CMD_NOP);
    SI_SET_CSN_HIGH();
    return l_Answer;
}

}  // extern "C"
