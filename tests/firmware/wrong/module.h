/*
 * What the C cases share: the start-up (the two vectors a reset needs, then
 * the case's main) and the few board pieces they use, written against the
 * chip's registers with constants of their own (docs/chip-facts.md): the
 * radio on the SPI (nSEL P14, SDN P34), the LEDs (P35, P36) and the serial
 * port (UART1 on P01, clocked by base timer 1). Each case calls these in
 * the order it needs, so that its one wrong step stands out.
 */
#ifndef WRONG_MODULE_H
#define WRONG_MODULE_H

#include <stdint.h>

#define REG(addr) (*(volatile uint32_t*)(addr))

/* Clock control. */
#define CLOCK_SYSCTRL2 REG(0x40002008u)
#define CLOCK_RCH_CR REG(0x4000200Cu)
#define CLOCK_PERI_CLKEN REG(0x40002020u)
#define GATE_UART1 (1u << 1)
#define GATE_SPI (1u << 6)
#define GATE_BASETIM (1u << 8)
/* HCLK from RCH: 4 MHz out of reset, 24 MHz with the 24 MHz trim. */
#define HCLK_RESET_HZ 4000000u
#define HCLK_24M_HZ 24000000u
#define RCH_CR_STABLE (1u << 11)
#define TRIM_24M (*(volatile const uint16_t*)0x00100C00u)
#define RCH_CR_TRIM_MASK 0x7FFu

/* SPI master: CR bits, rate code SPR2:SPR1:SPR0 (0 = PCLK/2, 4 = PCLK/32). */
#define SPI_CR REG(0x40000800u)
#define SPI_SSN REG(0x40000804u)
#define SPI_STAT REG(0x40000808u)
#define SPI_DATA REG(0x4000080Cu)
#define SPI_CR_CPHA (1u << 2)
#define SPI_CR_CPOL (1u << 3)
#define SPI_CR_MSTR (1u << 4)
#define SPI_CR_SPEN (1u << 6)
#define SPI_RATE_DIV2 0u
#define SPI_RATE_DIV32 (1u << 7)
#define SPI_STAT_SPIF (1u << 7)

/* GPIO: a function select per pin, a block of registers per port. */
#define GPIO_SEL(port, pin) REG(0x40020C00u + 4u * (16u * (port) + (pin)))
#define GPIO_PORT(port, off) REG(0x40020D00u + 0x40u * (port) + (off))
#define GPIO_DIR 0x00u /* 1 input */
#define GPIO_OUT 0x08u

/* UART1 mode 1 (8N1) at PCLK / (32 x (0x10000 - ARR)) from base timer 1 in mode 2. */
#define UART1_SBUF REG(0x40000100u)
#define UART1_SCON REG(0x40000104u)
#define UART1_ISR REG(0x40000110u)
#define UART1_ICR REG(0x40000114u)
#define UART_SCON_MODE1 (1u << 6)
#define UART_ISR_TI (1u << 1)
#define UART_ICR_KEEP_ALL_BUT_TI 0x5u
#define TIM1_ARR REG(0x40000D00u)
#define TIM1_CNT REG(0x40000D04u)
#define TIM1_CR REG(0x40000D0Cu)
#define TIM_CR_RUN_MODE2 ((1u << 0) | (1u << 1))
#define BAUD 9600u

/* SysTick counting core cycles. */
#define SYST_CSR REG(0xE000E010u)
#define SYST_RVR REG(0xE000E014u)
#define SYST_CVR REG(0xE000E018u)
#define SYST_CSR_ENABLE_CORE_CLOCK 0x5u
#define SYST_MAX 0x00FFFFFFu

/* Si4463 commands, its power-on reset (14 ms at most) and how often a case
 * asks for clear to send (far longer than any command here takes). */
#define SI_PART_INFO 0x01u
#define SI_READ_CMD_BUFF 0x44u
#define SI_CTS 0xFFu
#define SI_POWER_ON_MS 15u
#define CTS_POLLS 100u

#define NSEL_PORT 1u
#define NSEL_PIN 4u

void case_main(void);

static inline void pin_output(uint32_t port, uint32_t pin, uint32_t high) {
    GPIO_SEL(port, pin) = 0u;
    if (high) {
        GPIO_PORT(port, GPIO_OUT) |= 1u << pin;
    } else {
        GPIO_PORT(port, GPIO_OUT) &= ~(1u << pin);
    }
    GPIO_PORT(port, GPIO_DIR) &= ~(1u << pin);
}

static inline void nsel(uint32_t high) { pin_output(NSEL_PORT, NSEL_PIN, high); }

static inline void leds_on(void) {
    pin_output(3u, 5u, 1u);
    pin_output(3u, 6u, 1u);
}

/* RCH at 24 MHz from its factory trim: HCLK and PCLK follow. */
static inline void clock_24mhz(void) {
    CLOCK_SYSCTRL2 = 0x5A5Au;
    CLOCK_SYSCTRL2 = 0xA5A5u;
    CLOCK_RCH_CR = TRIM_24M & RCH_CR_TRIM_MASK;
    while ((CLOCK_RCH_CR & RCH_CR_STABLE) == 0u) {
    }
}

