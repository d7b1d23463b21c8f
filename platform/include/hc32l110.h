/*
 * HC32L110 device header: interrupt numbers, register blocks and the factory
 * trim words in information flash.
 *
 * Every register is a union of the whole 32-bit word and a bit-field view
 * (`NAME_f`), so a field write such as `M0P_SPI->CR_f.SPEN = 1` is one
 * read-modify-write of a word (ARM EABI volatile bit-fields are accessed with
 * the width of their declared type). Padding bits are named RESERVEDn, so a
 * field view has no indeterminate bits: offsets are checked below and field
 * positions in src/layout_check.cpp, both at compile time. The values assumed
 * from the reference manual come from hc32l110_assumed.h.
 */
#ifndef HC32L110_H
#define HC32L110_H

#include <stddef.h>
#include <stdint.h>

#include "hc32l110_assumed.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Maps the chip's interrupt lines, registers and factory trim words onto C names, so that driver
   code reaches hardware through typed pointers. A base address is cast to a block struct, whose
   members are unions offering the same word as a whole or as bit-fields; volatile members make
   each access a real load or store. The reserved members hold the later registers at their
   offsets, and the compile-time checks after each block stop the build when one moves. GPIO can
   also be reached by computed address, for code that gets port and pin as numbers. The interrupt
   enum precedes the core header so that its type is already known there. */
typedef enum IRQn {
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    SVCall_IRQn = -5,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    PORT0_IRQn = HC32_ASSUMED_PORT0_IRQN,
    PORT1_IRQn = HC32_ASSUMED_PORT1_IRQN,
    PORT2_IRQn = HC32_ASSUMED_PORT2_IRQN,
    PORT3_IRQn = HC32_ASSUMED_PORT3_IRQN,
    UART0_IRQn = HC32_ASSUMED_UART0_IRQN,
    UART1_IRQn = HC32_ASSUMED_UART1_IRQN,
    LPUART_IRQn = HC32_ASSUMED_LPUART_IRQN,
    SPI_IRQn = 10,
    I2C_IRQn = HC32_ASSUMED_I2C_IRQN,
    TIM0_IRQn = HC32_ASSUMED_TIM0_IRQN,
    TIM1_IRQn = HC32_ASSUMED_TIM1_IRQN,
    TIM2_IRQn = HC32_ASSUMED_TIM2_IRQN,
    LPTIM_IRQn = HC32_ASSUMED_LPTIM_IRQN,
    TIM4_IRQn = HC32_ASSUMED_TIM4_IRQN,
    TIM5_IRQn = HC32_ASSUMED_TIM5_IRQN,
    TIM6_IRQn = HC32_ASSUMED_TIM6_IRQN,
    PCA_IRQn = HC32_ASSUMED_PCA_IRQN,
    WDT_IRQn = HC32_ASSUMED_WDT_IRQN,
    RTC_IRQn = HC32_ASSUMED_RTC_IRQN,
    ADC_IRQn = HC32_ASSUMED_ADC_IRQN,
    VC0_IRQn = HC32_ASSUMED_VC0_IRQN,
    VC1_IRQn = HC32_ASSUMED_VC1_IRQN,
    LVD_IRQn = HC32_ASSUMED_LVD_IRQN,
    RAM_FLASH_IRQn = HC32_ASSUMED_RAM_FLASH_IRQN,
    CLKTRIM_IRQn = HC32_ASSUMED_CLKTRIM_IRQN,
} IRQn_Type;

#ifdef __cplusplus
}
#endif

#include "hc32l110_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
/* C++ and C spell the compile-time check differently, hence the two branches. The message is the
   condition as written at the call, with macro names unexpanded, so a failing build names the
   register and the constant that disagree. */
#define HC32_STATIC_ASSERT(cond) static_assert(cond, #cond)
#else
#define HC32_STATIC_ASSERT(cond) _Static_assert(cond, #cond)
#endif

/* A register with its whole-word and bit-field views. */
#define HC32_REG(name, fields)    \
    union {                       \
        volatile uint32_t name;   \
        volatile fields name##_f; \
    }

/* ------------------------------------------------------------------ SPI */

typedef struct {
    /* Fields are allocated from bit 0 upwards on this little-endian target, so the order of the
       lines is the register layout: MSTR is bit 4 (0x10) and SPEN bit 6 (0x40). The widths must
       add up to 32. */
    uint32_t SPR0 : 1;
    uint32_t SPR1 : 1;
    uint32_t CPHA : 1;
    uint32_t CPOL : 1;
    uint32_t MSTR : 1;
    uint32_t RESERVED0 : 1;
    uint32_t SPEN : 1;
    /* SPR2 sits at bit 7, apart from SPR1 and SPR0 at bits 1 and 0. A value spread over all three
       takes three field writes, with intermediate settings in between, or one write of the whole
       CR word. */
    uint32_t SPR2 : 1;
    uint32_t RESERVED1 : 24;
} stc_spi_cr_field_t;

