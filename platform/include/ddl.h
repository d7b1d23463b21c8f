/*
 * Base of the HC32L110 driver library: common types, results, and the few
 * helpers that belong to no peripheral (delay, memory clear, NVIC set-up).
 */
#ifndef DDL_H
#define DDL_H

#include <stdint.h>

#include "hc32l110.h"
#include "system_hc32l110.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t boolean_t;
#define TRUE ((boolean_t)1u)
#define FALSE ((boolean_t)0u)

typedef void (*func_ptr_t)(void);

typedef enum en_result {
    Ok = 0,
    Error = 1,
    ErrorAddressAlignment = 2,
    ErrorAccessRights = 3,
    ErrorInvalidParameter = 4,
    ErrorOperationInProgress = 5,
    ErrorInvalidMode = 6,
    ErrorUninitialized = 7,
    ErrorBufferFull = 8,
    ErrorTimeout = 9,
    ErrorNotReady = 10,
    OperationInProgress = 11,
} en_result_t;

/* Priority the library gives an interrupt when the caller names none. */
#define DDL_IRQ_LEVEL_DEFAULT 3u

/* Clears u32Count bytes from pu8Address. */
void ddl_memclr(void* pu8Address, uint32_t u32Count);

/* Busy-waits u32Cnt milliseconds on SysTick at SystemCoreClock. */
void delay1ms(uint32_t u32Cnt);

/* Clears the interrupt's pending flag, sets its priority and enables or
 * disables it in the NVIC. */
void EnableNvic(uint32_t u32Irq, uint8_t u8Level, boolean_t bEn);

#ifdef __cplusplus
}
#endif

#endif /* DDL_H */
