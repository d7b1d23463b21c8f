// Shared set-up for the tests that run the shipped node images: modules on
// one air, a host-side frame injector, a guard that finds stray RAM writes,
// and small views of LED timelines and the frame log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hc32sim/radio_module.hpp"
#include "hc32sim/world.hpp"

namespace nodes {

using namespace hc32sim;

constexpr uint32_t k26MHz = 26'000'000;
constexpr uint32_t k30MHz = 30'000'000;

// HC32_FW_DIR "/<name>.elf"
std::string image_path(const std::string& name);

// One serial frame at 9600 baud 8N1.
constexpr SimTime kSerialFrame = periods(10, 9600);

// Modules (and the injector) on one medium.
class Air {
public:
    // Adds a module with the named shipped image loaded.
    RadioModule& add(const std::string& name, const std::string& image, uint32_t xtal_hz);
    // Runs every node to `t`; returns the first node's stop reason, empty if none stopped.
    std::string run_until(SimTime t);

    World& world() { return world_; }
    Medium& medium() { return world_.medium(); }
    SimTime now() const { return world_.now(); }

private:
    World world_;
};

// Frames that `sender` put on air, in order.
std::vector<const Medium::Record*> frames_from(const Medium& medium, const Si4463& sender);
// How `receiver` took the frame (nullopt: not settled, or not judged for it).
std::optional<Reception> reception_at(const Medium::Record& r, const Si4463& receiver);
// The payload of a frame: its bytes after the length byte.
std::vector<uint8_t> payload_of(const Frame& f);

// Three blinks of an LED: six toggles 500 ms apart, starting with "on",
// from c[first] (the greeting and the mode-change display).
constexpr SimTime kBlinkStep = 500 * kMillisecond;
void expect_blink_group(const std::vector<Led::Change>& c, size_t first, const char* what);

// LED changes in [from, to).
std::vector<Led::Change> changes_between(const Led& led, SimTime from, SimTime to);

// Sends frames of chosen bytes from the host, as another radio would: on the
// receiver's air setting, bit by bit in emulated time.
class FrameInjector {
public:
    explicit FrameInjector(Air& air);
    // Starts a frame now: preamble and sync word of `setting`, then `bytes`
    // (length byte first). Returns the time its last bit is out.
    SimTime send(const RadioSettings& setting, std::vector<uint8_t> bytes);

private:
    RadioNode& node_;
    Medium& medium_;
};

// Paints the RAM that neither .data, .bss nor the start-up touch, right after
// loading, and later finds every byte the firmware wrote there: writes
// outside the data, the buffers and the 256-byte stack, and how deep the
// stack went.
class RamGuard {
public:
    // Call after load_elf, before the module first runs.
    explicit RamGuard(Module& module);

    // Addresses between the end of .bss and the bottom of the stack that changed.
    std::vector<uint32_t> stray_writes() const;
    // Bytes of stack the firmware used (changed bytes below the stack top).
    uint32_t stack_used() const;
    uint32_t stack_size() const { return stack_top_ - stack_limit_; }

private:
    static uint8_t paint(uint32_t address) { return static_cast<uint8_t>(0xA5 ^ (address * 7)); }
    uint32_t changed_from(uint32_t lo, uint32_t hi) const;  // lowest changed address, hi if none

    Module& module_;
    uint32_t bss_end_;
    uint32_t stack_limit_;
    uint32_t stack_top_;
};

// The radio commands of a given code, in order (command frames the radio accepted).
std::vector<const Si4463::Command*> commands_of(const Si4463& radio, uint8_t code);

}  // namespace nodes
