/*
 * Cortex-M0+ core peripherals of the HC32L110: SysTick, NVIC and SCB, with
 * the few access helpers the driver library needs. Included by hc32l110.h
 * after it has declared IRQn_Type.
 */
#ifndef HC32L110_CORE_H
#define HC32L110_CORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The HC32L110 implements two priority bits, held in the top of each byte. */
#define __NVIC_PRIO_BITS 2u

typedef struct {
    volatile uint32_t CTRL;        /* 0x00 ENABLE 0, TICKINT 1, CLKSOURCE 2, COUNTFLAG 16 */
    volatile uint32_t LOAD;        /* 0x04 reload value, 24 bits */
    volatile uint32_t VAL;         /* 0x08 current value; any write clears it */
    const volatile uint32_t CALIB; /* 0x0C */
} SysTick_Type;

typedef struct {
    volatile uint32_t ISER[1]; /* 0x000 */
    uint32_t RESERVED0[31];
    volatile uint32_t ICER[1]; /* 0x080 */
    uint32_t RESERVED1[31];
    volatile uint32_t ISPR[1]; /* 0x100 */
    uint32_t RESERVED2[31];
    volatile uint32_t ICPR[1]; /* 0x180 */
    uint32_t RESERVED3[31];
    uint32_t RESERVED4[64];
    volatile uint32_t IP[8]; /* 0x300: four 8-bit priorities per word */
} NVIC_Type;

typedef struct {
    const volatile uint32_t CPUID; /* 0x00 */
    volatile uint32_t ICSR;        /* 0x04 */
    volatile uint32_t VTOR;        /* 0x08 */
    volatile uint32_t AIRCR;       /* 0x0C */
    volatile uint32_t SCR;         /* 0x10 */
    volatile uint32_t CCR;         /* 0x14 */
    uint32_t RESERVED0;
    volatile uint32_t SHP[2]; /* 0x1C SHPR2 (SVCall), 0x20 SHPR3 (PendSV, SysTick) */
    volatile uint32_t SHCSR;  /* 0x24 */
} SCB_Type;

#define SysTick_BASE 0xE000E010u
#define NVIC_BASE 0xE000E100u
#define SCB_BASE 0xE000ED00u

#define SysTick ((SysTick_Type*)SysTick_BASE)
#define NVIC ((NVIC_Type*)NVIC_BASE)
#define SCB ((SCB_Type*)SCB_BASE)

#define SysTick_CTRL_ENABLE_Msk (1u << 0)
#define SysTick_CTRL_TICKINT_Msk (1u << 1)
#define SysTick_CTRL_CLKSOURCE_Msk (1u << 2)
#define SysTick_LOAD_RELOAD_Msk 0x00FFFFFFu

static inline void NVIC_EnableIRQ(IRQn_Type irq) { NVIC->ISER[0] = 1u << ((uint32_t)irq & 0x1Fu); }

static inline void NVIC_DisableIRQ(IRQn_Type irq) { NVIC->ICER[0] = 1u << ((uint32_t)irq & 0x1Fu); }

static inline void NVIC_ClearPendingIRQ(IRQn_Type irq) { NVIC->ICPR[0] = 1u << ((uint32_t)irq & 0x1Fu); }

/* Device interrupts (irq >= 0) go to NVIC->IP, system exceptions to SCB->SHP. */
static inline void NVIC_SetPriority(IRQn_Type irq, uint32_t priority) {
    const uint32_t shift = 8u * ((uint32_t)irq & 3u);
    const uint32_t value = ((priority << (8u - __NVIC_PRIO_BITS)) & 0xFFu) << shift;
    const uint32_t mask = 0xFFu << shift;
    if ((int32_t)irq >= 0) {
        volatile uint32_t* reg = &NVIC->IP[(uint32_t)irq >> 2];
        *reg = (*reg & ~mask) | value;
    } else {
        volatile uint32_t* reg = &SCB->SHP[((((uint32_t)irq) & 0xFu) - 8u) >> 2];
        *reg = (*reg & ~mask) | value;
    }
}

static inline void __enable_irq(void) { __asm volatile("cpsie i" ::: "memory"); }
static inline void __disable_irq(void) { __asm volatile("cpsid i" ::: "memory"); }
static inline void __NOP(void) { __asm volatile("nop"); }
/* Sleeps until an interrupt is pending (taken or not, as PRIMASK says). */
static inline void __WFI(void) { __asm volatile("wfi" ::: "memory"); }

#ifdef __cplusplus
}
#endif

#endif /* HC32L110_CORE_H */