typedef struct {
    uint32_t SSN : 1;
    uint32_t RESERVED0 : 31;
} stc_spi_ssn_field_t;

/* The four flags take bits 4 to 7, so in the whole-word view SPIF is 0x80 and MDF is 0x10. */
typedef struct {
    uint32_t RESERVED0 : 4;
    uint32_t MDF : 1;
    uint32_t SSERR : 1;
    uint32_t WCOL : 1;
    uint32_t SPIF : 1;
    uint32_t RESERVED1 : 24;
} stc_spi_stat_field_t;

/* The field covers 8 of the 32 bits, so assigning to DATA_f.SPDAT reads the register before
   writing it. A store to the whole word DATA is a single write without that read. */
typedef struct {
    uint32_t SPDAT : 8;
    uint32_t RESERVED0 : 24;
} stc_spi_data_field_t;

/* HC32_REG makes an anonymous union, so CR and CR_f are both direct members of this struct and
   share one address. That is also why offsetof can name CR directly in the checks below. */
typedef struct {
    HC32_REG(CR, stc_spi_cr_field_t);     /* 0x00 */
    HC32_REG(SSN, stc_spi_ssn_field_t);   /* 0x04 */
    HC32_REG(STAT, stc_spi_stat_field_t); /* 0x08 */
    HC32_REG(DATA, stc_spi_data_field_t); /* 0x0C */
} M0P_SPI_TypeDef;

/* A register added, dropped or resized shifts everything behind it, and these checks turn that
   into a build error rather than accesses to a wrong address. */
HC32_STATIC_ASSERT(offsetof(M0P_SPI_TypeDef, CR) == 0x00);
HC32_STATIC_ASSERT(offsetof(M0P_SPI_TypeDef, SSN) == 0x04);
HC32_STATIC_ASSERT(offsetof(M0P_SPI_TypeDef, STAT) == 0x08);
HC32_STATIC_ASSERT(offsetof(M0P_SPI_TypeDef, DATA) == 0x0C);

/* ----------------------------------------------------------------- GPIO */

typedef struct {
    /* Three bits hold functions 0 to 7. A larger value loses its upper bits without an error at
       run time: 9 would be stored as 1. */
    uint32_t SEL : 3;
    uint32_t RESERVED0 : 29;
} stc_gpio_sel_field_t;

/* One bit per pin of port p, named Pp0..Pp7. */
#define HC32_PORT_PIN_FIELDS(p)  \
    struct {                     \
        uint32_t P##p##0 : 1;    \
        uint32_t P##p##1 : 1;    \
        uint32_t P##p##2 : 1;    \
        uint32_t P##p##3 : 1;    \
        uint32_t P##p##4 : 1;    \
        uint32_t P##p##5 : 1;    \
        uint32_t P##p##6 : 1;    \
        uint32_t P##p##7 : 1;    \
        uint32_t RESERVED0 : 24; \
    }

/* Each port needs a type of its own because the field names carry the port number (P01, P23).
   HC32_PORT_REGS and HC32_PORT_IRQ_REGS build these type names by pasting the port digit, so the
   naming pattern must stay, and the macros must be given a literal digit. */
typedef HC32_PORT_PIN_FIELDS(0) stc_gpio_port0_field_t;
typedef HC32_PORT_PIN_FIELDS(1) stc_gpio_port1_field_t;
typedef HC32_PORT_PIN_FIELDS(2) stc_gpio_port2_field_t;
typedef HC32_PORT_PIN_FIELDS(3) stc_gpio_port3_field_t;

/* HCLK_EN is bit 13, 0x2000 in the whole word. Gpio_SetFunc_SPIMOSI_P24 clears it through the
   field view, which writes the other bits back as they were read. */
typedef struct {
    uint32_t RESERVED0 : 13;
    uint32_t HCLK_EN : 1;
    uint32_t RESERVED1 : 18;
} stc_gpio_ctrl1_field_t;

