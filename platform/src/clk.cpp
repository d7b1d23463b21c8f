// Clock control: oscillators, the system-clock switch, trims, gates, SysTick.
#include "clk.h"

namespace {

// RCH has an 11-bit trim and RCL a 10-bit one. The masks cut the calibration values to that width
// both when they are written and when they are compared with the register.
constexpr uint32_t kRchTrimMask = 0x7FFu;
constexpr uint32_t kRclTrimMask = 0x3FFu;
// The top two bits of the RCH trim, 10 and 9, select the frequency band and index kRchBandHz: a
// trim of 0x400 gives 0x400 >> 9 = 2, so 16 MHz.
constexpr uint32_t kRchBandShift = 9u;
constexpr uint32_t kRchBandTop = 3u;
constexpr uint32_t kRchBandHz[4] = {4000000u, 8000000u, 16000000u, 24000000u};
constexpr uint32_t kRch22_12MHz = 22120000u;
constexpr uint32_t kRcl38_4kHz = 38400u;
constexpr uint32_t kRcl32_768kHz = 32768u;

// SYSTICK_CR.CLK_SEL values.
constexpr uint32_t kSysTickRefRcl = 0u;
constexpr uint32_t kSysTickRefXtl = 1u;
constexpr uint32_t kSysTickRefHclk = 2u;
constexpr uint32_t kSysTickRefRch = 3u;
// LOAD holds the period minus one in 24 bits, so the longest period is 0x1000000 counts, stored as
// 0xFFFFFF.
constexpr uint32_t kSysTickMaxLoad = 0x1000000u;
// With two priority bits, 3 is the lowest urgency.
constexpr uint32_t kSysTickPriority = 3u;
constexpr uint32_t kGateCount = 32u;

// Opens SYSCTRL0, SYSCTRL1 or RCH_CR for exactly one write.
void clock_unlock() {
    M0P_CLOCK->SYSCTRL2 = HC32_CLOCK_KEY1;
    M0P_CLOCK->SYSCTRL2 = HC32_CLOCK_KEY2;
}

// The unsigned cast makes a negative value large, so a single compare rejects both ends of the
// range. It relies on ClkXTL being the highest source value.
bool is_source(en_clk_source_t enSource) { return static_cast<uint32_t>(enSource) <= static_cast<uint32_t>(ClkXTL); }

uint32_t rch_hz() {
    const uint32_t trim = M0P_CLOCK->RCH_CR_f.TRIM;
    const uint32_t band = (trim >> kRchBandShift) & 3u;
    // 22.12 MHz and 24 MHz share the top band, so the band alone cannot tell them apart. Only an
    // exact match with the 22.12 MHz calibration value reports that rate; any other trim in this
    // band counts as 24 MHz.
    if (band == kRchBandTop && trim == (RCH_CR_TRIM_22_12M_VAL & kRchTrimMask)) {
        return kRch22_12MHz;
    }
    return kRchBandHz[band];
}

uint32_t rcl_hz() {
    const uint32_t trim = M0P_CLOCK->RCL_CR_f.TRIM;
    // Any trim other than the 38.4 kHz calibration value is reported as 32768 Hz, even one that
    // was set by hand.
    return trim == (RCL_CR_TRIM_38_4K_VAL & kRclTrimMask) ? kRcl38_4kHz : kRcl32_768kHz;
}

}  // namespace

extern "C" boolean_t Clk_GetClkRdy(en_clk_source_t enSource) {
    switch (enSource) {
        case ClkRCH:
            return M0P_CLOCK->RCH_CR_f.STABLE ? TRUE : FALSE;
        case ClkXTH:
            return M0P_CLOCK->XTH_CR_f.STABLE ? TRUE : FALSE;
        case ClkRCL:
            return M0P_CLOCK->RCL_CR_f.STABLE ? TRUE : FALSE;
        case ClkXTL:
            return M0P_CLOCK->XTL_CR_f.STABLE ? TRUE : FALSE;
    }
    return FALSE;
}

extern "C" en_result_t Clk_Enable(en_clk_source_t enSource, boolean_t bFlag) {
    if (!is_source(enSource)) {
        return ErrorInvalidParameter;
    }
    const uint32_t on = bFlag ? 1u : 0u;
    clock_unlock();
    switch (enSource) {
        case ClkRCH:
            M0P_CLOCK->SYSCTRL0_f.RCH_EN = on;
            break;
        case ClkXTH:
            M0P_CLOCK->SYSCTRL0_f.XTH_EN = on;
            break;
        case ClkRCL:
            M0P_CLOCK->SYSCTRL0_f.RCL_EN = on;
            break;
        case ClkXTL:
            M0P_CLOCK->SYSCTRL0_f.XTL_EN = on;
            break;
    }
    // Switching off is not waited for, so the stable flag may still be set on return.
    if (!on) {
        return Ok;
    }
    // The wait is limited by a number of polls, not by time, so it lasts longer on a slower core
    // clock. After a timeout the oscillator's enable bit stays set.
    for (uint32_t polls = CLK_READY_POLL_LIMIT; polls != 0u; --polls) {
        if (Clk_GetClkRdy(enSource)) {
            return Ok;
        }
    }
    return ErrorTimeout;
}

