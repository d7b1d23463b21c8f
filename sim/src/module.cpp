/*
 * Builds the simulated module from CPU, chip and board on one clock and scheduler, and runs it up
 * to a given time. Faults, stop requests and system resets can arrive while the CPU is running, so
 * they are noted in fields and the CPU is told to stop; run_until then turns the notes into a
 * result, or carries out the reset and goes on.
 */
#include "hc32sim/module.hpp"

#include <fmt/core.h>

namespace hc32sim {

class Module::ModuleDiagnostics : public Diagnostics {
public:
    explicit ModuleDiagnostics(Module& m) : m_(m) {}
    void fault(std::string message) override { m_.on_fault(message); }
    void request_stop(std::string reason) override { m_.request_stop(std::move(reason)); }

private:
    Module& m_;
};

Module::Module() : diagnostics_(std::make_unique<ModuleDiagnostics>(*this)), bus_(clock_, *diagnostics_) {
    // The board is built on the chip, and the reset at the end needs all three parts in place.
    cpu_ = std::make_unique<Cpu>(clock_, bus_, *diagnostics_);
    mcu_ = std::make_unique<Mcu>(context());
    board_ = std::make_unique<Board>(context(), *mcu_);
    for (Peripheral* p : mcu_->peripherals()) bus_.attach(*p);
    cpu_->attach_exceptions(&mcu_->exceptions());
    mcu_->exceptions().on_reset_request = [this] {
        system_reset_requested_ = true;
        cpu_->request_stop();
    };
    flash_controller().attach_array(cpu_->flash(),
                                    [this](uint32_t address, uint32_t size) { cpu_->flash_changed(address, size); });
    cpu_->set_flash_store_handler([this](uint32_t address, unsigned width, uint32_t value) {
        flash_controller().array_store(address, width, value);
    });
    reset();
}

Module::~Module() = default;

Diagnostics& Module::diagnostics() { return *diagnostics_; }

SimContext Module::context() { return SimContext{scheduler_, clock_, *diagnostics_}; }

void Module::load_elf(const std::string& path) { load_image(ElfImage::load(path)); }

void Module::load_image(const ElfImage& image) {
    cpu_->load_image(image);
    // The reset comes after the load, so RAM is cleared and the CPU starts over with the new
    // image.
    reset();
}

void Module::reset() {
    fault_.clear();
    stop_reason_.clear();
    system_reset_requested_ = false;
    mcu_->reset();
    board_->reset();
    cpu_->clear_ram();
    cpu_->reset();
}

void Module::on_fault(const std::string& what) {
    // The first fault is kept, with the pc at that moment, and stays until reset(); until then
    // run_until returns it without running.
    if (fault_.empty()) fault_ = fmt::format("fault: {} (pc {})", what, cpu_->describe(cpu_->current_pc()));
    cpu_->notify_fault();
}

void Module::request_stop(std::string reason) {
    if (stop_reason_.empty()) stop_reason_ = std::move(reason);
    cpu_->request_stop();
}

void Module::system_reset() {
    system_reset_requested_ = false;
    // Core and peripherals as at power-on; RAM and the board keep their state.
    mcu_->reset();
    cpu_->reset();
    if (on_system_reset_) on_system_reset_();
}

RunResult Module::run_until(SimTime t) {
    if (!fault_.empty()) return {CpuStop::Fault, fault_};
    CpuStop s = cpu_->run({t, UINT64_MAX, kNoAddress});
    // A system reset does not end the run: the loop goes on to the same t. A stop reason noted in
    // the same stretch breaks out after the reset.
    while (s == CpuStop::StopRequested && system_reset_requested_) {
        system_reset();
        if (!stop_reason_.empty()) break;
        s = cpu_->run({t, UINT64_MAX, kNoAddress});
    }
    RunResult r{s, {}};
    if (s == CpuStop::Fault) r.message = fault_.empty() ? "fault: unknown" : fault_;
    // Taking the reason empties it, so the next stop can record its own.
    if (s == CpuStop::StopRequested) r.message = std::exchange(stop_reason_, {});
    return r;
}

Cpu::CallResult Module::call(const std::string& function, std::initializer_list<uint32_t> args, uint64_t cycle_budget) {
    std::vector<uint32_t> a(args);
    return cpu_->call(function, a, cycle_budget);
}

uint32_t Module::read_variable(const std::string& symbol) const { return cpu_->read_u32(cpu_->address_of(symbol)); }

}  // namespace hc32sim
