// Si446x SPI transport: chip-select frames, the CTS poll, command writes and
// reply reads. Every CTS poll, command and reply is a frame of its own, with
// the chip select high between them. The wait that repeats the poll comes in
// two variants, one source each (drv_si446x_cts_wait_*.cpp), chosen by the
// build.
#include "si446x_port.h"

namespace si446x {

void send_bytes(const uint8_t* bytes, uint8_t n) {
    for (uint8_t i = 0; i < n; ++i) {
        drv_spi_read_write_byte(bytes[i]);
    }
}

uint8_t cts_poll() {
    SI_SET_CSN_LOW();
    drv_spi_read_write_byte(SI446X_CMD_READ_CMD_BUFF);
    uint8_t l_Cts = drv_spi_read_write_byte(kFiller);
    SI_SET_CSN_HIGH();
    return l_Cts;
}

}  // namespace si446x

extern "C" {

void SI446x_Write_Cmds(uint8_t* pCmd, uint8_t CmdNumber) {
    SI446x_Wait_Cts();
    SI_SET_CSN_LOW();
    si446x::send_bytes(pCmd, CmdNumber);
    SI_SET_CSN_HIGH();
}

void SI446x_Read_Response(uint8_t* pRead, uint8_t Length) {
    SI446x_Wait_Cts();
    SI_SET_CSN_LOW();
    drv_spi_read_write_byte(SI446X_CMD_READ_CMD_BUFF);
    for (uint8_t i = 0; i < Length; ++i) {
        pRead[i] = drv_spi_read_write_byte(si446x::kFiller);
    }
    SI_SET_CSN_HIGH();
}

uint8_t SI446x_Nop(void) {
    SI_SET_CSN_LOW();
    uint8_t l_Answer = drv_spi_read_write_byte(SI446X_CMD_NOP);
    SI_SET_CSN_HIGH();
    return l_Answer;
}

}  // extern "C"
