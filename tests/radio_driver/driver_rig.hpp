// One emulated module running a radio driver test image, with the simulated
// Si4463 on its SPI bus behind a frame recorder and the SPI fault layer,
// ready for calls of single driver operations by symbol.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "hc32sim/module.hpp"
#include "hc32sim/si4463.hpp"
#include "hc32sim/si4463_faults.hpp"
#include "hc32sim/world.hpp"
#include "driver_variants.hpp"
#include "spi_tap.hpp"

namespace radio_driver_test {

using hc32sim::test::info;
using hc32sim::test::kBothVariants;
using hc32sim::test::Variant;
using hc32sim::test::variant_name;

// Cycle budget of a call that only talks to a ready radio.
constexpr uint64_t kShortCall = 5'000'000;
// A whole bring-up at 22.12 MHz: shutdown pulse, power-on reset, POWER_UP
// calibration and some 60 commands.
constexpr uint64_t kBringUpCall = 40'000'000;

// Also a node of a World, so that two rigs can exchange packets on air.
class DriverRig : public hc32sim::WorldNode {
public:
    // Loads `image` (a file in HC32_FW_DIR/tests), wires the radio (crystal
    // `xtal_hz`) and runs the image until the 32-bit variable `ready` is not
    // 0 (the test images: in their idle loop, waiting for calls).
    DriverRig(const std::string& image, uint32_t xtal_hz, std::string name = "rig",
              const std::string& ready = "g_TestReady");
    explicit DriverRig(Variant v, std::string name = "rig")
        : DriverRig(info(v).driver_test_image, info(v).xtal_hz, std::move(name)) {}
    ~DriverRig() override;

    // WorldNode.
    const std::string& name() const override { return name_; }
    hc32sim::Si4463& radio() override { return *radio_; }
    hc32sim::SimTime now() const override { return module_->now(); }
    std::string run_until(hc32sim::SimTime t) override;

    hc32sim::Module& module() { return *module_; }
    SpiTap& tap() { return *tap_; }
    hc32sim::Si4463SpiFaults& spi_faults() { return *spi_faults_; }

    // Calls a driver operation; up to 4 arguments go in R0-R3, more on the
    // stack as the AAPCS passes them. Fails the test unless it returns.
    uint32_t call(const std::string& function, std::vector<uint32_t> args, uint64_t budget = kShortCall);
    uint32_t call(const std::string& function, std::initializer_list<uint32_t> args, uint64_t budget = kShortCall) {
        return call(function, std::vector<uint32_t>(args), budget);
    }
    // Cycles the last call took.
    uint64_t last_call_cycles() const { return last_call_cycles_; }

    // Runs the module (idling) for `t` of emulated time.
    void idle(hc32sim::SimTime t);

    uint32_t symbol(const std::string& name) const;
    // g_TestBuffer, 256 bytes of RAM for arguments and results.
    uint32_t buffer() const { return symbol("g_TestBuffer"); }
    Bytes read(uint32_t address, size_t n) const;
    void write(uint32_t address, const Bytes& bytes);
    void fill(uint32_t address, size_t n, uint8_t value);
    uint32_t gpio_register(uint32_t offset) const;

    // A bring-up on a ready radio, so that tests start from a configured chip.
    void bring_up();

private:
    std::string name_;
    std::unique_ptr<hc32sim::Module> module_;
    std::unique_ptr<hc32sim::Si4463> radio_;
    std::unique_ptr<hc32sim::Si4463SpiFaults> spi_faults_;
    std::unique_ptr<SpiTap> tap_;
    uint64_t last_call_cycles_ = 0;
};

// The MOSI bytes of each frame in hex ("" for an empty frame), with each run
// of CTS polls folded into "cts" when its last poll read ready, or
// "cts-gave-up" when it did not.
std::vector<std::string> fold_cts(const std::vector<SpiFrame>& frames);

// Numbers of the Si446x the tests name (from the chip's command set).
namespace si {
constexpr uint16_t PKT_CRC_CONFIG = 0x1200;
constexpr uint16_t PKT_CONFIG1 = 0x1206;
constexpr uint16_t PKT_LEN = 0x1208;
constexpr uint16_t PKT_LEN_FIELD_SOURCE = 0x1209;
constexpr uint16_t PKT_FIELD_1_LENGTH_7_0 = 0x120E;
constexpr uint16_t PKT_FIELD_2_LENGTH_7_0 = 0x1212;
constexpr uint16_t PA_PWR_LVL = 0x2201;
constexpr uint8_t kPhPacketSent = 0x20;
constexpr uint8_t kPhPacketRx = 0x10;
}  // namespace si

}  // namespace radio_driver_test
