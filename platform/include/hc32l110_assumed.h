/*
 * HC32L110 values assumed from the reference manual.
 *
 * Everything in this file is our reading of the chip's reference manual that
 * could not be confirmed against the part itself. It is kept in this one place
 * so that a correction is a change of one line; hc32l110.h checks its register
 * layouts against these numbers at compile time.
 */
#ifndef HC32L110_ASSUMED_H
#define HC32L110_ASSUMED_H

/* Peripheral base addresses. */
#define HC32_ASSUMED_UART0_BASE 0x40000000u
#define HC32_ASSUMED_UART1_BASE 0x40000100u
#define HC32_ASSUMED_TIM0_BASE 0x40000C00u
#define HC32_ASSUMED_TIM1_BASE 0x40000D00u
#define HC32_ASSUMED_TIM2_BASE 0x40000E00u

/* Interrupt numbers (SPI_IRQn 10 is a known fact and lives in hc32l110.h);
 * 4, 5, 9, 11, 13, 25 and 29 are reserved. */
#define HC32_ASSUMED_PORT0_IRQN 0
#define HC32_ASSUMED_PORT1_IRQN 1
#define HC32_ASSUMED_PORT2_IRQN 2
#define HC32_ASSUMED_PORT3_IRQN 3
#define HC32_ASSUMED_UART0_IRQN 6
#define HC32_ASSUMED_UART1_IRQN 7
#define HC32_ASSUMED_LPUART_IRQN 8
#define HC32_ASSUMED_I2C_IRQN 12
#define HC32_ASSUMED_TIM0_IRQN 14
#define HC32_ASSUMED_TIM1_IRQN 15
#define HC32_ASSUMED_TIM2_IRQN 16
#define HC32_ASSUMED_LPTIM_IRQN 17
#define HC32_ASSUMED_TIM4_IRQN 18
#define HC32_ASSUMED_TIM5_IRQN 19
#define HC32_ASSUMED_TIM6_IRQN 20
#define HC32_ASSUMED_PCA_IRQN 21
#define HC32_ASSUMED_WDT_IRQN 22
#define HC32_ASSUMED_RTC_IRQN 23
#define HC32_ASSUMED_ADC_IRQN 24
#define HC32_ASSUMED_VC0_IRQN 26
#define HC32_ASSUMED_VC1_IRQN 27
#define HC32_ASSUMED_LVD_IRQN 28
#define HC32_ASSUMED_RAM_FLASH_IRQN 30
#define HC32_ASSUMED_CLKTRIM_IRQN 31

/* RCL factory trims in information flash (10 significant bits each). */
#define HC32_ASSUMED_RCL_TRIM_38_4K_ADDR 0x00100C20u
#define HC32_ASSUMED_RCL_TRIM_32768_ADDR 0x00100C22u

/* Clock control: offsets and fields beyond SYSCTRL0/SYSCTRL2/RCH_CR. */
#define HC32_ASSUMED_CLOCK_SYSCTRL1_OFFSET 0x04u
#define HC32_ASSUMED_CLOCK_XTH_CR_OFFSET 0x10u
#define HC32_ASSUMED_CLOCK_RCL_CR_OFFSET 0x14u
#define HC32_ASSUMED_CLOCK_XTL_CR_OFFSET 0x18u
#define HC32_ASSUMED_CLOCK_PERI_CLKEN_OFFSET 0x20u
#define HC32_ASSUMED_CLOCK_SYSTICK_CR_OFFSET 0x38u
#define HC32_ASSUMED_XTH_CR_STABLE_BIT 6
#define HC32_ASSUMED_XTL_CR_STABLE_BIT 6
#define HC32_ASSUMED_RCL_CR_STARTUP_LSB 10 /* 2 bits: 4, 16, 64, 256 cycles */
#define HC32_ASSUMED_RCL_CR_STABLE_BIT 12
#define HC32_ASSUMED_SYSTICK_CR_NOREF_BIT 25
#define HC32_ASSUMED_SYSTICK_CR_CLK_SEL_LSB 26 /* 2 bits: 0 RCL, 1 XTL, 2 HCLK, 3 RCH */

/* Peripheral clock gates: bit positions in PERI_CLKEN. */
#define HC32_ASSUMED_GATE_UART0 0
#define HC32_ASSUMED_GATE_UART1 1
#define HC32_ASSUMED_GATE_LPUART 2
#define HC32_ASSUMED_GATE_I2C 4
#define HC32_ASSUMED_GATE_SPI 6
#define HC32_ASSUMED_GATE_BASETIM 8
#define HC32_ASSUMED_GATE_LPTIM 9
#define HC32_ASSUMED_GATE_ADVTIM 10
#define HC32_ASSUMED_GATE_PCA 14
#define HC32_ASSUMED_GATE_WDT 15
#define HC32_ASSUMED_GATE_ADC 16
#define HC32_ASSUMED_GATE_RTC 20
#define HC32_ASSUMED_GATE_CLKTRIM 21
#define HC32_ASSUMED_GATE_TICK 24
#define HC32_ASSUMED_GATE_CRC 26
#define HC32_ASSUMED_GATE_GPIO 28
#define HC32_ASSUMED_GATE_FLASH 31

