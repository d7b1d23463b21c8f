/*
 * Cortex-M0+ core peripherals of the HC32L110: SysTick, NVIC and SCB with
 * their fields, and the access helpers and intrinsics that interrupt-driven
 * firmware uses, under the names such firmware expects. Included by
 * hc32l110.h after it has declared IRQn_Type.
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

#define SysTick_CTRL_ENABLE_Pos 0u
#define SysTick_CTRL_ENABLE_Msk (1u << SysTick_CTRL_ENABLE_Pos)
#define SysTick_CTRL_TICKINT_Pos 1u
#define SysTick_CTRL_TICKINT_Msk (1u << SysTick_CTRL_TICKINT_Pos)
#define SysTick_CTRL_CLKSOURCE_Pos 2u /* 1: the core clock; 0: the reference from SYSTICK_CR */
#define SysTick_CTRL_CLKSOURCE_Msk (1u << SysTick_CTRL_CLKSOURCE_Pos)
#define SysTick_CTRL_COUNTFLAG_Pos 16u
#define SysTick_CTRL_COUNTFLAG_Msk (1u << SysTick_CTRL_COUNTFLAG_Pos)
#define SysTick_LOAD_RELOAD_Msk 0x00FFFFFFu
#define SysTick_VAL_CURRENT_Msk 0x00FFFFFFu

#define SCB_ICSR_VECTACTIVE_Pos 0u /* exception number of the running handler; 0 in thread mode */
#define SCB_ICSR_VECTACTIVE_Msk (0x1FFu << SCB_ICSR_VECTACTIVE_Pos)
#define SCB_ICSR_VECTPENDING_Pos 12u
#define SCB_ICSR_VECTPENDING_Msk (0x1FFu << SCB_ICSR_VECTPENDING_Pos)
#define SCB_ICSR_ISRPENDING_Pos 22u
#define SCB_ICSR_ISRPENDING_Msk (1u << SCB_ICSR_ISRPENDING_Pos)
#define SCB_ICSR_PENDSTCLR_Pos 25u
#define SCB_ICSR_PENDSTCLR_Msk (1u << SCB_ICSR_PENDSTCLR_Pos)
#define SCB_ICSR_PENDSTSET_Pos 26u
#define SCB_ICSR_PENDSTSET_Msk (1u << SCB_ICSR_PENDSTSET_Pos)
#define SCB_ICSR_PENDSVCLR_Pos 27u
#define SCB_ICSR_PENDSVCLR_Msk (1u << SCB_ICSR_PENDSVCLR_Pos)
#define SCB_ICSR_PENDSVSET_Pos 28u
#define SCB_ICSR_PENDSVSET_Msk (1u << SCB_ICSR_PENDSVSET_Pos)
#define SCB_ICSR_NMIPENDSET_Pos 31u
#define SCB_ICSR_NMIPENDSET_Msk (1u << SCB_ICSR_NMIPENDSET_Pos)

#define SCB_VTOR_TBLOFF_Pos 7u /* the table is aligned to 128 bytes at least */
#define SCB_VTOR_TBLOFF_Msk (0x1FFFFFFu << SCB_VTOR_TBLOFF_Pos)

#define SCB_AIRCR_VECTCLRACTIVE_Pos 1u
#define SCB_AIRCR_VECTCLRACTIVE_Msk (1u << SCB_AIRCR_VECTCLRACTIVE_Pos)
#define SCB_AIRCR_SYSRESETREQ_Pos 2u
#define SCB_AIRCR_SYSRESETREQ_Msk (1u << SCB_AIRCR_SYSRESETREQ_Pos)
#define SCB_AIRCR_ENDIANESS_Pos 15u
#define SCB_AIRCR_ENDIANESS_Msk (1u << SCB_AIRCR_ENDIANESS_Pos)
#define SCB_AIRCR_VECTKEY_Pos 16u
#define SCB_AIRCR_VECTKEY_Msk (0xFFFFu << SCB_AIRCR_VECTKEY_Pos)
/* A write to AIRCR without this key in VECTKEY is ignored. */
#define SCB_AIRCR_VECTKEY_WRITE (0x05FAu << SCB_AIRCR_VECTKEY_Pos)

#define SCB_SCR_SLEEPONEXIT_Pos 1u /* sleep again on the return to thread mode */
#define SCB_SCR_SLEEPONEXIT_Msk (1u << SCB_SCR_SLEEPONEXIT_Pos)
#define SCB_SCR_SLEEPDEEP_Pos 2u
#define SCB_SCR_SLEEPDEEP_Msk (1u << SCB_SCR_SLEEPDEEP_Pos)
#define SCB_SCR_SEVONPEND_Pos 4u /* a newly pending interrupt wakes WFE, even a disabled one */
#define SCB_SCR_SEVONPEND_Msk (1u << SCB_SCR_SEVONPEND_Pos)

