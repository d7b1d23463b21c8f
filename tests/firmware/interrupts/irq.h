/*
 * What the interrupt cases share: the Cortex-M0+ system registers (NVIC,
 * SCB, SysTick), a vector table filled by each case, a few intrinsics and
 * the LED. Globals are zero-initialised only: the module clears RAM at
 * power-on and nothing here copies .data. A system reset keeps RAM.
 */
#ifndef IRQ_CASES_H
#define IRQ_CASES_H

#include <stdint.h>

#define REG(addr) (*(volatile uint32_t*)(addr))

#define NVIC_ISER REG(0xE000E100u)
#define NVIC_ICER REG(0xE000E180u)
#define NVIC_ISPR REG(0xE000E200u)
#define NVIC_ICPR REG(0xE000E280u)
#define NVIC_IPR(n) REG(0xE000E400u + 4u * ((n) / 4u))
#define SCB_ICSR REG(0xE000ED04u)
#define SCB_VTOR REG(0xE000ED08u)
#define SCB_AIRCR REG(0xE000ED0Cu)
#define SCB_SCR REG(0xE000ED10u)
#define SCB_SHPR2 REG(0xE000ED1Cu)
#define SCB_SHPR3 REG(0xE000ED20u)
#define SYST_CSR REG(0xE000E010u)
#define SYST_RVR REG(0xE000E014u)
#define SYST_CVR REG(0xE000E018u)

#define ICSR_PENDSVSET (1u << 28)
#define AIRCR_SYSRESETREQ ((0x05FAu << 16) | (1u << 2))
#define SCR_SLEEPONEXIT (1u << 1)
#define SCR_SEVONPEND (1u << 4)
/* ENABLE, TICKINT, CLKSOURCE = the core clock. */
#define SYST_CSR_TICK_CORE 0x7u

/* Exception numbers and vector slots. */
#define EXC_HARDFAULT 3
#define EXC_SVC 11
#define EXC_PENDSV 14
#define EXC_SYSTICK 15
#define EXC_IRQ(n) (16 + (n))
#define VECTORS 48

/* Priority level 0..3 into the two implemented bits of an 8-bit field. */
#define PRIORITY(level) ((uint32_t)(level) << 6)

static inline void irq_priority(uint32_t irq, uint32_t level) {
    const uint32_t shift = 8u * (irq % 4u);
    NVIC_IPR(irq) = (NVIC_IPR(irq) & ~(0xFFu << shift)) | (PRIORITY(level) << shift);
}

static inline void wfi(void) { __asm volatile("wfi" ::: "memory"); }
static inline void wfe(void) { __asm volatile("wfe" ::: "memory"); }
static inline void sev(void) { __asm volatile("sev" ::: "memory"); }
static inline void isb(void) { __asm volatile("isb" ::: "memory"); }
static inline void irq_enable(void) { __asm volatile("cpsie i" ::: "memory"); }
static inline void irq_disable(void) { __asm volatile("cpsid i" ::: "memory"); }

/* LED1 on P35 (lit high): GPIO function select, then port 3's OUT and DIR. */
#define GPIO_SEL_P35 REG(0x40020C00u + 4u * (16u * 3u + 5u))
#define GPIO_P3_DIR REG(0x40020D00u + 0x40u * 3u + 0x00u)
#define GPIO_P3_OUT REG(0x40020D00u + 0x40u * 3u + 0x08u)
#define LED1 (1u << 5)

static inline void led_start(void) {
    GPIO_SEL_P35 = 0u;
    GPIO_P3_DIR &= ~LED1;
}
static inline void led_toggle(void) { GPIO_P3_OUT ^= LED1; }

typedef void (*vector_t)(void);
extern uint32_t _estack;
void case_reset(void);

/* The vector table: word 0 the initial SP, word 1 the reset handler, the
 * rest as the case names them (an empty slot has the Thumb bit clear). */
#define VECTOR_TABLE(...)                                                   \
    __attribute__((section(".vectors"), used)) static const vector_t vectors[VECTORS] = { \
        [0] = (vector_t)&_estack, [1] = case_reset, __VA_ARGS__}

#endif
