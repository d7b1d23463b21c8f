// GPIO: pin set-up and levels through the per-port register blocks.
#include "gpio.h"

namespace {

constexpr uint8_t kPortCount = 4u;
constexpr uint8_t kPinsPerPort = 8u;
constexpr uint32_t kSelMask = 0x7u;

// Both checks come before any register access, since port and pin are used to compute register
// addresses and shifts.
bool is_pin(uint8_t u8Port, uint8_t u8Pin) { return u8Port < kPortCount && u8Pin < kPinsPerPort; }

// Register of port u8Port whose port-0 instance sits at `port0_offset`.
volatile uint32_t& port_reg(uint8_t u8Port, size_t port0_offset) { return HC32_GPIO_PORT_REG(u8Port, port0_offset); }

volatile uint32_t& sel_reg(uint8_t u8Port, uint8_t u8Pin) { return HC32_GPIO_SEL_REG(u8Port, u8Pin); }

// The enable register of each en_gpio_irqtype_t value, as port 0's offset.
constexpr size_t kIrqEnable[] = {offsetof(M0P_GPIO_TypeDef, P0HIE), offsetof(M0P_GPIO_TypeDef, P0LIE),
                                 offsetof(M0P_GPIO_TypeDef, P0RIE), offsetof(M0P_GPIO_TypeDef, P0FIE)};
constexpr uint32_t kAllPinBits = (1u << kPinsPerPort) - 1u;

// The limit comes from the table size, so it follows when a type is added. The enum value is the
// table index, so the table order must match en_gpio_irqtype_t.
bool is_irq_type(en_gpio_irqtype_t enType) {
    return static_cast<uint32_t>(enType) < sizeof kIrqEnable / sizeof kIrqEnable[0];
}

// The register is read, changed and written back, so the port's other pins keep their settings.
// For pin 3 the mask is 0x08.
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
    // Clearing the three select bits takes the pin away from any peripheral function it had
    // before.
    sel_reg(u8Port, u8Pin) &= ~kSelMask;
    write_pin_bit(port_reg(u8Port, offsetof(M0P_GPIO_TypeDef, P0ADS)), u8Pin, false);
    write_pin_bit(port_reg(u8Port, offsetof(M0P_GPIO_TypeDef, P0PU)), u8Pin, bPullup);
    write_pin_bit(port_reg(u8Port, offsetof(M0P_GPIO_TypeDef, P0PD)), u8Pin, bPulldown);
    write_pin_bit(port_reg(u8Port, offsetof(M0P_GPIO_TypeDef, P0OD)), u8Pin, bOdr);
    write_pin_bit(port_reg(u8Port, offsetof(M0P_GPIO_TypeDef, P0DR)), u8Pin, bDrive);
    // Direction comes last, so a pin becomes an output only once its pulls, open-drain and drive
    // settings are in place. A 1 means input, and any value other than GpioDirIn makes an output.
    // P0OUT is not written here, so a new output shows the level it already holds; call Gpio_SetIO
    // first to choose it.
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
        // An invalid pin reads the same as a low one.
        return FALSE;
    }
    // The level comes from the input register, not from the value last written by Gpio_SetIO.
    const uint32_t levels = port_reg(u8Port, offsetof(M0P_GPIO_TypeDef, P0IN));
    return ((levels >> u8Pin) & 1u) ? TRUE : FALSE;
}

extern "C" en_result_t Gpio_EnableIrq(uint8_t u8Port, uint8_t u8Pin, en_gpio_irqtype_t enType) {
    if (!is_pin(u8Port, u8Pin) || !is_irq_type(enType)) {
        return ErrorInvalidParameter;
    }
    // Each type has its own enable register, so calls for different types add up on one pin, for
    // example rising and falling edge together. The port's NVIC line is not touched and has to be
    // enabled separately.
    write_pin_bit(port_reg(u8Port, kIrqEnable[enType]), u8Pin, true);
    return Ok;
}

extern "C" en_result_t Gpio_DisableIrq(uint8_t u8Port, uint8_t u8Pin, en_gpio_irqtype_t enType) {
    if (!is_pin(u8Port, u8Pin) || !is_irq_type(enType)) {
        return ErrorInvalidParameter;
    }
    // Only the named type is switched off; others enabled on the pin stay on, and a status bit
    // that is already set is not cleared.
    write_pin_bit(port_reg(u8Port, kIrqEnable[enType]), u8Pin, false);
    return Ok;
}

extern "C" boolean_t Gpio_GetIrqStat(uint8_t u8Port, uint8_t u8Pin) {
    if (!is_pin(u8Port, u8Pin)) {
        return FALSE;
    }
    const uint32_t status = port_reg(u8Port, offsetof(M0P_GPIO_TypeDef, P0STAT));
    return ((status >> u8Pin) & 1u) ? TRUE : FALSE;
}

// A 0 clears; the other pins' bits are written 1 and keep their edges.
extern "C" en_result_t Gpio_ClearIrq(uint8_t u8Port, uint8_t u8Pin) {
    if (!is_pin(u8Port, u8Pin)) {
        return ErrorInvalidParameter;
    }
    // For pin 3 this stores 0xFF & ~0x08 = 0xF7. It is a plain store that does not read the
    // register first.
    port_reg(u8Port, offsetof(M0P_GPIO_TypeDef, P0ICLR)) = kAllPinBits & ~(1u << u8Pin);
    return Ok;
}
