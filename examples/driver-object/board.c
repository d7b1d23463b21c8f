/*
 * The four functions the driver object needs, and the set-up behind them,
 * written against the HC32L110's registers.
 */
#include "board.h"

#include "si446x_board.h"

#define REG(addr) (*(volatile uint32_t*)(addr))

/* Clock control: peripheral clock gates, SPI at bit 6. */
#define CLOCK_PERI_CLKEN REG(0x40002020u)
#define CLOCK_GATE_SPI (1u << 6)

/* SPI master. */
#define SPI_CR REG(0x40000800u)
#define SPI_SSN REG(0x40000804u)
#define SPI_STAT REG(0x40000808u)
#define SPI_DATA REG(0x4000080Cu)
#define SPI_CR_MSTR (1u << 4)
#define SPI_CR_SPEN (1u << 6)
#define SPI_CR_SPR2 (1u << 7) /* rate code 4: PCLK / 32 */
#define SPI_STAT_SPIF (1u << 7)
/* Status reads after which an exchange stops waiting for SPIF. */
#define SPI_POLL_LIMIT 0xFFFFu

/* GPIO: function select per pin, then one block of registers per port. */
#define GPIO_BASE 0x40020C00u
#define GPIO_SEL(port, pin) REG(GPIO_BASE + 4u * (16u * (port) + (pin)))
#define GPIO_PORT(port, off) REG(GPIO_BASE + 0x100u + 0x40u * (port) + (off))
#define GPIO_DIR 0x00u /* 1 input */
#define GPIO_OUT 0x08u
#define GPIO_ADS 0x0Cu /* 1 analog */
#define GPIO_DR 0x14u  /* 1 low drive strength */
#define GPIO_PU 0x18u
#define GPIO_PD 0x1Cu
#define GPIO_OD 0x24u
#define GPIO_SEL_GPIO 0u
#define GPIO_SEL_SPI_SCK_P25 1u
#define GPIO_SEL_SPI_DATA_P23_P24 5u

/* The radio's chip select is P14, a plain GPIO the driver drives itself. */
#define NSEL_PORT 1u
#define NSEL_PIN 4u

/* SysTick, counting core cycles. */
#define SYST_CSR REG(0xE000E010u)
#define SYST_RVR REG(0xE000E014u)
#define SYST_CVR REG(0xE000E018u)
#define SYST_CSR_ENABLE (1u << 0)
#define SYST_CSR_CLKSOURCE (1u << 2)
#define SYST_MAX 0x00FFFFFFu

static int is_pin(uint8_t port, uint8_t pin) { return port < 4u && pin < 8u; }

static void write_pin_bit(uint8_t port, uint32_t off, uint8_t pin, uint32_t set) {
    if (set) {
        GPIO_PORT(port, off) |= 1u << pin;
    } else {
        GPIO_PORT(port, off) &= ~(1u << pin);
    }
}

/* Digital function `sel` on the pin, direction `in`. */
static void pin_function(uint8_t port, uint8_t pin, uint32_t sel, uint32_t in) {
    write_pin_bit(port, GPIO_ADS, pin, 0u);
    GPIO_SEL(port, pin) = sel;
    write_pin_bit(port, GPIO_DIR, pin, in);
}

en_result_t Gpio_InitIOExt(uint8_t u8Port, uint8_t u8Pin, en_gpio_dir_t enDir, boolean_t bPullup, boolean_t bPulldown,
                           boolean_t bOdr, boolean_t bDrive) {
    if (!is_pin(u8Port, u8Pin)) {
        return Ok; /* the driver names only real pins */
    }
    GPIO_SEL(u8Port, u8Pin) = GPIO_SEL_GPIO;
    write_pin_bit(u8Port, GPIO_ADS, u8Pin, 0u);
    write_pin_bit(u8Port, GPIO_PU, u8Pin, bPullup);
    write_pin_bit(u8Port, GPIO_PD, u8Pin, bPulldown);
    write_pin_bit(u8Port, GPIO_OD, u8Pin, bOdr);
    write_pin_bit(u8Port, GPIO_DR, u8Pin, bDrive);
    write_pin_bit(u8Port, GPIO_DIR, u8Pin, enDir == GpioDirIn);
    return Ok;
}

en_result_t Gpio_SetIO(uint8_t u8Port, uint8_t u8Pin, boolean_t bVal) {
    if (is_pin(u8Port, u8Pin)) {
        write_pin_bit(u8Port, GPIO_OUT, u8Pin, bVal);
    }
    return Ok;
}

uint8_t drv_spi_read_write_byte(uint8_t TxByte) {
    uint32_t polls = SPI_POLL_LIMIT;
    SPI_DATA = TxByte;
    while (polls-- != 0u && (SPI_STAT & SPI_STAT_SPIF) == 0u) {
    }
    return (uint8_t)SPI_DATA;
}

void delay1ms(uint32_t u32Cnt) {
    const uint32_t cycles_per_ms = BOARD_CORE_CLOCK_HZ / 1000u;
    while (u32Cnt-- > 0u) {
        const uint32_t start = SYST_CVR;
        /* SysTick counts down and wraps at 24 bits. */
        while (((start - SYST_CVR) & SYST_MAX) < cycles_per_ms) {
        }
    }
}

void board_init(void) {
    SYST_RVR = SYST_MAX;
    SYST_CVR = 0u;
    SYST_CSR = SYST_CSR_ENABLE | SYST_CSR_CLKSOURCE;

    CLOCK_PERI_CLKEN |= CLOCK_GATE_SPI;
    /* Chip select: output, deselected (high) before the SPI starts. */
    Gpio_SetIO(NSEL_PORT, NSEL_PIN, 1u);
    Gpio_InitIOExt(NSEL_PORT, NSEL_PIN, GpioDirOut, 0u, 1u, 0u, 0u);
    pin_function(2u, 3u, GPIO_SEL_SPI_DATA_P23_P24, 1u); /* MISO P23 */
    pin_function(2u, 4u, GPIO_SEL_SPI_DATA_P23_P24, 0u); /* MOSI P24 */
    pin_function(2u, 5u, GPIO_SEL_SPI_SCK_P25, 0u);      /* SCK P25 */
    SPI_SSN = 1u;

    SPI_CR = SPI_CR_MSTR | SPI_CR_SPR2;
    SPI_STAT = 0u;
    SPI_CR |= SPI_CR_SPEN;
}
