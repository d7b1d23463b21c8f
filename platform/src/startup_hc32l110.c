/*
 * Device start-up: vector table, reset handler and the default handlers.
 * Every handler not defined elsewhere is a weak alias of one that loops for
 * ever, so an unexpected exception halts where a debugger can see it.
 */
#include <stdint.h>

#include "hc32l110.h"
#include "system_hc32l110.h"

/* Handlers can be plain C functions because the core itself stacks the caller-saved registers on
   exception entry. */
typedef void (*vector_t)(void);

/* Only the address of this symbol has meaning; there is no variable behind it to read. */
extern uint32_t __StackTop; /* from the linker script */
void _start(void);          /* run-time start-up */

void Reset_Handler(void);
void Default_Handler(void);

/* A strong definition of the same name elsewhere replaces the alias at link time, with no change
   to the table. The name must match exactly and have C linkage: a C++ handler without extern "C"
   is mangled, and the default stays in place. */
#define HC32_WEAK_HANDLER(name) void name(void) __attribute__((weak, alias("Default_Handler")))

HC32_WEAK_HANDLER(NMI_Handler);
HC32_WEAK_HANDLER(HardFault_Handler);
HC32_WEAK_HANDLER(SVC_Handler);
HC32_WEAK_HANDLER(PendSV_Handler);
HC32_WEAK_HANDLER(SysTick_Handler);
/* The number is the device interrupt number n, and its table index is 16 + n. IRQ007 is entry 23,
   at byte offset 0x5C. */
HC32_WEAK_HANDLER(IRQ000_Handler);
HC32_WEAK_HANDLER(IRQ001_Handler);
HC32_WEAK_HANDLER(IRQ002_Handler);
HC32_WEAK_HANDLER(IRQ003_Handler);
HC32_WEAK_HANDLER(IRQ004_Handler);
HC32_WEAK_HANDLER(IRQ005_Handler);
HC32_WEAK_HANDLER(IRQ006_Handler);
HC32_WEAK_HANDLER(IRQ007_Handler);
HC32_WEAK_HANDLER(IRQ008_Handler);
HC32_WEAK_HANDLER(IRQ009_Handler);
HC32_WEAK_HANDLER(IRQ010_Handler);
HC32_WEAK_HANDLER(IRQ011_Handler);
HC32_WEAK_HANDLER(IRQ012_Handler);
HC32_WEAK_HANDLER(IRQ013_Handler);
HC32_WEAK_HANDLER(IRQ014_Handler);
HC32_WEAK_HANDLER(IRQ015_Handler);
HC32_WEAK_HANDLER(IRQ016_Handler);
HC32_WEAK_HANDLER(IRQ017_Handler);
HC32_WEAK_HANDLER(IRQ018_Handler);
HC32_WEAK_HANDLER(IRQ019_Handler);
HC32_WEAK_HANDLER(IRQ020_Handler);
HC32_WEAK_HANDLER(IRQ021_Handler);
HC32_WEAK_HANDLER(IRQ022_Handler);
HC32_WEAK_HANDLER(IRQ023_Handler);
HC32_WEAK_HANDLER(IRQ024_Handler);
HC32_WEAK_HANDLER(IRQ025_Handler);
HC32_WEAK_HANDLER(IRQ026_Handler);
HC32_WEAK_HANDLER(IRQ027_Handler);
HC32_WEAK_HANDLER(IRQ028_Handler);
HC32_WEAK_HANDLER(IRQ029_Handler);
HC32_WEAK_HANDLER(IRQ030_Handler);
HC32_WEAK_HANDLER(IRQ031_Handler);

#define HC32_SYSTEM_VECTORS 16
#define HC32_DEVICE_VECTORS 32

/* The word at 0 is the initial stack pointer, not a handler. */
__attribute__((section(".isr_vector"), used)) const vector_t __isr_vector[HC32_SYSTEM_VECTORS + HC32_DEVICE_VECTORS] = {
    (vector_t)&__StackTop,
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    0,
    0,
    0,
    0,
    0,
    0,
    0, /* reserved */
    SVC_Handler,
    0,
    0, /* reserved */
    PendSV_Handler,
    SysTick_Handler,
    IRQ000_Handler,
    IRQ001_Handler,
    IRQ002_Handler,
    IRQ003_Handler,
    IRQ004_Handler,
    IRQ005_Handler,
    IRQ006_Handler,
    IRQ007_Handler,
    IRQ008_Handler,
    IRQ009_Handler,
    IRQ010_Handler,
    IRQ011_Handler,
    IRQ012_Handler,
    IRQ013_Handler,
    IRQ014_Handler,
    IRQ015_Handler,
    IRQ016_Handler,
    IRQ017_Handler,
    IRQ018_Handler,
    IRQ019_Handler,
    IRQ020_Handler,
    IRQ021_Handler,
    IRQ022_Handler,
    IRQ023_Handler,
    IRQ024_Handler,
    IRQ025_Handler,
    IRQ026_Handler,
    IRQ027_Handler,
    IRQ028_Handler,
    IRQ029_Handler,
    IRQ030_Handler,
    IRQ031_Handler,
};

void Reset_Handler(void) {
    /* Set before any other call, so that an exception during start-up already finds this table. */
    SCB->VTOR = (uint32_t)__isr_vector;
    /* Runs before RAM is initialised, so whatever it stores in .data or .bss is overwritten by
       _start. */
    SystemInit();
    _start();
}

/* Never returning keeps the exception active and its stacked frame intact, so the interrupted
   address can still be read. */
void Default_Handler(void) {
    for (;;) {
    }
}
