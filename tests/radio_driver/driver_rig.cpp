/*
 * Puts a firmware image on an emulated module and lets a test call its functions one at a time by
 * symbol, with the SPI traffic recorded. Bytes pass from the SPI master through the tap and the
 * fault layer to the simulated radio. The constructor wires this chain before it loads the image,
 * so start-up traffic is recorded too. Calls and idle time run on the same module, so firmware and
 * radio state carries over from one call to the next.
 */
#include "driver_rig.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "hc32sim/radio_module.hpp"

namespace radio_driver_test {

using hc32sim::CpuStop;

DriverRig::DriverRig(const std::string& image, uint32_t xtal_hz, std::string name, const std::string& ready)
    : name_(std::move(name)), module_(std::make_unique<hc32sim::Module>()) {
    hc32sim::Mcu& mcu = module_->mcu();
    radio_ = std::make_unique<hc32sim::Si4463>(module_->scheduler(), xtal_hz, name_);
    hc32sim::attach_radio(*radio_, mcu);
    // The tap goes between the SPI master and the fault layer in front of the radio.
    spi_faults_ = std::make_unique<hc32sim::Si4463SpiFaults>(*radio_);
    tap_ = std::make_unique<SpiTap>(module_->scheduler(), mcu.pin(1, 4), spi_faults_.get());
    mcu.spi().attach(tap_.get());

    module_->load_elf(std::string(HC32_FW_DIR) + "/tests/" + image);
    const hc32sim::SimTime limit = module_->now() + 500 * hc32sim::kMillisecond;
    // Short steps: a firmware that goes on to transmit soon after `ready`
    // must not have done so before the rig joins an air.
    while (module_->read_variable(ready) == 0 && module_->now() < limit) {
        hc32sim::RunResult r = module_->run_for(20 * hc32sim::kMicrosecond);
        if (!r.ok()) {
            ADD_FAILURE() << "start-up of " << image << ": " << r.message;
            break;
        }
    }
    // Reached from each exit of the loop: ready, the 500 ms limit, or a failed run. The failure is
    // not fatal, so the rig is still built and the test goes on.
    EXPECT_NE(module_->read_variable(ready), 0u) << image << " did not set " << ready;
}

DriverRig::~DriverRig() {
    // The radio lets go of the module's nets (which still call the tap's
    // watcher); the nets go with the module, the tap last.
    radio_.reset();
    module_.reset();
}

uint32_t DriverRig::call(const std::string& function, std::vector<uint32_t> a, uint64_t budget) {
    hc32sim::Cpu& cpu = module_->cpu();
    const uint32_t sp = cpu.reg(13);
    if (a.size() > 4) {
        // Arguments 5 and on at [SP], [SP + 4], ... on entry.
        const uint32_t stack_args = static_cast<uint32_t>((a.size() - 4) * 4);
        // The mask rounds down to the 8-byte alignment the AAPCS wants at a call. With SP at
        // 0x20001000 and 5 arguments, stack_args is 4: 0x20001000 - 12 = 0x20000FF4, rounded to
        // 0x20000FF0, where the fifth argument goes.
        const uint32_t new_sp = (sp - stack_args - 8) & ~7u;
        for (size_t i = 4; i < a.size(); ++i) {
            cpu.write_u32(new_sp + static_cast<uint32_t>((i - 4) * 4), a[i]);
        }
        cpu.set_reg(13, new_sp);
        a.resize(4);
    }
    hc32sim::Cpu::CallResult r = cpu.call(function, std::span<const uint32_t>(a.data(), a.size()), budget);
    // Restored even when the call did not return, so that stack arguments do not lower SP from
    // call to call.
    cpu.set_reg(13, sp);
    last_call_cycles_ = r.cycles;
    EXPECT_EQ(r.stop, CpuStop::Returned) << function << " did not return within " << budget
                                         << " cycles: " << to_string(r.stop) << " " << module_->fault_message();
    return r.r0;
}

std::string DriverRig::run_until(hc32sim::SimTime t) {
    hc32sim::RunResult r = module_->run_until(t);
    return r.ok() ? std::string() : r.message;
}

void DriverRig::idle(hc32sim::SimTime t) {
    hc32sim::RunResult r = module_->run_for(t);
    EXPECT_TRUE(r.ok()) << r.message;
}

uint32_t DriverRig::symbol(const std::string& name) const { return module_->cpu().address_of(name); }

Bytes DriverRig::read(uint32_t address, size_t n) const {
    Bytes out(n);
    module_->cpu().read_memory(address, out.data(), n);
    return out;
}

void DriverRig::write(uint32_t address, const Bytes& bytes) {
    module_->cpu().write_memory(address, bytes.data(), bytes.size());
}

void DriverRig::fill(uint32_t address, size_t n, uint8_t value) { write(address, Bytes(n, value)); }

uint32_t DriverRig::gpio_register(uint32_t offset) const { return module_->mcu().gpio().peek(offset); }

void DriverRig::bring_up() {
    call("SI446x_Init", {}, kBringUpCall);
    // Drops the bring-up's frames, so that a test finds only its own traffic in the tap.
    tap_->clear();
}

std::vector<std::string> fold_cts(const std::vector<SpiFrame>& frames) {
    std::vector<std::string> out;
    for (size_t i = 0; i < frames.size();) {
        if (!frames[i].is_cts_poll()) {
            out.push_back(hex(frames[i].mosi));
            ++i;
            continue;
        }
        // Only the last poll of a run decides the word: polls reading 00, 00, FF give one "cts".
        // Byte 1 of miso exists because a poll has two MOSI bytes and the tap records both
        // directions together.
        size_t last = i;
        while (last + 1 < frames.size() && frames[last + 1].is_cts_poll()) {
            ++last;
        }
        out.push_back(frames[last].miso[1] == 0xFF ? "cts" : "cts-gave-up");
        i = last + 1;
    }
    return out;
}

}  // namespace radio_driver_test
