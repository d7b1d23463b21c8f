// Si446x command set: one operation per command the system uses. Each builds
// its command in a local buffer, sends it through SI446x_Write_Cmds and reads
// the reply, where there is one, through SI446x_Read_Response.
#include "si446x_port.h"

namespace {

using si446x::hi;
using si446x::lo;

// Code, group, count and first index precede the values of SET_PROPERTY.
constexpr uint8_t kSetPropertyHeader = 4;
// Largest count the 20-byte SET_PROPERTY buffer takes (the chip: 12).
constexpr uint8_t kSetPropertyMaxCount = 15;
constexpr uint8_t kSetPropertyBufferSize = 20;

// FIFO_INFO with both reset bits.
constexpr uint8_t kFifoResetBoth = SI446X_FIFO_RESET_RX | SI446X_FIFO_RESET_TX;
constexpr uint8_t kMainStateMask = 0x0F;

template <uint8_t N>
void write_command(uint8_t (&cmd)[N]) {
    SI446x_Write_Cmds(cmd, N);
}

}  // namespace

extern "C" {

void SI446x_Get_Part_Informatoin(uint8_t* pRead) {
    uint8_t cmd[] = {SI446X_CMD_PART_INFO};
    write_command(cmd);
    // CTS and seven fields: the eighth field, ROMID, is not read.
    SI446x_Read_Response(pRead, 8);
}

void SI446x_Get_Fun_Informatoin(uint8_t* pRead) {
    uint8_t cmd[] = {SI446X_CMD_FUNC_INFO};
    write_command(cmd);
    SI446x_Read_Response(pRead, 7);
}

uint8_t SI446x_Get_Device_Status(void) {
    uint8_t cmd[] = {SI446X_CMD_REQUEST_DEVICE_STATE};
    uint8_t reply[3];
    write_command(cmd);
    SI446x_Read_Response(reply, sizeof reply);
    return reply[1] & kMainStateMask;
}

void SI446x_Change_Status(uint8_t NextStatus) {
    uint8_t cmd[] = {SI446X_CMD_CHANGE_STATE, NextStatus};
    write_command(cmd);
}

void SI446x_Interrupt_Status(uint8_t* pRead) {
    // Clear masks of 0: every pending flag is cleared by this call.
    uint8_t cmd[] = {SI446X_CMD_GET_INT_STATUS, 0x00, 0x00, 0x00};
    write_command(cmd);
    SI446x_Read_Response(pRead, 9);
}

void SI446x_Get_Fifo_Information(uint8_t* pReadData) {
    uint8_t cmd[] = {SI446X_CMD_FIFO_INFO, kFifoResetBoth};
    write_command(cmd);
    SI446x_Read_Response(pReadData, 3);
}

void SI446x_Get_Packet_Information(uint8_t* pReadData, uint8_t FieldNumMask, uint16_t Length, uint16_t DiffLen) {
    uint8_t cmd[] = {SI446X_CMD_PACKET_INFO, FieldNumMask, hi(Length), lo(Length), hi(DiffLen), lo(DiffLen)};
    write_command(cmd);
    SI446x_Read_Response(pReadData, 3);
}

void SI446x_Get_Property(SI446X_PROPERTY Group_Num, uint8_t Num_Props, uint8_t* pRead) {
    uint8_t cmd[] = {SI446X_CMD_GET_PROPERTY, hi(Group_Num), Num_Props, lo(Group_Num)};
    write_command(cmd);
    // 8-bit sum on purpose: 255 properties read no reply byte at all.
    SI446x_Read_Response(pRead, static_cast<uint8_t>(Num_Props + 1));
}

uint8_t SI446x_Get_Property_1(SI446X_PROPERTY Group_Num) {
    uint8_t reply[2];
    SI446x_Get_Property(Group_Num, 1, reply);
    return reply[1];
}

void SI446x_Set_Property(SI446X_PROPERTY Group_Num, uint8_t Num_Props, uint8_t* pWrite) {
    if (Num_Props > kSetPropertyMaxCount) {
        return;
    }
    uint8_t cmd[kSetPropertyBufferSize];
    for (uint8_t i = 0; i < kSetPropertyBufferSize; ++i) {
        cmd[i] = 0;
    }
    cmd[0] = SI446X_CMD_SET_PROPERTY;
    cmd[1] = hi(Group_Num);
    cmd[2] = Num_Props;
    cmd[3] = lo(Group_Num);
    for (uint8_t i = 0; i < Num_Props; ++i) {
        cmd[kSetPropertyHeader + i] = pWrite[i];
    }
    SI446x_Write_Cmds(cmd, static_cast<uint8_t>(kSetPropertyHeader + Num_Props));
}

void SI446x_Set_Property_1(SI446X_PROPERTY Group_Num, uint8_t Start_Prop) {
    uint8_t cmd[] = {SI446X_CMD_SET_PROPERTY, hi(Group_Num), 0x01, lo(Group_Num), Start_Prop};
    write_command(cmd);
}

void SI446x_Set_Power(uint8_t PowerLevel) { SI446x_Set_Property_1(SI446X_PA_PWR_LVL, PowerLevel); }

void SI446x_Config_Gpio(uint8_t Gpio_0, uint8_t Gpio_1, uint8_t Gpio_2, uint8_t Gpio_3, uint8_t Irq, uint8_t Sdo,
                        uint8_t Gen_Config) {
    uint8_t cmd[] = {SI446X_CMD_GPIO_PIN_CFG, Gpio_0, Gpio_1, Gpio_2, Gpio_3, Irq, Sdo, Gen_Config};
    write_command(cmd);
    // The pin states are of no use to the system; read so the exchange ends
    // cleanly, into the command's own buffer: this call sits on the deepest
    // path (a recovery inside a bring-up), so its frame stays small.
    static_assert(sizeof cmd == 8, "the reply has as many bytes as the command");
    SI446x_Read_Response(cmd, sizeof cmd);
}

}  // extern "C"