/* Function selectors of the eight pins of port p; 8 unused words follow. */
#define HC32_PORT_SEL_REGS(p)                    \
    HC32_REG(P##p##0_SEL, stc_gpio_sel_field_t); \
    HC32_REG(P##p##1_SEL, stc_gpio_sel_field_t); \
    HC32_REG(P##p##2_SEL, stc_gpio_sel_field_t); \
    HC32_REG(P##p##3_SEL, stc_gpio_sel_field_t); \
    HC32_REG(P##p##4_SEL, stc_gpio_sel_field_t); \
    HC32_REG(P##p##5_SEL, stc_gpio_sel_field_t); \
    HC32_REG(P##p##6_SEL, stc_gpio_sel_field_t); \
    HC32_REG(P##p##7_SEL, stc_gpio_sel_field_t); \
    uint32_t RESERVED_SEL##p[8]

/* The 0x40-byte register block of port p (offsets in hc32l110_assumed.h). */
#define HC32_PORT_REGS(p)                                        \
    HC32_REG(P##p##DIR, stc_gpio_port##p##_field_t); /* +0x00 */ \
    HC32_REG(P##p##IN, stc_gpio_port##p##_field_t);  /* +0x04 */ \
    HC32_REG(P##p##OUT, stc_gpio_port##p##_field_t); /* +0x08 */ \
    HC32_REG(P##p##ADS, stc_gpio_port##p##_field_t); /* +0x0C */ \
    uint32_t RESERVED_P##p##A;                                   \
    HC32_REG(P##p##DR, stc_gpio_port##p##_field_t); /* +0x14 */  \
    HC32_REG(P##p##PU, stc_gpio_port##p##_field_t); /* +0x18 */  \
    HC32_REG(P##p##PD, stc_gpio_port##p##_field_t); /* +0x1C */  \
    uint32_t RESERVED_P##p##B;                                   \
    HC32_REG(P##p##OD, stc_gpio_port##p##_field_t);  /* +0x24 */ \
    HC32_REG(P##p##HIE, stc_gpio_port##p##_field_t); /* +0x28 */ \
    HC32_REG(P##p##LIE, stc_gpio_port##p##_field_t); /* +0x2C */ \
    HC32_REG(P##p##RIE, stc_gpio_port##p##_field_t); /* +0x30 */ \
    HC32_REG(P##p##FIE, stc_gpio_port##p##_field_t); /* +0x34 */ \
    uint32_t RESERVED_P##p##C[2]

/* The 0x40-byte interrupt status block of port p: STAT shows the pins whose
 * enabled condition holds or whose enabled edge came; a 0 written to an ICLR
 * bit clears that pin's edge. */
#define HC32_PORT_IRQ_REGS(p)                                     \
    HC32_REG(P##p##STAT, stc_gpio_port##p##_field_t); /* +0x00 */ \
    uint32_t RESERVED_P##p##S[3];                                 \
    HC32_REG(P##p##ICLR, stc_gpio_port##p##_field_t); /* +0x10 */ \
    uint32_t RESERVED_P##p##I[11]

/* The blocks must stay in this order and size, as each macro expands to exactly 16 words, or 0x40
   bytes. Four selector blocks fill 0x000 to 0x0FF, four port blocks 0x100 to 0x1FF and four
   interrupt blocks 0x200 to 0x2FF, which puts CTRL0 at 0x300. The reserved arrays have the port
   digit in their names because member names within one struct must differ. */
typedef struct {
    HC32_PORT_SEL_REGS(0);                   /* 0x000 */
    HC32_PORT_SEL_REGS(1);                   /* 0x040 */
    HC32_PORT_SEL_REGS(2);                   /* 0x080 */
    HC32_PORT_SEL_REGS(3);                   /* 0x0C0 */
    HC32_PORT_REGS(0);                       /* 0x100 */
    HC32_PORT_REGS(1);                       /* 0x140 */
    HC32_PORT_REGS(2);                       /* 0x180 */
    HC32_PORT_REGS(3);                       /* 0x1C0 */
    HC32_PORT_IRQ_REGS(0);                   /* 0x200 */
    HC32_PORT_IRQ_REGS(1);                   /* 0x240 */
    HC32_PORT_IRQ_REGS(2);                   /* 0x280 */
    HC32_PORT_IRQ_REGS(3);                   /* 0x2C0 */
    volatile uint32_t CTRL0;                 /* 0x300 */
    HC32_REG(CTRL1, stc_gpio_ctrl1_field_t); /* 0x304 */
    volatile uint32_t CTRL2;                 /* 0x308 */
} M0P_GPIO_TypeDef;

/* HC32_GPIO_PORT_REG must not have this added to its argument: it expects an offset from the start
   of the struct, which already contains the 0x100. For P2OUT it takes offsetof P0OUT, 0x108, and
   yields 0x40020C00 + 0x108 + 2 * 0x40 = 0x40020D88. */
#define HC32_GPIO_PORT_BLOCK 0x100u /* offset of port 0's block */
/* One stride serves the selector, port and interrupt blocks alike, so the same multiplication
   finds any per-port register. The address macros below do not check their arguments: port 4 with
   the offset of P0DIR gives 0x200, which is P0STAT. Callers must keep port within 0 to 3 and pin
   within 0 to 7. */
#define HC32_GPIO_PORT_STRIDE 0x40u
/* This offset and the next count from the start of a port's block, not from the start of the
   struct, so they need HC32_GPIO_PORT_BLOCK added before they can be passed to HC32_GPIO_PORT_REG. */
#define HC32_GPIO_DIR_OFFSET 0x00u
#define HC32_GPIO_ADS_OFFSET 0x0Cu

/* The register of port `port` whose port-0 instance lies `port0_offset` bytes
 * into M0P_GPIO_TypeDef (offsetof(M0P_GPIO_TypeDef, P0OUT), ...). */
#define HC32_GPIO_PORT_REG(port, port0_offset) \
    (*(volatile uint32_t*)(M0P_GPIO_BASE + (port0_offset) + (uint32_t)(port)*HC32_GPIO_PORT_STRIDE))
/* The function selector Pxy_SEL of pin `pin` of port `port` (a port's eight
 * selectors and eight unused words span one port stride). */
#define HC32_GPIO_SEL_REG(port, pin)                                             \
    (*(volatile uint32_t*)(M0P_GPIO_BASE + offsetof(M0P_GPIO_TypeDef, P00_SEL) + \
                           4u * (HC32_GPIO_PORT_STRIDE / 4u * (uint32_t)(port) + (uint32_t)(pin))))

HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P01_SEL) == 0x004);
/* Ties the struct to the stride that HC32_GPIO_SEL_REG multiplies by. Without this match the macro
   and the named members would reach different selectors for ports 1 to 3. */
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P10_SEL) == HC32_GPIO_PORT_STRIDE);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P02_SEL) == 0x008);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P14_SEL) == 0x050);
/* A selector's offset is port * 0x40 + pin * 4, so P23 gives 0x80 + 0x0C = 0x8C. */
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P23_SEL) == 0x08C);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P24_SEL) == 0x090);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P25_SEL) == 0x094);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P37_SEL) == 0x0DC);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P0DIR) == 0x100);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P0ADS) == 0x10C);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P2DIR) == 0x180);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P2ADS) == 0x18C);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P1DIR) == HC32_GPIO_PORT_BLOCK + HC32_GPIO_PORT_STRIDE);
/* From here on the expected offsets come from hc32l110_assumed.h. Correcting a number there
   without moving the register in HC32_PORT_REGS, or the reverse, fails the build, so the two are
   changed together. */
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P0IN) == HC32_GPIO_PORT_BLOCK + HC32_ASSUMED_GPIO_IN_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P0OUT) == HC32_GPIO_PORT_BLOCK + HC32_ASSUMED_GPIO_OUT_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P0DR) == HC32_GPIO_PORT_BLOCK + HC32_ASSUMED_GPIO_DR_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P0PU) == HC32_GPIO_PORT_BLOCK + HC32_ASSUMED_GPIO_PU_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P0PD) == HC32_GPIO_PORT_BLOCK + HC32_ASSUMED_GPIO_PD_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P0OD) == HC32_GPIO_PORT_BLOCK + HC32_ASSUMED_GPIO_OD_OFFSET);
/* Checking port 3 as well shows that the three blocks before it add up to three strides: 0x100 +
   0xC0 + 0x24 = 0x1E4. */
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P3OD) ==
                   HC32_GPIO_PORT_BLOCK + 3 * HC32_GPIO_PORT_STRIDE + HC32_ASSUMED_GPIO_OD_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P0HIE) == HC32_GPIO_PORT_BLOCK + HC32_ASSUMED_GPIO_HIE_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P0LIE) == HC32_GPIO_PORT_BLOCK + HC32_ASSUMED_GPIO_LIE_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P0RIE) == HC32_GPIO_PORT_BLOCK + HC32_ASSUMED_GPIO_RIE_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P0FIE) == HC32_GPIO_PORT_BLOCK + HC32_ASSUMED_GPIO_FIE_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P3FIE) ==
                   HC32_GPIO_PORT_BLOCK + 3 * HC32_GPIO_PORT_STRIDE + HC32_ASSUMED_GPIO_FIE_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P0STAT) ==
                   HC32_ASSUMED_GPIO_IRQ_BLOCK_OFFSET + HC32_ASSUMED_GPIO_STAT_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P0ICLR) ==
                   HC32_ASSUMED_GPIO_IRQ_BLOCK_OFFSET + HC32_ASSUMED_GPIO_ICLR_OFFSET);
