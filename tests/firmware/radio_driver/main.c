/*
 * Test image for the radio driver: brings up the clock and the SPI link, then
 * idles, so that host tests can call single driver operations by symbol on
 * the emulated module. Built once per driver variant.
 */
#include <stdint.h>

#include "drv_SI446x.h"
#include "drv_clk.h"
#include "drv_spi.h"

/* Arguments and results of the operations the tests call. */
uint8_t g_TestBuffer[256];

/* Set when main has reached its idle loop. */
volatile uint32_t g_TestReady;

/* Every operation of the driver, so that all of them stay in the image. */
typedef void (*driver_op_t)(void);
const driver_op_t g_DriverOperations[] = {
    (driver_op_t)SI446x_Wait_Cts,
    (driver_op_t)SI446x_Write_Cmds,
    (driver_op_t)SI446x_Read_Response,
    (driver_op_t)SI446x_Nop,
    (driver_op_t)SI446x_Get_Part_Informatoin,
    (driver_op_t)SI446x_Get_Fun_Informatoin,
    (driver_op_t)SI446x_Get_Device_Status,
    (driver_op_t)SI446x_Change_Status,
    (driver_op_t)SI446x_Interrupt_Status,
    (driver_op_t)SI446x_Get_Fifo_Information,
    (driver_op_t)SI446x_Get_Packet_Information,
    (driver_op_t)SI446x_Get_Property,
    (driver_op_t)SI446x_Get_Property_1,
    (driver_op_t)SI446x_Set_Property,
    (driver_op_t)SI446x_Set_Property_1,
    (driver_op_t)SI446x_Set_Power,
    (driver_op_t)SI446x_Config_Gpio,
    (driver_op_t)SI446x_Init,
    (driver_op_t)SI446x_Gpio_Init,
    (driver_op_t)SI446x_Reset,
    (driver_op_t)SI446x_Power_Up,
    (driver_op_t)SI446x_Config_Init,
    (driver_op_t)SI446x_Reset_RxFifo,
    (driver_op_t)SI446x_Reset_TxFifo,
    (driver_op_t)SI446x_Send_Packet,
    (driver_op_t)SI446x_Write_TxFifo,
    (driver_op_t)SI446x_Start_Tx,
    (driver_op_t)SI446x_Start_Rx,
    (driver_op_t)SI446x_Restart_Rx,
    (driver_op_t)SI446x_Read_Packet,
    (driver_op_t)SI446x_Read_Packet_Bounded,
};

int main(void) {
    SystemClkConfig();
    drv_spi_init();
    /* Referenced here so that --gc-sections keeps them. */
    (void)*(const driver_op_t volatile*)&g_DriverOperations[0];
    *(uint8_t volatile*)&g_TestBuffer[0] = 0;
    g_TestReady = 1;
    for (;;) {
    }
}
