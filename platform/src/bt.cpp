// Base timers TIM0..TIM2.
#include "bt.h"

namespace {

// Inlined in every call, as it was with fewer callers: a shared out-of-line copy
// would move the code of images that only use the set-up calls.
__attribute__((always_inline)) inline M0P_BT_TypeDef* bt_block(en_bt_unit_t enUnit) {
    switch (enUnit) {
        case TIM0:
            return M0P_BT0;
        case TIM1:
            return M0P_BT1;
        case TIM2:
            return M0P_BT2;
    }
    // A value outside the three units, for instance one cast from an integer, falls through to
    // here; the callers below turn this null into ErrorInvalidParameter, or FALSE in
    // Bt_GetIntFlag.
    return nullptr;
}

}  // namespace

extern "C" en_result_t Bt_Init(en_bt_unit_t enUnit, const stc_bt_config_t* pstcConfig) {
    M0P_BT_TypeDef* bt = bt_block(enUnit);
    if (bt == nullptr || pstcConfig == nullptr) {
        return ErrorInvalidParameter;
    }
    // The timer stops before its mode changes and stays stopped on return, so the caller can load
    // ARR and CNT and then call Bt_Run. The interrupt enable bit keeps its earlier state.
    bt->CR_f.TR = 0u;
    bt->CR_f.GATE_P = pstcConfig->enGateP & 1u;
    bt->CR_f.GATE = pstcConfig->enGate & 1u;
    // The masks cut each setting to its field without reporting an error: a prescaler value of 9
    // would be stored as 1.
    bt->CR_f.PRS = pstcConfig->enPRS & 7u;
    bt->CR_f.TOG_EN = pstcConfig->enTog & 1u;
    bt->CR_f.CT = pstcConfig->enCT & 1u;
    bt->CR_f.MD = pstcConfig->enMD & 1u;
    return Ok;
}

extern "C" en_result_t Bt_ARRSet(en_bt_unit_t enUnit, uint16_t u16Data) {
    M0P_BT_TypeDef* bt = bt_block(enUnit);
    if (bt == nullptr) {
        return ErrorInvalidParameter;
    }
    bt->ARR = u16Data;
    return Ok;
}

extern "C" en_result_t Bt_Cnt16Set(en_bt_unit_t enUnit, uint16_t u16Data) {
    M0P_BT_TypeDef* bt = bt_block(enUnit);
    if (bt == nullptr) {
        return ErrorInvalidParameter;
    }
    bt->CNT = u16Data;
    return Ok;
}

extern "C" en_result_t Bt_Run(en_bt_unit_t enUnit) {
    M0P_BT_TypeDef* bt = bt_block(enUnit);
    if (bt == nullptr) {
        return ErrorInvalidParameter;
    }
    bt->CR_f.TR = 1u;
    return Ok;
}

extern "C" en_result_t Bt_EnableIrq(en_bt_unit_t enUnit) {
    M0P_BT_TypeDef* bt = bt_block(enUnit);
    if (bt == nullptr) {
        return ErrorInvalidParameter;
    }
    // This opens the interrupt in the timer only; the NVIC line is enabled separately, for example
    // with EnableNvic.
    bt->CR_f.IE = 1u;
    return Ok;
}

extern "C" en_result_t Bt_DisableIrq(en_bt_unit_t enUnit) {
    M0P_BT_TypeDef* bt = bt_block(enUnit);
    if (bt == nullptr) {
        return ErrorInvalidParameter;
    }
    bt->CR_f.IE = 0u;
    return Ok;
}

extern "C" boolean_t Bt_GetIntFlag(en_bt_unit_t enUnit) {
    M0P_BT_TypeDef* bt = bt_block(enUnit);
    if (bt == nullptr) {
        // An invalid unit gives the same answer as a flag that is not set, so a loop waiting for
        // TRUE would never end on one.
        return FALSE;
    }
    return bt->IFR_f.UIF ? TRUE : FALSE;
}

// UIF is the only flag: a 0 in its bit clears it.
extern "C" en_result_t Bt_ClearIntFlag(en_bt_unit_t enUnit) {
    M0P_BT_TypeDef* bt = bt_block(enUnit);
    if (bt == nullptr) {
        return ErrorInvalidParameter;
    }
    bt->ICLR = 0u;
    return Ok;
}