/* The last interrupt register lies at 0x200 + 0xC0 + 0x10 = 0x2D0. The 11 reserved words behind it
   fill 0x2D4 to 0x2FF, so CTRL0 follows at 0x300. */
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, P3ICLR) ==
                   HC32_ASSUMED_GPIO_IRQ_BLOCK_OFFSET + 3 * HC32_GPIO_PORT_STRIDE + HC32_ASSUMED_GPIO_ICLR_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, CTRL0) == HC32_ASSUMED_GPIO_CTRL0_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, CTRL1) == 0x304);
HC32_STATIC_ASSERT(offsetof(M0P_GPIO_TypeDef, CTRL2) == HC32_ASSUMED_GPIO_CTRL2_OFFSET);

/* ------------------------------------------------------------ clock control */

typedef struct {
    /* The four enable bits stand in the order of en_clk_source_t, so a source's value is also its
       bit number here: ClkRCL is 2 and RCL_EN is bit 2. Reordering either one breaks that match. */
    uint32_t RCH_EN : 1;
    uint32_t XTH_EN : 1;
    uint32_t RCL_EN : 1;
    uint32_t XTL_EN : 1;
    /* The switch takes bits 4 and 5, HCLK_PRS bits 6 to 8 and PCLK_PRS bits 9 and 10. Assigning a
       field changes one of them and writes the others back unchanged. */
    uint32_t CLK_SW4_SEL : 2;
    uint32_t HCLK_PRS : 3;
    uint32_t PCLK_PRS : 2;
    uint32_t RESERVED0 : 21;
} stc_clock_sysctrl0_field_t;