/* GPIO: per-port register offsets inside the port block (DIR +0x00 and
 * ADS +0x0C are known facts), and the control registers around CTRL1. */
#define HC32_ASSUMED_GPIO_IN_OFFSET 0x04u
#define HC32_ASSUMED_GPIO_OUT_OFFSET 0x08u
#define HC32_ASSUMED_GPIO_DR_OFFSET 0x14u /* 1 = low drive strength */
#define HC32_ASSUMED_GPIO_PU_OFFSET 0x18u
#define HC32_ASSUMED_GPIO_PD_OFFSET 0x1Cu
#define HC32_ASSUMED_GPIO_OD_OFFSET 0x24u
/* Port interrupts: per-pin enables for high level, low level, rising and
 * falling edge in the port block; per port a status and a clear register
 * (write 0 to clear) in a 0x40-byte block from 0x200. */
#define HC32_ASSUMED_GPIO_HIE_OFFSET 0x28u
#define HC32_ASSUMED_GPIO_LIE_OFFSET 0x2Cu
#define HC32_ASSUMED_GPIO_RIE_OFFSET 0x30u
#define HC32_ASSUMED_GPIO_FIE_OFFSET 0x34u
#define HC32_ASSUMED_GPIO_IRQ_BLOCK_OFFSET 0x200u
#define HC32_ASSUMED_GPIO_STAT_OFFSET 0x00u
#define HC32_ASSUMED_GPIO_ICLR_OFFSET 0x10u
#define HC32_ASSUMED_GPIO_CTRL0_OFFSET 0x300u
#define HC32_ASSUMED_GPIO_CTRL2_OFFSET 0x308u

/* UART block layout. */
#define HC32_ASSUMED_UART_SBUF_OFFSET 0x00u
#define HC32_ASSUMED_UART_SCON_OFFSET 0x04u
#define HC32_ASSUMED_UART_SADDR_OFFSET 0x08u
#define HC32_ASSUMED_UART_SADEN_OFFSET 0x0Cu
#define HC32_ASSUMED_UART_ISR_OFFSET 0x10u
#define HC32_ASSUMED_UART_ICR_OFFSET 0x14u
#define HC32_ASSUMED_UART_SCON_RIEN_BIT 0
#define HC32_ASSUMED_UART_SCON_TIEN_BIT 1
#define HC32_ASSUMED_UART_SCON_RB8_BIT 2
#define HC32_ASSUMED_UART_SCON_TB8_BIT 3
#define HC32_ASSUMED_UART_SCON_REN_BIT 4
#define HC32_ASSUMED_UART_SCON_SM2_BIT 5
#define HC32_ASSUMED_UART_SCON_SM_LSB 6 /* 2 bits: mode 0..3 */
#define HC32_ASSUMED_UART_SCON_DBAUD_BIT 9
#define HC32_ASSUMED_UART_ISR_RI_BIT 0
#define HC32_ASSUMED_UART_ISR_TI_BIT 1
#define HC32_ASSUMED_UART_ISR_FE_BIT 2

/* Base timer block layout (TIM0, TIM1, TIM2 alike). */
#define HC32_ASSUMED_BT_ARR_OFFSET 0x00u
#define HC32_ASSUMED_BT_CNT_OFFSET 0x04u
#define HC32_ASSUMED_BT_CNT32_OFFSET 0x08u
#define HC32_ASSUMED_BT_CR_OFFSET 0x0Cu
#define HC32_ASSUMED_BT_IFR_OFFSET 0x10u
#define HC32_ASSUMED_BT_ICLR_OFFSET 0x14u
#define HC32_ASSUMED_BT_CR_TR_BIT 0
#define HC32_ASSUMED_BT_CR_MD_BIT 1 /* 0 = 32-bit free-running, 1 = 16-bit reload */
#define HC32_ASSUMED_BT_CR_CT_BIT 2
#define HC32_ASSUMED_BT_CR_TOG_EN_BIT 3
#define HC32_ASSUMED_BT_CR_PRS_LSB 4 /* 3 bits */
#define HC32_ASSUMED_BT_CR_GATE_BIT 8
#define HC32_ASSUMED_BT_CR_GATE_P_BIT 9
#define HC32_ASSUMED_BT_CR_IE_BIT 10

/* Flash controller interrupt flags. */
#define HC32_ASSUMED_FLASH_IF0_BIT 0
#define HC32_ASSUMED_FLASH_IF1_BIT 1

/* External crystal frequencies the board would carry (none is fitted). */
#define HC32_ASSUMED_XTH_HZ 32000000u
#define HC32_ASSUMED_XTL_HZ 32768u

#endif /* HC32L110_ASSUMED_H */