/* Both read as one on the M0+: stack frames are 8-byte aligned, unaligned accesses fault. */
#define SCB_CCR_UNALIGN_TRP_Pos 3u
#define SCB_CCR_UNALIGN_TRP_Msk (1u << SCB_CCR_UNALIGN_TRP_Pos)
#define SCB_CCR_STKALIGN_Pos 9u
#define SCB_CCR_STKALIGN_Msk (1u << SCB_CCR_STKALIGN_Pos)

#define CONTROL_nPRIV_Pos 0u /* reads as zero on the HC32L110: thread mode is always privileged */
#define CONTROL_nPRIV_Msk (1u << CONTROL_nPRIV_Pos)
#define CONTROL_SPSEL_Pos 1u /* thread mode runs on PSP */
#define CONTROL_SPSEL_Msk (1u << CONTROL_SPSEL_Pos)

static inline uint32_t hc32_irq_bit(IRQn_Type irq) { return 1u << ((uint32_t)irq & 0x1Fu); }

static inline void NVIC_EnableIRQ(IRQn_Type irq) { NVIC->ISER[0] = hc32_irq_bit(irq); }

static inline void NVIC_DisableIRQ(IRQn_Type irq) { NVIC->ICER[0] = hc32_irq_bit(irq); }

/* 1 while the interrupt is enabled. */
static inline uint32_t NVIC_GetEnableIRQ(IRQn_Type irq) { return (NVIC->ISER[0] & hc32_irq_bit(irq)) ? 1u : 0u; }

static inline void NVIC_SetPendingIRQ(IRQn_Type irq) { NVIC->ISPR[0] = hc32_irq_bit(irq); }

/* 1 while the interrupt is pending (set by its source or by NVIC_SetPendingIRQ). */
static inline uint32_t NVIC_GetPendingIRQ(IRQn_Type irq) { return (NVIC->ISPR[0] & hc32_irq_bit(irq)) ? 1u : 0u; }

static inline void NVIC_ClearPendingIRQ(IRQn_Type irq) { NVIC->ICPR[0] = hc32_irq_bit(irq); }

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
/* Sleeps until an event: SEV, an exception taken, or with SEVONPEND a new pending interrupt.
 * A set event register is consumed instead, without sleeping. */
static inline void __WFE(void) { __asm volatile("wfe" ::: "memory"); }
static inline void __SEV(void) { __asm volatile("sev" ::: "memory"); }
/* After a write that changes what the next instructions see (a pended PendSV, CONTROL). */
static inline void __ISB(void) { __asm volatile("isb" ::: "memory"); }
static inline void __DSB(void) { __asm volatile("dsb" ::: "memory"); }
static inline void __DMB(void) { __asm volatile("dmb" ::: "memory"); }

static inline uint32_t __get_PRIMASK(void) {
    uint32_t v;
    __asm volatile("mrs %0, primask" : "=r"(v));
    return v;
}
static inline void __set_PRIMASK(uint32_t v) { __asm volatile("msr primask, %0" ::"r"(v) : "memory"); }

static inline uint32_t __get_CONTROL(void) {
    uint32_t v;
    __asm volatile("mrs %0, control" : "=r"(v));
    return v;
}
/* Follow with __ISB so that the next instructions run with the new stack pointer. */
static inline void __set_CONTROL(uint32_t v) { __asm volatile("msr control, %0" ::"r"(v) : "memory"); }

static inline uint32_t __get_MSP(void) {
    uint32_t v;
    __asm volatile("mrs %0, msp" : "=r"(v));
    return v;
}
static inline void __set_MSP(uint32_t v) { __asm volatile("msr msp, %0" ::"r"(v) : "memory"); }

static inline uint32_t __get_PSP(void) {
    uint32_t v;
    __asm volatile("mrs %0, psp" : "=r"(v));
    return v;
}
static inline void __set_PSP(uint32_t v) { __asm volatile("msr psp, %0" ::"r"(v) : "memory"); }

/* Resets the core and the peripherals, as the reset pin does; RAM keeps its contents. */
__attribute__((noreturn)) static inline void NVIC_SystemReset(void) {
    __DSB(); /* writes still under way complete first */
    SCB->AIRCR = SCB_AIRCR_VECTKEY_WRITE | SCB_AIRCR_SYSRESETREQ_Msk;
    __DSB();
    for (;;) {
        __NOP();
    }
}

/* SysTick interrupt every `ticks` core clocks, at the lowest priority, counting from now.
 * Returns 1 (and changes nothing) when `ticks` does not fit the 24-bit reload, else 0. */
static inline uint32_t SysTick_Config(uint32_t ticks) {
    if (ticks - 1u > SysTick_LOAD_RELOAD_Msk) { /* 0 wraps to above it */
        return 1u;
    }
    SysTick->LOAD = ticks - 1u;
    NVIC_SetPriority(SysTick_IRQn, (1u << __NVIC_PRIO_BITS) - 1u);
    SysTick->VAL = 0u;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
    return 0u;
}

#ifdef __cplusplus
}
#endif

#endif /* HC32L110_CORE_H */