typedef struct {
    uint32_t SYSCTRL2 : 16;
    uint32_t RESERVED0 : 16;
} stc_clock_sysctrl2_field_t;

/* TRIM is as wide as the 11 significant bits of an RCH trim word, and STABLE follows directly at
   bit 11. Assigning a trim word to the TRIM field drops its upper five bits; stored into the whole
   register, they would land on STABLE and the reserved bits. */
typedef struct {
    uint32_t TRIM : 11;
    uint32_t STABLE : 1;
    uint32_t RESERVED0 : 20;
} stc_clock_rch_cr_field_t;

/* The padding on both sides is computed from the bit number, so a change in hc32l110_assumed.h
   moves STABLE and keeps the total at 32: 6 + 1 + 25. The number must lie within 1 to 30, because
   a named bit-field cannot have width 0. */
typedef struct {
    uint32_t RESERVED0 : HC32_ASSUMED_XTH_CR_STABLE_BIT;
    uint32_t STABLE : 1;
    uint32_t RESERVED1 : 31 - HC32_ASSUMED_XTH_CR_STABLE_BIT;
} stc_clock_xth_cr_field_t;

/* TRIM is one bit narrower than in RCH_CR, and STARTUP lies between it and STABLE. The ready flag
   is therefore bit 12 here but bit 11 in RCH_CR, so a mask for one register does not fit the
   other. */
typedef struct {
    uint32_t TRIM : 10;
    /* Takes the values of en_clk_cycle_t as they are: ClkCycle64 is 2, which puts 0x800 into the
       whole word. */
    uint32_t STARTUP : 2;
    uint32_t STABLE : 1;
    uint32_t RESERVED0 : 19;
} stc_clock_rcl_cr_field_t;

typedef struct {
    uint32_t RESERVED0 : HC32_ASSUMED_XTL_CR_STABLE_BIT;
    uint32_t STABLE : 1;
    uint32_t RESERVED1 : 31 - HC32_ASSUMED_XTL_CR_STABLE_BIT;
} stc_clock_xtl_cr_field_t;

/* The positions are spelled out through the padding and do not follow the HC32_ASSUMED_GATE_
   constants by themselves. A gate moved there must be moved here too, with the reserved widths on
   both sides adjusted; for example RESERVED3 covers bits 11 to 13 so that PCA comes to bit 14. */
typedef struct {
    uint32_t UART0 : 1;
    uint32_t UART1 : 1;
    uint32_t LPUART : 1;
    uint32_t RESERVED0 : 1;
    uint32_t I2C : 1;
    uint32_t RESERVED1 : 1;
    uint32_t SPI : 1;
    uint32_t RESERVED2 : 1;
    uint32_t BASETIM : 1;
    uint32_t LPTIM : 1;
    uint32_t ADVTIM : 1;
    uint32_t RESERVED3 : 3;
    uint32_t PCA : 1;
    uint32_t WDT : 1;
    uint32_t ADC : 1;
    uint32_t RESERVED4 : 3;
    uint32_t RTC : 1;
    uint32_t CLKTRIM : 1;
    uint32_t RESERVED5 : 2;
    uint32_t TICK : 1;
    uint32_t RESERVED6 : 1;
    uint32_t CRC : 1;
    uint32_t RESERVED7 : 1;
    uint32_t GPIO : 1;
    uint32_t RESERVED8 : 2;
    uint32_t FLASH : 1;
} stc_clock_peri_clken_field_t;

typedef struct {
    uint32_t CALIB : 24;
    uint32_t SKEW : 1;
    uint32_t NOREF : 1;
    /* The codes here are not those of en_clk_source_t: RCL is 0 in this field but ClkRCL is 2, and
       2 in this field selects HCLK. A source has to be translated before it is stored, not cast. */
    uint32_t CLK_SEL : 2;
    uint32_t RESERVED0 : 4;
} stc_clock_systick_cr_field_t;

/* RESERVED0 stands for the word at 0x1C, and RESERVED1 for the five words from 0x24 to 0x37, which
   brings SYSTICK_CR to 0x38. */
typedef struct {
    HC32_REG(SYSCTRL0, stc_clock_sysctrl0_field_t); /* 0x00 */
    volatile uint32_t SYSCTRL1;                     /* 0x04 */
    HC32_REG(SYSCTRL2, stc_clock_sysctrl2_field_t); /* 0x08 */
    HC32_REG(RCH_CR, stc_clock_rch_cr_field_t);     /* 0x0C */
    HC32_REG(XTH_CR, stc_clock_xth_cr_field_t);     /* 0x10 */
    HC32_REG(RCL_CR, stc_clock_rcl_cr_field_t);     /* 0x14 */
    HC32_REG(XTL_CR, stc_clock_xtl_cr_field_t);     /* 0x18 */
    uint32_t RESERVED0;
    HC32_REG(PERI_CLKEN, stc_clock_peri_clken_field_t); /* 0x20 */
    uint32_t RESERVED1[5];
    HC32_REG(SYSTICK_CR, stc_clock_systick_cr_field_t); /* 0x38 */
} M0P_CLOCK_TypeDef;