/* PCLK = HCLK (PCLK_PRS at reset). */
static inline void uart_start(uint32_t pclk_hz) {
    CLOCK_PERI_CLKEN |= GATE_UART1 | GATE_BASETIM;
    pin_output(0u, 1u, 1u);
    GPIO_SEL(0u, 1u) = 3u; /* UART1_TXD */
    const uint32_t reload = 0x10000u - (pclk_hz / 32u + BAUD / 2u) / BAUD;
    TIM1_ARR = reload;
    TIM1_CNT = reload;
    TIM1_CR = TIM_CR_RUN_MODE2;
    UART1_SCON = UART_SCON_MODE1;
}

static inline void uart_byte(uint8_t b) {
    UART1_SBUF = b;
    while ((UART1_ISR & UART_ISR_TI) == 0u) {
    }
    UART1_ICR = UART_ICR_KEEP_ALL_BUT_TI;
}

static inline void uart_text(const char* text) {
    while (*text != '\0') {
        uart_byte((uint8_t)*text++);
    }
}

static inline void uart_hex(uint8_t b) {
    static const char digits[] = "0123456789abcdef";
    uart_byte(' ');
    uart_byte((uint8_t)digits[b >> 4]);
    uart_byte((uint8_t)digits[b & 0xFu]);
}

/* The SPI master with `cr_bits` (mode and rate), the radio deselected and out of shutdown. */
static inline void spi_start(uint32_t cr_bits) {
    CLOCK_PERI_CLKEN |= GATE_SPI;
    nsel(1u);
    pin_output(3u, 4u, 0u); /* SDN low: the radio powers up */
    GPIO_SEL(2u, 3u) = 5u;  /* MISO P23 */
    GPIO_SEL(2u, 4u) = 5u;  /* MOSI P24 */
    GPIO_SEL(2u, 5u) = 1u;  /* SCK P25 */
    GPIO_PORT(2u, GPIO_DIR) = (GPIO_PORT(2u, GPIO_DIR) | (1u << 3)) & ~((1u << 4) | (1u << 5));
    SPI_SSN = 1u;
    SPI_CR = SPI_CR_MSTR | cr_bits;
    SPI_CR = SPI_CR_MSTR | cr_bits | SPI_CR_SPEN;
}

static inline uint8_t spi_byte(uint8_t out) {
    SPI_DATA = out;
    while ((SPI_STAT & SPI_STAT_SPIF) == 0u) {
    }
    return (uint8_t)SPI_DATA;
}

static inline void select_radio(uint32_t selected) {
    nsel(!selected);
    SPI_SSN = !selected;
}

/*
 * Polls READ_CMD_BUFF until the radio is clear to send (or the bound runs
 * out) and fills `reply` with what the last poll read: the CTS byte and the
 * first bytes of the reply.
 */
static inline void read_reply(uint8_t* reply, uint32_t length) {
    for (uint32_t polls = 0u; polls < CTS_POLLS; polls++) {
        select_radio(1u);
        spi_byte(SI_READ_CMD_BUFF);
        for (uint32_t i = 0u; i < length; i++) {
            reply[i] = spi_byte(0u);
        }
        select_radio(0u);
        if (reply[0] == SI_CTS) {
            return;
        }
    }
}

/* Writes "reply" and the bytes read after a PART_INFO (CTS, CHIPREV, PART) to the serial port. */
static inline void print_reply(void) {
    uint8_t reply[4];
    read_reply(reply, sizeof reply);
    uart_text("reply");
    for (uint32_t i = 0u; i < sizeof reply; i++) {
        uart_hex(reply[i]);
    }
}

static inline void wait_ms(uint32_t hclk_hz, uint32_t ms) {
    SYST_RVR = SYST_MAX;
    SYST_CVR = 0u;
    SYST_CSR = SYST_CSR_ENABLE_CORE_CLOCK;
    const uint32_t start = SYST_CVR;
    while (((start - SYST_CVR) & SYST_MAX) < hclk_hz / 1000u * ms) {
    }
}

/* The serial port, the SPI with `spi_cr_bits` and the radio out of its power-on reset. */
static inline void module_start(uint32_t hclk_hz, uint32_t spi_cr_bits) {
    uart_start(hclk_hz);
    spi_start(spi_cr_bits);
    wait_ms(hclk_hz, SI_POWER_ON_MS);
}

/* PART_INFO sent whole, its reply printed. */
static inline void report_part_info(void) {
    select_radio(1u);
    spi_byte(SI_PART_INFO);
    select_radio(0u);
    print_reply();
}

/* Watches the button (P33) for the rest of the run: a loop of reads, never a core parked in `b .`. */
static inline void idle(void) {
    for (;;) {
        (void)GPIO_PORT(3u, 0x04u);
    }
}

extern uint32_t _estack;

void case_reset(void);

__attribute__((section(".vectors"), used)) static void (*const vectors[2])(void) = {
    (void (*)(void)) & _estack,
    case_reset,
};

void case_reset(void) {
    case_main();
    idle();
}

#endif
