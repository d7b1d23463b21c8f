// A device on the module's SPI bus. The SPI master model calls exchange() once
// per byte, when the transfer of that byte starts (its bits then go out on the
// pins over the following eight clocks, and the answer lands in the master's
// DATA register when the transfer completes). The chip select reaches the
// device through its own pin (a Net), not through this interface.
#pragma once

#include <cstdint>

namespace hc32sim {

class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    // Full-duplex byte: the device receives `mosi` and answers with MISO.
    // Called only while the device's chip select is low; otherwise the master
    // reads the idle MISO level (pulled up: 0xFF).
    virtual uint8_t exchange(uint8_t mosi) = 0;
    virtual bool selected() const = 0;
};

}  // namespace hc32sim