HC32_STATIC_ASSERT(offsetof(M0P_CLOCK_TypeDef, SYSCTRL0) == 0x00);
HC32_STATIC_ASSERT(offsetof(M0P_CLOCK_TypeDef, SYSCTRL1) == HC32_ASSUMED_CLOCK_SYSCTRL1_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_CLOCK_TypeDef, SYSCTRL2) == 0x08);
HC32_STATIC_ASSERT(offsetof(M0P_CLOCK_TypeDef, RCH_CR) == 0x0C);
HC32_STATIC_ASSERT(offsetof(M0P_CLOCK_TypeDef, XTH_CR) == HC32_ASSUMED_CLOCK_XTH_CR_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_CLOCK_TypeDef, RCL_CR) == HC32_ASSUMED_CLOCK_RCL_CR_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_CLOCK_TypeDef, XTL_CR) == HC32_ASSUMED_CLOCK_XTL_CR_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_CLOCK_TypeDef, PERI_CLKEN) == HC32_ASSUMED_CLOCK_PERI_CLKEN_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_CLOCK_TypeDef, SYSTICK_CR) == HC32_ASSUMED_CLOCK_SYSTICK_CR_OFFSET);

/* The key register takes these two words before each protected write. */
#define HC32_CLOCK_KEY1 0x5A5Au
/* The second word is the 16-bit complement of the first. Several field assignments to a protected
   register are several writes, each needing the pair again, while one whole-word write needs it
   once. */
#define HC32_CLOCK_KEY2 0xA5A5u

/* ----------------------------------------------------- flash controller */

#define HC32_FLASH_FIELD(name, bits)    \
    typedef struct {                    \
        uint32_t name : bits;           \
        uint32_t RESERVED0 : 32 - bits; \
    } stc_flash_##name##_field_t

/* Each line defines a struct type named after the field, with the second argument as its width.
   The width limits what a register can hold: TNVS goes up to 511 and TSERASE up to 262143, and
   higher bits of a larger value are cut off. */
HC32_FLASH_FIELD(TNVS, 9);
HC32_FLASH_FIELD(TPGS, 8);
HC32_FLASH_FIELD(TPROG, 8);
HC32_FLASH_FIELD(TSERASE, 18);
HC32_FLASH_FIELD(TMERASE, 21);
HC32_FLASH_FIELD(TPRCV, 12);
HC32_FLASH_FIELD(TSRCV, 12);
HC32_FLASH_FIELD(TMRCV, 13);
/* The type is named after the field and not the register, which is called BYPASS in the block
   below. The field is thus reached as BYPASS_f.BYSEQ. */
HC32_FLASH_FIELD(BYSEQ, 16);
HC32_FLASH_FIELD(SLOCK, 16);

/* BUSY is bit 4, 0x10 in the whole word, and the two IE bits are bits 5 and 6. The single reserved
   bit at position 3 keeps them there. */
typedef struct {
    uint32_t OP : 2;
    uint32_t WAIT : 1;
    uint32_t RESERVED0 : 1;
    uint32_t BUSY : 1;
    uint32_t IE : 2;
    uint32_t RESERVED1 : 25;
} stc_flash_cr_field_t;

typedef struct {
    uint32_t IF0 : 1;
    uint32_t IF1 : 1;
    uint32_t RESERVED0 : 30;
} stc_flash_ifr_field_t;

/* Each clear bit has the position of its flag in IFR, so a mask for a flag in one register also
   fits the other. */
typedef struct {
    uint32_t ICLR0 : 1;
    uint32_t ICLR1 : 1;
    uint32_t RESERVED0 : 30;
} stc_flash_iclr_field_t;

/* The 13 registers follow one another without gaps, so each offset is the index times 4; SLOCK,
   the last, has index 12 and lies at 0x30. */
typedef struct {
    HC32_REG(TNVS, stc_flash_TNVS_field_t);       /* 0x00 */
    HC32_REG(TPGS, stc_flash_TPGS_field_t);       /* 0x04 */
    HC32_REG(TPROG, stc_flash_TPROG_field_t);     /* 0x08 */
    HC32_REG(TSERASE, stc_flash_TSERASE_field_t); /* 0x0C */
    HC32_REG(TMERASE, stc_flash_TMERASE_field_t); /* 0x10 */
    HC32_REG(TPRCV, stc_flash_TPRCV_field_t);     /* 0x14 */
    HC32_REG(TSRCV, stc_flash_TSRCV_field_t);     /* 0x18 */
    HC32_REG(TMRCV, stc_flash_TMRCV_field_t);     /* 0x1C */
    HC32_REG(CR, stc_flash_cr_field_t);           /* 0x20 */
    HC32_REG(IFR, stc_flash_ifr_field_t);         /* 0x24 */
    HC32_REG(ICLR, stc_flash_iclr_field_t);       /* 0x28 */
    HC32_REG(BYPASS, stc_flash_BYSEQ_field_t);    /* 0x2C */
    HC32_REG(SLOCK, stc_flash_SLOCK_field_t);     /* 0x30 */
} M0P_FLASH_TypeDef;

