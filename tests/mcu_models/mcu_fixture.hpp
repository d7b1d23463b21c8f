// One emulated MCU (and its board parts) without a CPU: tests reach the
// models through the bus interface exactly as the firmware's accesses do.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hc32sim/board.hpp"
#include "hc32sim/chip_map.hpp"
#include "hc32sim/mcu.hpp"
#include "recording_diagnostics.hpp"

namespace hc32sim::test {

// Gives each test a fresh emulated chip and board, with helpers that act on them through register
// reads and writes. An access finds the peripheral that owns the absolute address and hands it the
// offset from that peripheral's base. The run helpers move simulated time on, and faults gather in
// the recording diagnostics, where a test can search them.
class McuTest : public ::testing::Test {
protected:
    // The order of these members matters: each later one is built from references to earlier ones,
    // and destruction runs the other way round.
    Scheduler scheduler;
    CoreClock clock{scheduler};
    RecordingDiagnostics diag;
    SimContext ctx{scheduler, clock, diag};
    Mcu mcu{ctx};
    Board board{ctx, mcu};

    Peripheral& owner(uint32_t address) {
        // An unmapped address throws, which ends the test as failed instead of going on without a
        // peripheral.
        if (Peripheral* p = mcu.at(address)) return *p;
        throw std::out_of_range("no peripheral at this address");
    }
    uint32_t read(uint32_t address, unsigned width = 4) {
        Peripheral& p = owner(address);
        return p.bus_read(address - p.base(), width);
    }
    void write(uint32_t address, uint32_t value, unsigned width = 4) {
        Peripheral& p = owner(address);
        p.bus_write(address - p.base(), width, value);
    }
    void set_bits(uint32_t address, uint32_t bits) { write(address, read(address) | bits); }
    void clear_bits(uint32_t address, uint32_t bits) { write(address, read(address) & ~bits); }

    static constexpr uint32_t clk(uint32_t offset) { return chip::kClockBase + offset; }
    static constexpr uint32_t gpio(uint32_t offset) { return chip::kGpioBase + offset; }
    static constexpr uint32_t port_reg(int port, uint32_t reg) {
        return chip::kGpioBase + chip::gpio::port_block(port) + reg;
    }
    static constexpr uint32_t sel_reg(int port, int pin) { return chip::kGpioBase + chip::gpio::sel_offset(port, pin); }

    // Key sequence, then the one protected write it opens.
    void protected_write(uint32_t offset, uint32_t value, unsigned width = 4) {
        // A byte-wide protected write still sends its keys as full words; other widths use the
        // same width for keys and value.
        write(clk(chip::clk::SYSCTRL2), chip::clk::kKey1, width == 1 ? 4 : width);
        write(clk(chip::clk::SYSCTRL2), chip::clk::kKey2, width == 1 ? 4 : width);
        write(clk(offset), value, width);
    }

    void run_cycles(uint64_t n) { clock.advance(n); }
    void run_for(SimTime t) {
        // Taken before the clock advances, because that already moves the scheduler's time.
        SimTime end = scheduler.now() + t;
        clock.advance(clock.cycles_in(t));
        scheduler.advance_to(end);  // the sub-cycle rest
    }
    void run_until(SimTime t) {
        // A time already reached is a no-op, so time does not run backwards.
        if (t > scheduler.now()) run_for(t - scheduler.now());
    }

    // What the firmware's SystemClkConfig does: RCL, 22.12 MHz trim, back to RCH.
    void switch_to_rch_22_12m() {
        using namespace chip::clk;
        uint32_t ctrl0 = read(clk(SYSCTRL0));
        write(clk(RCL_CR), read(clk(RCL_CR)) | (3u << 10));
        protected_write(SYSCTRL0, ctrl0 | (1u << 2));
        while (!(read(clk(RCL_CR)) & rcl_cr::STABLE.mask())) run_for(100 * kMicrosecond);
        protected_write(SYSCTRL0, (read(clk(SYSCTRL0)) & ~(3u << 4)) | (2u << 4));
        // RCH is switched off while its trim changes; the core already runs on RCL, selected above
        // once it was stable.
        protected_write(SYSCTRL0, read(clk(SYSCTRL0)) & ~1u);
        protected_write(RCH_CR, chip::kTrimRch22_12M);
        protected_write(SYSCTRL0, read(clk(SYSCTRL0)) | 1u);
        while (!(read(clk(RCH_CR)) & rch_cr::STABLE.mask())) run_for(kMicrosecond);
        // Selecting RCH has to wait for its stable flag, and RCL goes off last, when nothing runs
        // on it.
        protected_write(SYSCTRL0, read(clk(SYSCTRL0)) & ~(3u << 4));
        protected_write(SYSCTRL0, read(clk(SYSCTRL0)) & ~(1u << 2));
    }
    void open_gate(const Field& gate) { set_bits(clk(chip::clk::PERI_CLKEN), gate.mask()); }

    bool fault_contains(const std::string& text) const { return diag.fault_contains(text); }
    std::string faults() const { return diag.all_faults(); }
};

}  // namespace hc32sim::test
