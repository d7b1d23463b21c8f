// A device on the module's SPI bus, seen as the chip's own shift register:
// the master model clocks it bit by bit on the edges the device samples and
// shifts on, and the device deals in whole bytes. A byte's answer is loaded
// when its first bit goes out, before any of that byte has come in, so an
// answer can only depend on the bytes before it, as on a real chip. A byte
// cut short by the chip select never arrives. The chip select reaches the
// device through its own pin (a Net), not through this interface.
#pragma once

#include <cstdint>
#include <optional>

#include "hc32sim/net.hpp"

namespace hc32sim {

// What a master reads from a data line nobody drives, a whole byte of it.
constexpr uint8_t kFloatingByte = kFloatingLevel ? 0xFF : 0x00;

// The side of the SPI master a device reports to.
class SpiMaster {
public:
    virtual ~SpiMaster() = default;
    // The device's chip select is about to change: the master clocks into it
    // the bits that came before, while selected() still gives the old level.
    virtual void select_changing() = 0;
};

class SpiDevice {
public:
    virtual ~SpiDevice() = default;

    virtual bool selected() const = 0;
    // Modes 0 and 3 sample on rising SCK, modes 1 and 2 on falling; the
    // device shifts its output on the other edge.
    virtual bool samples_on_rising_edge() const { return true; }
    // The byte the device starts shifting out on SDO, MSB first; nullopt
    // while its SDO is not driven.
    virtual std::optional<uint8_t> byte_out() = 0;
    // Eight bits sampled on SDI within one selection.
    virtual void byte_in(uint8_t mosi) = 0;
    // The SCK rate of a byte clocked while selected (devices with a maximum check it).
    virtual void clocked_at(uint32_t /*sck_hz*/) {}

    // The master that clocks this device; a layer that wraps a device hands
    // it on, so that the chip's own select edges reach the master.
    virtual void attach_master(SpiMaster* master) { master_ = master; }

    // One whole byte within one selection, for callers without a master
    // model: the answer (the floating byte while SDO is not driven).
    uint8_t exchange(uint8_t mosi);

protected:
    // To be called by a device just before its chip select changes.
    void select_changing() {
        if (master_) master_->select_changing();
    }

private:
    SpiMaster* master_ = nullptr;
};

inline uint8_t SpiDevice::exchange(uint8_t mosi) {
    std::optional<uint8_t> out = byte_out();
    byte_in(mosi);
    return out.value_or(kFloatingByte);
}

}  // namespace hc32sim