HC32_STATIC_ASSERT(offsetof(M0P_FLASH_TypeDef, TNVS) == 0x00);
HC32_STATIC_ASSERT(offsetof(M0P_FLASH_TypeDef, TMRCV) == 0x1C);
HC32_STATIC_ASSERT(offsetof(M0P_FLASH_TypeDef, CR) == 0x20);
HC32_STATIC_ASSERT(offsetof(M0P_FLASH_TypeDef, IFR) == 0x24);
HC32_STATIC_ASSERT(offsetof(M0P_FLASH_TypeDef, ICLR) == 0x28);
HC32_STATIC_ASSERT(offsetof(M0P_FLASH_TypeDef, BYPASS) == 0x2C);
HC32_STATIC_ASSERT(offsetof(M0P_FLASH_TypeDef, SLOCK) == 0x30);

/* ---------------------------------------------------------------- UART */

typedef struct {
    uint32_t SBUF : 8;
    uint32_t RESERVED0 : 24;
} stc_uart_sbuf_field_t;

/* SM, the two-bit mode, and SM2, a separate bit at position 5, are easily confused. Mode 1 with
   REN set reads 0x50 in the whole word: 1 in SM gives 0x40 and REN adds 0x10. */
typedef struct {
    uint32_t RIEN : 1;
    uint32_t TIEN : 1;
    uint32_t RB8 : 1;
    uint32_t TB8 : 1;
    uint32_t REN : 1;
    uint32_t SM2 : 1;
    uint32_t SM : 2;
    uint32_t RESERVED0 : 1;
    uint32_t DBAUD : 1;
    uint32_t RESERVED1 : 22;
} stc_uart_scon_field_t;

typedef struct {
    uint32_t RI : 1;
    uint32_t TI : 1;
    uint32_t FE : 1;
    uint32_t RESERVED0 : 29;
} stc_uart_isr_field_t;

/* The bits match those of ISR in position but not in name: RI is cleared through RICLR. Code that
   uses the field views needs both names. */
typedef struct {
    uint32_t RICLR : 1;
    uint32_t TICLR : 1;
    uint32_t FECLR : 1;
    uint32_t RESERVED0 : 29;
} stc_uart_icr_field_t;

/* One layout serves both M0P_UART0 and M0P_UART1, so a driver can take a pointer to this type and
   work on either. SADDR and SADEN are plain words without a field view. */
typedef struct {
    HC32_REG(SBUF, stc_uart_sbuf_field_t); /* 0x00 */
    HC32_REG(SCON, stc_uart_scon_field_t); /* 0x04 */
    volatile uint32_t SADDR;               /* 0x08 */
    volatile uint32_t SADEN;               /* 0x0C */
    HC32_REG(ISR, stc_uart_isr_field_t);   /* 0x10 */
    HC32_REG(ICR, stc_uart_icr_field_t);   /* 0x14 */
} M0P_UART_TypeDef;

HC32_STATIC_ASSERT(offsetof(M0P_UART_TypeDef, SBUF) == HC32_ASSUMED_UART_SBUF_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_UART_TypeDef, SCON) == HC32_ASSUMED_UART_SCON_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_UART_TypeDef, SADDR) == HC32_ASSUMED_UART_SADDR_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_UART_TypeDef, SADEN) == HC32_ASSUMED_UART_SADEN_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_UART_TypeDef, ISR) == HC32_ASSUMED_UART_ISR_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_UART_TypeDef, ICR) == HC32_ASSUMED_UART_ICR_OFFSET);

/* ----------------------------------------------------------- base timers */

typedef struct {
    /* Sixteen bits limit the value to 65535; the upper half of a wider number is dropped on
       assignment. */
    uint32_t ARR : 16;
    uint32_t RESERVED0 : 16;
} stc_bt_arr_field_t;

typedef struct {
    uint32_t CNT : 16;
    uint32_t RESERVED0 : 16;
} stc_bt_cnt_field_t;

/* MD decides how the timer counts: 0 is 32-bit free-running and 1 is 16-bit with reload. PRS is a
   code from 0 to 7 in bits 4 to 6, and the reserved bit 7 keeps GATE at bit 8. */
typedef struct {
    uint32_t TR : 1;
    uint32_t MD : 1;
    uint32_t CT : 1;
    uint32_t TOG_EN : 1;
    uint32_t PRS : 3;
    uint32_t RESERVED0 : 1;
    uint32_t GATE : 1;
    uint32_t GATE_P : 1;
    uint32_t IE : 1;
    uint32_t RESERVED1 : 21;
} stc_bt_cr_field_t;

typedef struct {
    uint32_t UIF : 1;
    uint32_t RESERVED0 : 31;
} stc_bt_ifr_field_t;

