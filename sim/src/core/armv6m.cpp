#include "core/armv6m.hpp"

namespace hc32sim::core {

namespace {

// Special registers an ARMv6-M MRS/MSR may name (SYSm): the PSR views, MSP,
// PSP, PRIMASK and CONTROL. BASEPRI and FAULTMASK are ARMv7-M only.
bool armv6m_special_register(unsigned sysm) {
    return sysm <= 3 || (sysm >= 5 && sysm <= 9) || sysm == 16 || sysm == 20;
}

const char* check_16bit(uint16_t op) {
    if ((op & 0xF500) == 0xB100) return "CBZ/CBNZ (ARMv7-M)";
    if ((op & 0xFF00) == 0xBF00 && (op & 0x000F) != 0) return "IT block (ARMv7-M)";
    // Hints 0xBF00..0xBF40 (NOP, YIELD, WFE, WFI, SEV) are ARMv6-M; higher
    // hint numbers are unallocated and run as NOP, as on ARMv7-M.
    switch (op >> 8) {
        case 0xB6:
            // CPSIE i / CPSID i only: CPS with the F flag is ARMv7-M.
            return (op & 0xFFEF) == 0xB662 ? nullptr : "CPS other than CPSIE/CPSID i";
        case 0xB7:
        case 0xB8:
            return "undefined 16-bit encoding";
        case 0xBA:
            return (op & 0x00C0) == 0x0080 ? "undefined 16-bit encoding" : nullptr;
        default:
            return nullptr;
    }
}

const char* check_32bit(uint16_t first, uint16_t second) {
    if ((first & 0xF800) == 0xF000 && (second & 0xD000) == 0xD000) return nullptr;  // BL
    if ((first & 0xFFF0) == 0xF380 && (second & 0xFF00) == 0x8800)                  // MSR
        return armv6m_special_register(second & 0xFF) ? nullptr : "MSR of an ARMv7-M special register";
    if (first == 0xF3EF && (second & 0xF000) == 0x8000)  // MRS
        return armv6m_special_register(second & 0xFF) ? nullptr : "MRS of an ARMv7-M special register";
    if (first == 0xF3BF) {  // DSB, DMB, ISB
        uint16_t op = second & 0xFFF0;
        if (op == 0x8F40 || op == 0x8F50 || op == 0x8F60) return nullptr;
    }
    if ((first & 0xFFF0) == 0xF7F0 && (second & 0xF000) == 0xA000) return nullptr;  // UDF.W
    return "32-bit Thumb-2 encoding";
}

}  // namespace

Armv6mCheck check_armv6m(uint16_t first, uint16_t second) {
    if (is_32bit_thumb(first)) return {4, check_32bit(first, second)};
    return {2, check_16bit(first)};
}

}  // namespace hc32sim::core
