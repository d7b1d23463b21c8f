// GPIO: pin set-up and levels through the per-port register blocks.
#include "gpio.h"

namespace {

constexpr uint8_t kPortCount = 4u;
constexpr uint8_t kPinsPerPort = 8u;
constexpr uint32_t kSelStridePerPort = 16u;  // Pxy_SEL words per port
constexpr uint32_t kSelMask = 0x7u;

bool is_pin(uint8_t u8Port, uint8_t u8Pin) { return u8Port < kPortCount && u8Pin < kPinsPerPort; }

// Register of port u8Port whose port-0 instance sits at `port0_offset`.
volatile uint32_t& port_reg(uint8_t u8Port, size_t port0_offset) {
    const uintptr_t addr = M0P_GPIO_BASE + port0_offset + u8Port * HC32_GPIO_PORT_STRIDE;
    return *reinterpret_cast<volatile uint32_t*>(addr);
}

volatile uint32_t& sel_reg(uint8_t u8Port, uint8_t u8Pin) {
    const uintptr_t addr =
        M0P_GPIO_BASE + offsetof(M0P_GPIO_TypeDef, P00_SEL) + 4u * (kSelStridePerPort * u8Port + u8Pin);
    return *reinterpret_cast<volatile uint32_t*>(addr);
}

void write_pin_bit(volatile uint32_t& reg, uint8_t u8Pin, bool set) {
    if (set) {
        reg |= 1u << u8Pin;
    } else {
        reg &= ~(1u << u8Pin);
    }
}

}  // namespace

extern "C" en_result_t Gpio_InitIOExt(uint8_t u8Port, uint8_t u8Pin, en_gpio_dir_t enDir, boolean_t bPullup,
                                      boolean_t bPulldown, boolean_t bOdr, boolean_t bDrive) {
    if (!is_pin(u8Port, u8Pin)) {
        return ErrorInvalidParameter;
    }
    sel_reg(u8Port, u8Pin) &= ~kSelMask;
    write_pin_bit(port_reg(u8Port, offsetof(M0P_GPIO_TypeDef, P0ADS)), u8Pin, false);
    write_pin_bit(port_reg(u8Port, offsetof(M0P_GPIO_TypeDef, P0PU)), u8Pin, bPullup);
    write_pin_bit(port_reg(u8Port, offsetof(M0P_GPIO_TypeDef, P0PD)), u8Pin, bPulldown);
    write_pin_bit(port_reg(u8Port, offsetof(M0P_GPIO_TypeDef, P0OD)), u8Pin, bOdr);
    write_pin_bit(port_reg(u8Port, offsetof(M0P_GPIO_TypeDef, P0DR)), u8Pin, bDrive);
    write_pin_bit(port_reg(u8Port, offsetof(M0P_GPIO_TypeDef, P0DIR)), u8Pin, enDir == GpioDirIn);
    return Ok;
}

extern "C" en_result_t Gpio_InitIO(uint8_t u8Port, uint8_t u8Pin, en_gpio_dir_t enDir) {
    return Gpio_InitIOExt(u8Port, u8Pin, enDir, FALSE, FALSE, FALSE, FALSE);
}

extern "C" en_result_t Gpio_SetIO(uint8_t u8Port, uint8_t u8Pin, boolean_t bVal) {
    if (!is_pin(u8Port, u8Pin)) {
        return ErrorInvalidParameter;
    }
    write_pin_bit(port_reg(u8Port, offsetof(M0P_GPIO_TypeDef, P0OUT)), u8Pin, bVal);
    return Ok;
}

extern "C" boolean_t Gpio_GetIO(uint8_t u8Port, uint8_t u8Pin) {
    if (!is_pin(u8Port, u8Pin)) {
        return FALSE;
    }
    const uint32_t levels = port_reg(u8Port, offsetof(M0P_GPIO_TypeDef, P0IN));
    return ((levels >> u8Pin) & 1u) ? TRUE : FALSE;
}
