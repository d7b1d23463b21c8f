/*
 * What the interrupt cases share beyond the platform's device header: a
 * vector table filled by each case and LED 1 at the register level (its pin
 * as the board support defines it), so that a handler's few cycles stay
 * few. Globals are zero-initialised only: the module clears RAM at power-on
 * and nothing here copies .data. A system reset keeps RAM.
 */
#ifndef IRQ_CASES_H
#define IRQ_CASES_H

#include <stdint.h>

#include "drv_led.h"
#include "hc32l110.h"

/* Vector slots: exception number = IRQn + 16; 32 device interrupts. */
#define EXC_OF(irqn) (16 + (irqn))
#define EXC_HARDFAULT EXC_OF(HardFault_IRQn)
#define EXC_SVC EXC_OF(SVCall_IRQn)
#define EXC_PENDSV EXC_OF(PendSV_IRQn)
#define EXC_SYSTICK EXC_OF(SysTick_IRQn)
#define VECTORS EXC_OF(32)

/* SysTick->VAL for handlers in assembly, which read it as their first act. */
#define SYSTICK_VAL_ASM "0xE000E018"
HC32_STATIC_ASSERT(0xE000E018u == SysTick_BASE + offsetof(SysTick_Type, VAL));

#define LED1_BIT (1u << LED1_PIN)

static inline void led_start(void) {
    HC32_GPIO_SEL_REG(LED1_PORT, LED1_PIN) = 0u; /* function 0: GPIO */
    HC32_GPIO_PORT_REG(LED1_PORT, offsetof(M0P_GPIO_TypeDef, P0DIR)) &= ~LED1_BIT;
}
static inline void led_on(void) { HC32_GPIO_PORT_REG(LED1_PORT, offsetof(M0P_GPIO_TypeDef, P0OUT)) |= LED1_BIT; }
static inline void led_toggle(void) { HC32_GPIO_PORT_REG(LED1_PORT, offsetof(M0P_GPIO_TypeDef, P0OUT)) ^= LED1_BIT; }

typedef void (*vector_t)(void);
extern uint32_t _estack;
void case_reset(void);

/* The vector table: word 0 the initial SP, word 1 the reset handler, the
 * rest as the case names them (an empty slot has the Thumb bit clear). */
#define VECTOR_TABLE(...)                                                                 \
    __attribute__((section(".vectors"), used)) static const vector_t vectors[VECTORS] = { \
        [0] = (vector_t)&_estack, [1] = case_reset, __VA_ARGS__}

#endif
