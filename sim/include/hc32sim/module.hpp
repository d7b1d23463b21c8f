// One emulated radio module: the HC32L110 (core, peripheral models, flash
// controller) with its board (LEDs, button, serial endpoint), on one
// deterministic clock. A World runs several of these in lockstep by calling
// run_until() with slice ends; each call costs little.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "hc32sim/board.hpp"
#include "hc32sim/bus.hpp"
#include "hc32sim/cpu.hpp"
#include "hc32sim/mcu.hpp"
#include "hc32sim/time.hpp"

namespace hc32sim {

struct RunResult {
    CpuStop stop;
    std::string message;  // the fault or the reason of a stop request; empty otherwise
    bool ok() const { return stop != CpuStop::Fault; }
};

class Module {
public:
    Module();
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Writes the image into flash (as a programmer would) and resets the
    // module. Throws std::runtime_error with a one-line message on a bad file.
    void load_elf(const std::string& path);
    void load_image(const ElfImage& image);

    // Power-on reset of chip and board: models to reset values, RAM cleared,
    // SP and PC from the vector table, any earlier fault forgotten. Time goes on.
    void reset();

    // Runs until emulated time `t` (or a little after: the core stops at a
    // block boundary), a fault or a stop request.
    RunResult run_until(SimTime t);
    RunResult run_for(SimTime d) { return run_until(now() + d); }

    // Calls one firmware function by symbol with up to four arguments.
    Cpu::CallResult call(const std::string& function, std::initializer_list<uint32_t> args, uint64_t cycle_budget);

    // For models, events and tests: stop the run at the next block boundary.
    void request_stop(std::string reason);
    // Called after the firmware reset the module through AIRCR.SYSRESETREQ
    // (the core at its reset vector again), for example to note it on a timeline.
    void set_system_reset_listener(std::function<void()> listener) { on_system_reset_ = std::move(listener); }

    SimTime now() const { return scheduler_.now(); }
    // "fault: <what> (pc 0x... symbol+off)" of the first fault; empty if none.
    const std::string& fault_message() const { return fault_; }

    Scheduler& scheduler() { return scheduler_; }
    CoreClock& clock() { return clock_; }
    Diagnostics& diagnostics();
    SimContext context();
    Bus& bus() { return bus_; }
    Cpu& cpu() { return *cpu_; }
    Mcu& mcu() { return *mcu_; }
    Board& board() { return *board_; }
    FlashControllerModel& flash_controller() { return mcu_->flash_controller(); }

    // Value of a 32-bit firmware variable by symbol (tests).
    uint32_t read_variable(const std::string& symbol) const;

private:
    class ModuleDiagnostics;

    void on_fault(const std::string& what);
    void system_reset();

    Scheduler scheduler_;
    CoreClock clock_{scheduler_};
    std::unique_ptr<ModuleDiagnostics> diagnostics_;
    Bus bus_;
    std::unique_ptr<Cpu> cpu_;
    std::unique_ptr<Mcu> mcu_;
    std::unique_ptr<Board> board_;
    std::string fault_;
    std::string stop_reason_;
    bool system_reset_requested_ = false;
    std::function<void()> on_system_reset_;
};

}  // namespace hc32sim
