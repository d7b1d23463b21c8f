/*
 * Finds the peripheral holding an address, or null, and resets them all in list order.
 */
#include "hc32sim/mcu.hpp"

namespace hc32sim {

Peripheral* Mcu::at(uint32_t address) const {
    for (Peripheral* p : peripherals_)
        if (address - p->base() < p->size()) return p;
    return nullptr;
}

void Mcu::reset() {
    for (Peripheral* p : peripherals_) p->reset();
}

}  // namespace hc32sim
