// The ARMv6-M Thumb instruction set, decided from the encoding alone: the
// core checks every block it translates with it, and the static check of the
// shipped images classifies objdump's listings with it, so both refuse the
// same instructions. Unicorn's Cortex-M0 model would run Thumb-2 code that a
// Cortex-M0+ takes a HardFault on.
#pragma once

#include <cstdint>

namespace hc32sim::core {

// True when `first` is the leading halfword of a 32-bit Thumb encoding.
constexpr bool is_32bit_thumb(uint16_t first) { return (first >> 11) >= 0b11101; }

struct Armv6mCheck {
    uint8_t size;     // bytes of the instruction: 2 or 4
    const char* why;  // nullptr for an ARMv6-M instruction, else what is outside it
};

// Classifies the instruction that starts with `first`; `second` is the
// following halfword, read only for a 32-bit encoding.
Armv6mCheck check_armv6m(uint16_t first, uint16_t second);

}  // namespace hc32sim::core
