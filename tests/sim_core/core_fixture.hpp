// A bare core for the tests: Cpu, Bus and clock with small fake peripherals
// whose behaviour the tests control, and the sim_core test image loaded.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "hc32sim/bus.hpp"
#include "hc32sim/cpu.hpp"
#include "hc32sim/elf_image.hpp"
#include "recording_diagnostics.hpp"

namespace hc32sim::test {

inline std::string sim_core_elf() { return std::string(HC32_FW_DIR) + "/tests/sim_core.elf"; }

// A status register whose READY bit (bit 4) sets at a chosen time, promised
// stable until then, and a plain data register.
class FakeStatus : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x40000000, STATUS = 0x0, DATA = 0x4, kReady = 1u << 4;
    explicit FakeStatus(SimContext ctx) : Peripheral(ctx, "FAKE", kBase, 0x10, kRegs) {}
    // READY stays clear for as long as this is kNever; a test that wants the bit sets a time
    // before it runs the core.
    SimTime ready_at = kNever;
    uint32_t peek(uint32_t offset) const override {
        // Worked out from the clock at each read, so no event has to set the bit: STATUS reads 0x3
        // before ready_at and 0x13 from that very instant on.
        if (offset == STATUS) return ctx_.scheduler.now() >= ready_at ? kReady | 0x3 : 0x3;
        return Peripheral::peek(offset);
    }
    PollHint poll_hint(uint32_t offset) const override {
        // Must use the same comparison as peek(): a promise reaching past ready_at would let the
        // core skip over the change.
        if (offset != STATUS || ctx_.scheduler.now() >= ready_at) return {PollHint::Kind::Stable, kNever, 0};
        return {PollHint::Kind::Stable, ready_at, 0};
    }

protected:
    uint32_t on_read(const RegisterDef& r, uint32_t stored) override {
        return r.offset == STATUS ? peek(STATUS) : stored;
    }

private:
    static constexpr RegisterDef kRegs[] = {{STATUS, "STATUS", 0, 0}, {DATA, "DATA", 0, 0xFFFFFFFF}};
};

// A SysTick-like 24-bit down-counter of core cycles at 0xE000E010.
class FakeSysTick : public Peripheral {
public:
    static constexpr uint32_t kBase = 0xE000E010, CTRL = 0x0, LOAD = 0x4, VAL = 0x8;
    explicit FakeSysTick(SimContext ctx) : Peripheral(ctx, "SYSTICK", kBase, 0x10, kRegs) {}
    bool hint = true;
    // Counts from the last base without any event per cycle. After a VAL write with LOAD = 3, the
    // cycles n = 0, 1, 2, 3, 4, 5 read 0, 3, 2, 1, 0, 3: one wrap lasts LOAD + 1 cycles.
    uint32_t value() const {
        uint64_t n = ctx_.clock.cycles() - base_cycle_;
        uint32_t reload = stored(LOAD);
        if (n <= base_value_) return uint32_t(base_value_ - n);
        return uint32_t(reload - (n - base_value_ - 1) % (uint64_t(reload) + 1));
    }
    uint32_t peek(uint32_t offset) const override { return offset == VAL ? value() : Peripheral::peek(offset); }
    PollHint poll_hint(uint32_t offset) const override {
        // With hint off VAL promises nothing, which forces the core to execute each poll of it.
        if (!hint || offset != VAL) return {};
        return {PollHint::Kind::DownCounter, 0, stored(LOAD)};
    }

protected:
    uint32_t on_read(const RegisterDef& r, uint32_t stored) override { return r.offset == VAL ? value() : stored; }
    void on_write(const RegisterDef& r, uint32_t, uint32_t, uint32_t) override {
        // The written value is ignored: a VAL write restarts the count at 0, and the next cycle
        // reads LOAD.
        if (r.offset == VAL) {
            base_value_ = 0;
            base_cycle_ = ctx_.clock.cycles();
        }
    }

private:
    static constexpr RegisterDef kRegs[] = {
        {CTRL, "CTRL", 1, 0x7}, {LOAD, "LOAD", 0xFFFFFE, 0xFFFFFF}, {VAL, "VAL", 0, 0xFFFFFF}};
    uint32_t base_value_ = 0xFFFFFE;
    uint64_t base_cycle_ = 0;
};

// Members are built in the order declared, and each takes references to earlier ones, so the order
// must stay.
struct Core {
    Scheduler scheduler;
    CoreClock clock{scheduler};
    RecordingDiagnostics diagnostics;
    Bus bus{clock, diagnostics};
    Cpu cpu{clock, bus, diagnostics};
    SimContext ctx{scheduler, clock, diagnostics};
    FakeStatus status{ctx};
    FakeSysTick systick{ctx};

    explicit Core(uint32_t hz = 4'000'000) {
        diagnostics.attach(cpu);
        clock.set_frequencies(hz, hz);
        bus.attach(status);
        bus.attach(systick);
        cpu.load_image(ElfImage::load(sim_core_elf()));
        // Comes after load_image because reset takes SP and the entry point from the image's
        // vectors.
        cpu.reset();
    }
    // The budget is in core cycles; the default lasts 2.5 s at 4 MHz.
    Cpu::CallResult call(const std::string& fn, std::vector<uint32_t> args, uint64_t budget = 10'000'000) {
        return cpu.call(fn, args, budget);
    }
    std::string first_fault() const { return diagnostics.first_fault(); }
};

}  // namespace hc32sim::test