/* TIM0, TIM1 and TIM2 share this layout. IFR and ICLR also share one field type, so the flag is
   read as IFR_f.UIF and its clear bit is ICLR_f.UIF, unlike the UART, where the two names differ. */
typedef struct {
    HC32_REG(ARR, stc_bt_arr_field_t);  /* 0x00 */
    HC32_REG(CNT, stc_bt_cnt_field_t);  /* 0x04 */
    volatile uint32_t CNT32;            /* 0x08 */
    HC32_REG(CR, stc_bt_cr_field_t);    /* 0x0C */
    HC32_REG(IFR, stc_bt_ifr_field_t);  /* 0x10 */
    HC32_REG(ICLR, stc_bt_ifr_field_t); /* 0x14 */
} M0P_BT_TypeDef;

HC32_STATIC_ASSERT(offsetof(M0P_BT_TypeDef, ARR) == HC32_ASSUMED_BT_ARR_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_BT_TypeDef, CNT) == HC32_ASSUMED_BT_CNT_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_BT_TypeDef, CNT32) == HC32_ASSUMED_BT_CNT32_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_BT_TypeDef, CR) == HC32_ASSUMED_BT_CR_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_BT_TypeDef, IFR) == HC32_ASSUMED_BT_IFR_OFFSET);
HC32_STATIC_ASSERT(offsetof(M0P_BT_TypeDef, ICLR) == HC32_ASSUMED_BT_ICLR_OFFSET);

/* ------------------------------------------------------ block instances */

#define M0P_SPI_BASE 0x40000800u
#define M0P_CLOCK_BASE 0x40002000u
#define M0P_FLASH_BASE 0x40020000u
/* The GPIO address macros further up already use this name. That works because a macro is expanded
   where it is used, by which time the whole header has been read. */
#define M0P_GPIO_BASE 0x40020C00u

/* The block pointers are bare addresses cast to a layout: nothing is allocated or initialised, and
   using one accesses the peripheral itself. */
#define M0P_UART0 ((M0P_UART_TypeDef*)HC32_ASSUMED_UART0_BASE)
#define M0P_UART1 ((M0P_UART_TypeDef*)HC32_ASSUMED_UART1_BASE)
#define M0P_SPI ((M0P_SPI_TypeDef*)M0P_SPI_BASE)
#define M0P_BT0 ((M0P_BT_TypeDef*)HC32_ASSUMED_TIM0_BASE)
#define M0P_BT1 ((M0P_BT_TypeDef*)HC32_ASSUMED_TIM1_BASE)
#define M0P_BT2 ((M0P_BT_TypeDef*)HC32_ASSUMED_TIM2_BASE)
#define M0P_CLOCK ((M0P_CLOCK_TypeDef*)M0P_CLOCK_BASE)
#define M0P_FLASH ((M0P_FLASH_TypeDef*)M0P_FLASH_BASE)
#define M0P_GPIO ((M0P_GPIO_TypeDef*)M0P_GPIO_BASE)

/* ------------------------------------------- memories and factory trims */

#define HC32_FLASH_BASE 0x00000000u
#define HC32_FLASH_SIZE 0x8000u
/* The flash holds 0x8000 / 512 = 64 sectors, so sector n starts at n * 512 and the last one at
   0x7E00. */
#define HC32_FLASH_SECTOR_SIZE 512u
#define HC32_RAM_BASE 0x20000000u
/* RAM ends just before 0x20001000, the sum of base and size. */
#define HC32_RAM_SIZE 0x1000u

/* 16-bit factory trim words; the low 11 bits (RCL: 10) are the trim value. */
#define HC32_INFO_WORD(addr) (*((const volatile uint16_t*)(addr)))
/* The RCH trims lie two bytes apart with the highest frequency first, the reverse of
   en_clk_freq_t. For a code from 2 to 6 the address is 0x00100C00 + (6 - code) * 2, so
   ClkFreq4Mhz, which is 2, leads to 0x00100C08. The 16-bit type matters, since a 32-bit read would
   take in two trims at once. */
#define RCH_CR_TRIM_24M_VAL HC32_INFO_WORD(0x00100C00u)
#define RCH_CR_TRIM_22_12M_VAL HC32_INFO_WORD(0x00100C02u)
#define RCH_CR_TRIM_16M_VAL HC32_INFO_WORD(0x00100C04u)
#define RCH_CR_TRIM_8M_VAL HC32_INFO_WORD(0x00100C06u)
#define RCH_CR_TRIM_4M_VAL HC32_INFO_WORD(0x00100C08u)
/* Only 10 bits count here, matching the TRIM field of RCL_CR. Assigning the word to that field
   drops the rest, which in a whole-word write would reach STARTUP and STABLE. */
#define RCL_CR_TRIM_38_4K_VAL HC32_INFO_WORD(HC32_ASSUMED_RCL_TRIM_38_4K_ADDR)
#define RCL_CR_TRIM_32768_VAL HC32_INFO_WORD(HC32_ASSUMED_RCL_TRIM_32768_ADDR)

#ifdef __cplusplus
}
#endif

#endif /* HC32L110_H */