extern "C" en_result_t Clk_SwitchTo(en_clk_source_t enSource) {
    if (!is_source(enSource)) {
        return ErrorInvalidParameter;
    }
    // The old source has to be read now, because the switch below overwrites this field.
    const auto previous = static_cast<en_clk_source_t>(M0P_CLOCK->SYSCTRL0_f.CLK_SW4_SEL);
    // The start-up time is set before the enable so that it applies to this start of RCL.
    if (enSource == ClkRCL) {
        Clk_SetRCLStableTime(ClkCycle256);
    }
    // Switching to an oscillator that is not running would stop the core.
    if (Clk_Enable(enSource, TRUE) != Ok) {
        return ErrorTimeout;
    }
    // Clk_Enable has used up its own unlock on SYSCTRL0, so this write needs a new one.
    clock_unlock();
    M0P_CLOCK->SYSCTRL0_f.CLK_SW4_SEL = static_cast<uint32_t>(enSource);
    // The old oscillator goes off only after the core has left it. When the source has not
    // changed, this test keeps the running clock from being switched off.
    if (previous != enSource) {
        Clk_Enable(previous, FALSE);
    }
    // delay1ms derives its length from SystemCoreClock, so the variable has to follow the switch.
    SystemCoreClockUpdate();
    return Ok;
}

extern "C" en_result_t Clk_SetRCHFreq(en_clk_freq_t enVal) {
    uint32_t trim = 0u;
    switch (enVal) {
        case ClkFreq4Mhz:
            trim = RCH_CR_TRIM_4M_VAL;
            break;
        case ClkFreq8Mhz:
            trim = RCH_CR_TRIM_8M_VAL;
            break;
        case ClkFreq16Mhz:
            trim = RCH_CR_TRIM_16M_VAL;
            break;
        case ClkFreq22_12Mhz:
            trim = RCH_CR_TRIM_22_12M_VAL;
            break;
        case ClkFreq24Mhz:
            trim = RCH_CR_TRIM_24M_VAL;
            break;
        default:
            return ErrorInvalidParameter;
    }
    clock_unlock();
    // SystemCoreClock is not updated here. When RCH drives the core, SystemCoreClockUpdate has to
    // be called before code such as delay1ms relies on the variable.
    M0P_CLOCK->RCH_CR_f.TRIM = trim & kRchTrimMask;
    return Ok;
}

extern "C" en_result_t Clk_SetRCLStableTime(en_clk_cycle_t enCycle) {
    if (static_cast<uint32_t>(enCycle) > static_cast<uint32_t>(ClkCycle256)) {
        return ErrorInvalidParameter;
    }
    // RCL_CR is not among the locked registers, so no unlock comes first.
    M0P_CLOCK->RCL_CR_f.STARTUP = static_cast<uint32_t>(enCycle);
    return Ok;
}

extern "C" en_result_t Clk_SetPeripheralGate(en_clk_peripheral_gate_t enPeripheral, boolean_t bFlag) {
    const auto bit = static_cast<uint32_t>(enPeripheral);
    // A shift by 32 or more is undefined in C++, so the range is checked before the mask is built.
    if (bit >= kGateCount) {
        return ErrorInvalidParameter;
    }
    if (bFlag) {
        M0P_CLOCK->PERI_CLKEN |= 1u << bit;
    } else {
        M0P_CLOCK->PERI_CLKEN &= ~(1u << bit);
    }
    return Ok;
}

extern "C" uint32_t Clk_GetHClkFreq(void) {
    uint32_t sysclk = 0u;
    switch (M0P_CLOCK->SYSCTRL0_f.CLK_SW4_SEL) {
        case ClkRCH:
            sysclk = rch_hz();
            break;
        case ClkXTH:
            sysclk = CLK_XTH_VAL;
            break;
        case ClkRCL:
            sysclk = rcl_hz();
            break;
        default:
            sysclk = CLK_XTL_VAL;
            break;
    }
    // The prescaler field is a power of two: with a 24 MHz source, a value of 2 gives 24 >> 2 = 6
    // MHz.
    return sysclk >> M0P_CLOCK->SYSCTRL0_f.HCLK_PRS;
}

// The two prescalers add up: 24 MHz with HCLK_PRS 1 and PCLK_PRS 2 gives 12 MHz for HCLK and 3 MHz
// for PCLK.
extern "C" uint32_t Clk_GetPClkFreq(void) { return Clk_GetHClkFreq() >> M0P_CLOCK->SYSCTRL0_f.PCLK_PRS; }

extern "C" en_result_t Clk_SysTickConfig(const stc_clk_systickcfg_t* pstcCfg) {
    if (pstcCfg == nullptr || pstcCfg->u32LoadVal == 0u || pstcCfg->u32LoadVal > kSysTickMaxLoad) {
        return ErrorInvalidParameter;
    }
    // With bNoRef set, HCLK is used and enClk is ignored, even if it holds a source that would
    // otherwise be refused.
    uint32_t reference = kSysTickRefHclk;
    if (!pstcCfg->bNoRef) {
        switch (pstcCfg->enClk) {
            case ClkRCL:
                reference = kSysTickRefRcl;
                break;
            case ClkXTL:
                reference = kSysTickRefXtl;
                break;
            case ClkRCH:
                reference = kSysTickRefRch;
                break;
            default:
                return ErrorInvalidParameter;  // XTH cannot be a SysTick reference
        }
    }
    M0P_CLOCK->SYSTICK_CR_f.NOREF = pstcCfg->bNoRef ? 1u : 0u;
    M0P_CLOCK->SYSTICK_CR_f.CLK_SEL = reference;
    // A load value of 4000 is stored as 3999, because the counter also spends one count on zero.
    SysTick->LOAD = pstcCfg->u32LoadVal - 1u;
    SysTick->VAL = 0u;
    // CLKSOURCE stays 0, so SysTick counts the reference chosen above, and TICKINT stays 0, so no
    // interrupt is raised. delay1ms shares this counter and assumes the full 24-bit reload at the
    // core clock rate; other settings change its length.
    SysTick->CTRL = SysTick_CTRL_ENABLE_Msk;
    NVIC_SetPriority(SysTick_IRQn, kSysTickPriority);
    return Ok;
}
