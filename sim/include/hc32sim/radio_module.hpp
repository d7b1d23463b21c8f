// A module with its Si4463, wired as the board table (chip::kBoardPins)
// says: SDN, nSEL, nIRQ, GPIO0..3 (GPIO0 shares the push-button's pin) and
// the SPI bus.
#pragma once

#include <memory>
#include <string>

#include "hc32sim/module.hpp"
#include "hc32sim/si4463.hpp"
#include "hc32sim/si4463_faults.hpp"
#include "hc32sim/world.hpp"

namespace hc32sim {

// Puts `radio` on the module's SPI bus and radio pins.
void attach_radio(Si4463& radio, Mcu& mcu);

class RadioModule : public WorldNode {
public:
    // `xtal_hz`: the radio crystal fitted on this module (26 or 30 MHz).
    RadioModule(std::string name, uint32_t xtal_hz);

    const std::string& name() const override { return name_; }
    Si4463& radio() override { return radio_; }
    Module& module() { return module_; }
    SimTime now() const override { return module_.now(); }
    std::string run_until(SimTime t) override;

    // The SPI fault layer, put between the bus and the radio on first use.
    Si4463SpiFaults& spi_faults();

private:
    std::string name_;
    Module module_;
    Si4463 radio_;  // after module_: built on its scheduler, destroyed first
    std::unique_ptr<Si4463SpiFaults> spi_faults_;
};

}  // namespace hc32sim
