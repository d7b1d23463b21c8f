/*
 * Base timers TIM0..TIM2: set-up, reload and count, run and stop.
 */
#ifndef BT_H
#define BT_H

#include "ddl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum en_bt_unit {
    TIM0 = 0u,
    TIM1 = 1u, /* clocks UART1 */
    TIM2 = 2u,
} en_bt_unit_t;

typedef enum en_bt_gatepolar {
    BtPositive = 0u,
    BtOpposite = 1u,
} en_bt_gatepolar_t;

typedef enum en_bt_gate {
    BtGateDisable = 0u,
    BtGateEnable = 1u,
} en_bt_gate_t;

typedef enum en_bt_timclkdiv {
    BtPCLKDiv1 = 0u,
    BtPCLKDiv2 = 1u,
    BtPCLKDiv4 = 2u,
    BtPCLKDiv8 = 3u,
    BtPCLKDiv16 = 4u,
    BtPCLKDiv32 = 5u,
    BtPCLKDiv64 = 6u,
    BtPCLKDiv256 = 7u,
} en_bt_timclkdiv_t;

typedef enum en_bt_toggle {
    BtTogDisable = 0u,
    BtTogEnable = 1u,
} en_bt_toggle_t;

typedef enum en_bt_function {
    BtTimer = 0u,
    BtCounter = 1u,
} en_bt_function_t;

typedef enum en_bt_mode {
    BtMode1 = 0u, /* 32-bit free-running */
    BtMode2 = 1u, /* 16-bit auto-reload */
} en_bt_mode_t;

typedef struct stc_bt_config {
    uint8_t enGateP; /* en_bt_gatepolar_t */
    uint8_t enGate;  /* en_bt_gate_t */
    uint8_t enPRS;   /* en_bt_timclkdiv_t */
    uint8_t enTog;   /* en_bt_toggle_t */
    uint8_t enCT;    /* en_bt_function_t */
    uint8_t enMD;    /* en_bt_mode_t */
    func_ptr_t pfnTim0Cb;
    func_ptr_t pfnTim1Cb;
    func_ptr_t pfnTim2Cb;
} stc_bt_config_t;

HC32_STATIC_ASSERT(sizeof(stc_bt_config_t) == 20);

/* Configures the timer (stopped) from the record. The callbacks are not used:
 * the overflow interrupt goes to the firmware's own IRQ handler. */
en_result_t Bt_Init(en_bt_unit_t enUnit, const stc_bt_config_t* pstcConfig);
en_result_t Bt_ARRSet(en_bt_unit_t enUnit, uint16_t u16Data);
en_result_t Bt_Cnt16Set(en_bt_unit_t enUnit, uint16_t u16Data);
en_result_t Bt_Run(en_bt_unit_t enUnit);

/* The overflow interrupt (CR.IE); the NVIC is not touched. Its line is a level,
 * high while UIF is set: a handler that returns without clearing the flag is
 * entered again at once. */
en_result_t Bt_EnableIrq(en_bt_unit_t enUnit);
en_result_t Bt_DisableIrq(en_bt_unit_t enUnit);
/* TRUE once the count has overflowed since the flag was last cleared (UIF). */
boolean_t Bt_GetIntFlag(en_bt_unit_t enUnit);
en_result_t Bt_ClearIntFlag(en_bt_unit_t enUnit);

#ifdef __cplusplus
}
#endif

#endif /* BT_H */
