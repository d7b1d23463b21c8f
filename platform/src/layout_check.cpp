// Compile-time check of the device header's bit-field positions against the
// chip's facts (offsets are checked in the header itself), and of the core
// header's addresses, offsets and masks against the ARMv6-M system control
// space. Generates no code.
#include <bit>
#include <cstddef>

#include "hc32l110.h"

namespace {

// Word that a field view of type F holds after `set` changed it from zero.
template <typename F, typename Set>
constexpr uint32_t word_of(Set set) {
    // Value-initialising clears every named field first, so that after the one store only the bits
    // of the field under test can be set.
    F f{};
    set(f);
    // The cast compiles only if F is trivially copyable and exactly four bytes, so a view that
    // outgrows its register word fails here as well. It also shows how the compiler really placed
    // the field; bit-field placement is left to the implementation, so the header's declaration
    // alone does not prove it.
    return std::bit_cast<uint32_t>(f);
}

// Compares the whole word, so both position and width count. Give value as all ones of the field's
// width: were CLK_SW4_SEL only one bit wide, storing 3 would keep 1 and yield 0x10 instead of
// 0x30. The message reads as type.field, which names the culprit in the build log.
#define HC32_FIELD_IS(type, field, value, word) \
    static_assert(word_of<type>([](type& f) { f.field = value; }) == (word), #type "." #field)

// SPI
HC32_FIELD_IS(stc_spi_cr_field_t, SPR0, 1, 1u << 0);
HC32_FIELD_IS(stc_spi_cr_field_t, SPR1, 1, 1u << 1);
HC32_FIELD_IS(stc_spi_cr_field_t, CPHA, 1, 1u << 2);
HC32_FIELD_IS(stc_spi_cr_field_t, CPOL, 1, 1u << 3);
HC32_FIELD_IS(stc_spi_cr_field_t, MSTR, 1, 1u << 4);
// Bit 5 has no field, so the header needs a gap there. Without it SPEN would slide down and give
// 0x20 instead of 0x40.
HC32_FIELD_IS(stc_spi_cr_field_t, SPEN, 1, 1u << 6);
// The clock rate code is split: its top bit sits here, away from SPR1 and SPR0. Code 5, for
// example, is bits 7 and 0, or 0x81.
HC32_FIELD_IS(stc_spi_cr_field_t, SPR2, 1, 1u << 7);
HC32_FIELD_IS(stc_spi_ssn_field_t, SSN, 1, 1u << 0);
// The flags begin at bit 4, so the view needs four bits of padding below them.
HC32_FIELD_IS(stc_spi_stat_field_t, MDF, 1, 1u << 4);
HC32_FIELD_IS(stc_spi_stat_field_t, SSERR, 1, 1u << 5);
HC32_FIELD_IS(stc_spi_stat_field_t, WCOL, 1, 1u << 6);
HC32_FIELD_IS(stc_spi_stat_field_t, SPIF, 1, 1u << 7);
HC32_FIELD_IS(stc_spi_data_field_t, SPDAT, 0xFF, 0xFFu);

// GPIO
HC32_FIELD_IS(stc_gpio_sel_field_t, SEL, 7, 7u);
// A pin's number is its bit position, so P14 is bit 4 of port 1. One pin stands in for each port's
// view.
HC32_FIELD_IS(stc_gpio_port0_field_t, P01, 1, 1u << 1);
HC32_FIELD_IS(stc_gpio_port1_field_t, P14, 1, 1u << 4);
HC32_FIELD_IS(stc_gpio_port2_field_t, P23, 1, 1u << 3);
HC32_FIELD_IS(stc_gpio_port3_field_t, P36, 1, 1u << 6);
HC32_FIELD_IS(stc_gpio_ctrl1_field_t, HCLK_EN, 1, 1u << 13);

// Clock control
HC32_FIELD_IS(stc_clock_sysctrl0_field_t, RCH_EN, 1, 1u << 0);
HC32_FIELD_IS(stc_clock_sysctrl0_field_t, XTH_EN, 1, 1u << 1);
HC32_FIELD_IS(stc_clock_sysctrl0_field_t, RCL_EN, 1, 1u << 2);
HC32_FIELD_IS(stc_clock_sysctrl0_field_t, XTL_EN, 1, 1u << 3);
HC32_FIELD_IS(stc_clock_sysctrl0_field_t, CLK_SW4_SEL, 3, 3u << 4);
// Three bits from bit 6 make 0x1C0, and PCLK_PRS follows directly at bit 9. Changing the width of
// one prescaler field would move the next, which the following check catches.
HC32_FIELD_IS(stc_clock_sysctrl0_field_t, HCLK_PRS, 7, 7u << 6);
HC32_FIELD_IS(stc_clock_sysctrl0_field_t, PCLK_PRS, 3, 3u << 9);
HC32_FIELD_IS(stc_clock_sysctrl2_field_t, SYSCTRL2, 0xFFFF, 0xFFFFu);
HC32_FIELD_IS(stc_clock_rch_cr_field_t, TRIM, 0x7FF, 0x7FFu);
// STABLE sits right above the eleven TRIM bits, so a wrong TRIM width shows up here too.
HC32_FIELD_IS(stc_clock_rch_cr_field_t, STABLE, 1, 1u << 11);
// The expected position comes from a macro instead of a literal. Correcting an assumed position
// therefore means changing the macro and the bit-field together, or the build stops here.
HC32_FIELD_IS(stc_clock_xth_cr_field_t, STABLE, 1, 1u << HC32_ASSUMED_XTH_CR_STABLE_BIT);
HC32_FIELD_IS(stc_clock_rcl_cr_field_t, TRIM, 0x3FF, 0x3FFu);
// For a field of several bits the macro gives its lowest bit. With a value of 10, the two bits
// would make 3u << 10, or 0xC00.
HC32_FIELD_IS(stc_clock_rcl_cr_field_t, STARTUP, 3, 3u << HC32_ASSUMED_RCL_CR_STARTUP_LSB);
HC32_FIELD_IS(stc_clock_rcl_cr_field_t, STABLE, 1, 1u << HC32_ASSUMED_RCL_CR_STABLE_BIT);
HC32_FIELD_IS(stc_clock_xtl_cr_field_t, STABLE, 1, 1u << HC32_ASSUMED_XTL_CR_STABLE_BIT);
HC32_FIELD_IS(stc_clock_systick_cr_field_t, NOREF, 1, 1u << HC32_ASSUMED_SYSTICK_CR_NOREF_BIT);
HC32_FIELD_IS(stc_clock_systick_cr_field_t, CLK_SEL, 3, 3u << HC32_ASSUMED_SYSTICK_CR_CLK_SEL_LSB);
HC32_FIELD_IS(stc_clock_peri_clken_field_t, UART0, 1, 1u << HC32_ASSUMED_GATE_UART0);
HC32_FIELD_IS(stc_clock_peri_clken_field_t, UART1, 1, 1u << HC32_ASSUMED_GATE_UART1);
HC32_FIELD_IS(stc_clock_peri_clken_field_t, LPUART, 1, 1u << HC32_ASSUMED_GATE_LPUART);
HC32_FIELD_IS(stc_clock_peri_clken_field_t, I2C, 1, 1u << HC32_ASSUMED_GATE_I2C);
HC32_FIELD_IS(stc_clock_peri_clken_field_t, SPI, 1, 1u << HC32_ASSUMED_GATE_SPI);
HC32_FIELD_IS(stc_clock_peri_clken_field_t, BASETIM, 1, 1u << HC32_ASSUMED_GATE_BASETIM);
HC32_FIELD_IS(stc_clock_peri_clken_field_t, LPTIM, 1, 1u << HC32_ASSUMED_GATE_LPTIM);
HC32_FIELD_IS(stc_clock_peri_clken_field_t, ADVTIM, 1, 1u << HC32_ASSUMED_GATE_ADVTIM);
HC32_FIELD_IS(stc_clock_peri_clken_field_t, PCA, 1, 1u << HC32_ASSUMED_GATE_PCA);
HC32_FIELD_IS(stc_clock_peri_clken_field_t, WDT, 1, 1u << HC32_ASSUMED_GATE_WDT);
HC32_FIELD_IS(stc_clock_peri_clken_field_t, ADC, 1, 1u << HC32_ASSUMED_GATE_ADC);
HC32_FIELD_IS(stc_clock_peri_clken_field_t, RTC, 1, 1u << HC32_ASSUMED_GATE_RTC);
HC32_FIELD_IS(stc_clock_peri_clken_field_t, CLKTRIM, 1, 1u << HC32_ASSUMED_GATE_CLKTRIM);
HC32_FIELD_IS(stc_clock_peri_clken_field_t, TICK, 1, 1u << HC32_ASSUMED_GATE_TICK);
HC32_FIELD_IS(stc_clock_peri_clken_field_t, CRC, 1, 1u << HC32_ASSUMED_GATE_CRC);
HC32_FIELD_IS(stc_clock_peri_clken_field_t, GPIO, 1, 1u << HC32_ASSUMED_GATE_GPIO);
// The literals are unsigned so that a gate in the top bit works: a position of 31 gives 0x80000000
// and not a negative int.
HC32_FIELD_IS(stc_clock_peri_clken_field_t, FLASH, 1, 1u << HC32_ASSUMED_GATE_FLASH);

// Flash controller
HC32_FIELD_IS(stc_flash_TNVS_field_t, TNVS, 0x1FF, 0x1FFu);
// Each timing register has its own width, and the value is all ones of it: here 18 bits, so the
// longest count is 262143.
HC32_FIELD_IS(stc_flash_TSERASE_field_t, TSERASE, 0x3FFFF, 0x3FFFFu);
HC32_FIELD_IS(stc_flash_TMERASE_field_t, TMERASE, 0x1FFFFF, 0x1FFFFFu);
HC32_FIELD_IS(stc_flash_TMRCV_field_t, TMRCV, 0x1FFF, 0x1FFFu);
HC32_FIELD_IS(stc_flash_cr_field_t, OP, 3, 3u << 0);
HC32_FIELD_IS(stc_flash_cr_field_t, WAIT, 1, 1u << 2);
// Bit 3 between WAIT and BUSY is a gap the header must keep. If it were lost, a loop polling BUSY
// would look at the wrong bit.
HC32_FIELD_IS(stc_flash_cr_field_t, BUSY, 1, 1u << 4);
HC32_FIELD_IS(stc_flash_cr_field_t, IE, 3, 3u << 5);
HC32_FIELD_IS(stc_flash_ifr_field_t, IF0, 1, 1u << HC32_ASSUMED_FLASH_IF0_BIT);
HC32_FIELD_IS(stc_flash_ifr_field_t, IF1, 1, 1u << HC32_ASSUMED_FLASH_IF1_BIT);
HC32_FIELD_IS(stc_flash_BYSEQ_field_t, BYSEQ, 0xFFFF, 0xFFFFu);
HC32_FIELD_IS(stc_flash_SLOCK_field_t, SLOCK, 0xFFFF, 0xFFFFu);

// UART
HC32_FIELD_IS(stc_uart_scon_field_t, RIEN, 1, 1u << HC32_ASSUMED_UART_SCON_RIEN_BIT);
HC32_FIELD_IS(stc_uart_scon_field_t, TIEN, 1, 1u << HC32_ASSUMED_UART_SCON_TIEN_BIT);
HC32_FIELD_IS(stc_uart_scon_field_t, RB8, 1, 1u << HC32_ASSUMED_UART_SCON_RB8_BIT);
HC32_FIELD_IS(stc_uart_scon_field_t, TB8, 1, 1u << HC32_ASSUMED_UART_SCON_TB8_BIT);
HC32_FIELD_IS(stc_uart_scon_field_t, REN, 1, 1u << HC32_ASSUMED_UART_SCON_REN_BIT);
HC32_FIELD_IS(stc_uart_scon_field_t, SM2, 1, 1u << HC32_ASSUMED_UART_SCON_SM2_BIT);
// Uart_Init writes the run mode straight into this field, so it needs both bits: a one-bit field
// would turn mode 3 into mode 1.
HC32_FIELD_IS(stc_uart_scon_field_t, SM, 3, 3u << HC32_ASSUMED_UART_SCON_SM_LSB);
HC32_FIELD_IS(stc_uart_scon_field_t, DBAUD, 1, 1u << HC32_ASSUMED_UART_SCON_DBAUD_BIT);
HC32_FIELD_IS(stc_uart_isr_field_t, RI, 1, 1u << HC32_ASSUMED_UART_ISR_RI_BIT);
HC32_FIELD_IS(stc_uart_isr_field_t, TI, 1, 1u << HC32_ASSUMED_UART_ISR_TI_BIT);
HC32_FIELD_IS(stc_uart_isr_field_t, FE, 1, 1u << HC32_ASSUMED_UART_ISR_FE_BIT);
// The clear bits are checked against the ISR macros on purpose. Uart_ClrStatus builds its ICR mask
// from the same status number that Uart_GetStatus uses to shift ISR, so each flag and its clear
// bit must share a position.
HC32_FIELD_IS(stc_uart_icr_field_t, RICLR, 1, 1u << HC32_ASSUMED_UART_ISR_RI_BIT);
HC32_FIELD_IS(stc_uart_icr_field_t, TICLR, 1, 1u << HC32_ASSUMED_UART_ISR_TI_BIT);
HC32_FIELD_IS(stc_uart_icr_field_t, FECLR, 1, 1u << HC32_ASSUMED_UART_ISR_FE_BIT);

// Base timer
HC32_FIELD_IS(stc_bt_cr_field_t, TR, 1, 1u << HC32_ASSUMED_BT_CR_TR_BIT);
HC32_FIELD_IS(stc_bt_cr_field_t, MD, 1, 1u << HC32_ASSUMED_BT_CR_MD_BIT);
HC32_FIELD_IS(stc_bt_cr_field_t, CT, 1, 1u << HC32_ASSUMED_BT_CR_CT_BIT);
HC32_FIELD_IS(stc_bt_cr_field_t, TOG_EN, 1, 1u << HC32_ASSUMED_BT_CR_TOG_EN_BIT);
HC32_FIELD_IS(stc_bt_cr_field_t, PRS, 7, 7u << HC32_ASSUMED_BT_CR_PRS_LSB);
HC32_FIELD_IS(stc_bt_cr_field_t, GATE, 1, 1u << HC32_ASSUMED_BT_CR_GATE_BIT);
HC32_FIELD_IS(stc_bt_cr_field_t, GATE_P, 1, 1u << HC32_ASSUMED_BT_CR_GATE_P_BIT);
HC32_FIELD_IS(stc_bt_cr_field_t, IE, 1, 1u << HC32_ASSUMED_BT_CR_IE_BIT);
// Sixteen bits match the uint16_t reload value that Uart_SetBaudRate returns.
HC32_FIELD_IS(stc_bt_arr_field_t, ARR, 0xFFFF, 0xFFFFu);
HC32_FIELD_IS(stc_bt_cnt_field_t, CNT, 0xFFFF, 0xFFFFu);
HC32_FIELD_IS(stc_bt_ifr_field_t, UIF, 1, 1u << 0);

// Cortex-M0+ system control space
static_assert(SysTick_BASE == 0xE000E010u && NVIC_BASE == 0xE000E100u && SCB_BASE == 0xE000ED00u);
static_assert(offsetof(SysTick_Type, CTRL) == 0x0 && offsetof(SysTick_Type, LOAD) == 0x4 &&
              offsetof(SysTick_Type, VAL) == 0x8 && offsetof(SysTick_Type, CALIB) == 0xC);
// Each of the first four registers is one word followed by reserved space; from ISER to ICER that
// is 31 words. A wrong reserved length shifts everything after it. IP covers 32 interrupts at one
// byte each, 0x20 bytes, which ends the block at 0x320.
static_assert(offsetof(NVIC_Type, ISER) == 0x000 && offsetof(NVIC_Type, ICER) == 0x080 &&
              offsetof(NVIC_Type, ISPR) == 0x100 && offsetof(NVIC_Type, ICPR) == 0x180 &&
              offsetof(NVIC_Type, IP) == 0x300 && sizeof(NVIC_Type) == 0x320);
// SHP starts at 0x1C because ARMv6-M has no priority register at 0x18, so that word must stay
// reserved. SHP's two words then put SHCSR at 0x24.
static_assert(offsetof(SCB_Type, CPUID) == 0x00 && offsetof(SCB_Type, ICSR) == 0x04 &&
              offsetof(SCB_Type, VTOR) == 0x08 && offsetof(SCB_Type, AIRCR) == 0x0C &&
              offsetof(SCB_Type, SCR) == 0x10 && offsetof(SCB_Type, CCR) == 0x14 && offsetof(SCB_Type, SHP) == 0x1C &&
              offsetof(SCB_Type, SHCSR) == 0x24);

// Takes the name without its suffix and checks both the _Msk and _Pos macros. Width must be 1 to
// 32, since 0 would shift by 32, which is undefined. For VECTPENDING, width 9 shifts right by 23
// to 0x1FF, and lsb 12 moves that to 0x1FF000.
#define HC32_MASK_IS(name, lsb, width) \
    static_assert(name##_Msk == ((0xFFFFFFFFu >> (32 - (width))) << (lsb)) && name##_Pos == (lsb), #name)

HC32_MASK_IS(SysTick_CTRL_ENABLE, 0, 1);
HC32_MASK_IS(SysTick_CTRL_TICKINT, 1, 1);
HC32_MASK_IS(SysTick_CTRL_CLKSOURCE, 2, 1);
HC32_MASK_IS(SysTick_CTRL_COUNTFLAG, 16, 1);
// Both counters are 24 bits wide, so 0xFFFFFF, the reload SystemInit passes, is the largest that
// fits.
static_assert(SysTick_LOAD_RELOAD_Msk == 0x00FFFFFFu && SysTick_VAL_CURRENT_Msk == 0x00FFFFFFu);
HC32_MASK_IS(SCB_ICSR_VECTACTIVE, 0, 9);
HC32_MASK_IS(SCB_ICSR_VECTPENDING, 12, 9);
HC32_MASK_IS(SCB_ICSR_ISRPENDING, 22, 1);
HC32_MASK_IS(SCB_ICSR_PENDSTCLR, 25, 1);
HC32_MASK_IS(SCB_ICSR_PENDSTSET, 26, 1);
HC32_MASK_IS(SCB_ICSR_PENDSVCLR, 27, 1);
HC32_MASK_IS(SCB_ICSR_PENDSVSET, 28, 1);
HC32_MASK_IS(SCB_ICSR_NMIPENDSET, 31, 1);
// The mask is 0xFFFFFF80: the low seven address bits cannot be stored, so a vector table must
// start at least on a 128-byte boundary.
HC32_MASK_IS(SCB_VTOR_TBLOFF, 7, 25);
HC32_MASK_IS(SCB_AIRCR_VECTCLRACTIVE, 1, 1);
HC32_MASK_IS(SCB_AIRCR_SYSRESETREQ, 2, 1);
HC32_MASK_IS(SCB_AIRCR_ENDIANESS, 15, 1);
HC32_MASK_IS(SCB_AIRCR_VECTKEY, 16, 16);
// The key is already shifted into the top half, ready to be combined with a request bit: with
// SYSRESETREQ the word is 0x05FA0004. The core ignores AIRCR writes that lack the key.
static_assert(SCB_AIRCR_VECTKEY_WRITE == 0x05FA0000u);
HC32_MASK_IS(SCB_SCR_SLEEPONEXIT, 1, 1);
HC32_MASK_IS(SCB_SCR_SLEEPDEEP, 2, 1);
HC32_MASK_IS(SCB_SCR_SEVONPEND, 4, 1);
HC32_MASK_IS(SCB_CCR_UNALIGN_TRP, 3, 1);
HC32_MASK_IS(SCB_CCR_STKALIGN, 9, 1);
HC32_MASK_IS(CONTROL_nPRIV, 0, 1);
HC32_MASK_IS(CONTROL_SPSEL, 1, 1);

// System exceptions: number 16 + IRQn, as the vector table and ICSR.VECTACTIVE count them.
static_assert(16 + HardFault_IRQn == 3 && 16 + SVCall_IRQn == 11 && 16 + PendSV_IRQn == 14 && 16 + SysTick_IRQn == 15);

}  // namespace
