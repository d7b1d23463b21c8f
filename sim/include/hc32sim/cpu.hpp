// The Cortex-M0+ core of the module: Unicorn's Cortex-M0 model with the
// chip's memory map, driven by deterministic virtual time.
//
//   0x00000000  flash, 32 KiB     host buffer; stores fault unless a flash-store handler takes them
//   0x00100000  information flash read-only: erased except the factory trims
//   0x20000000  RAM, 4 KiB
//   peripheral pages                every page that holds a model on the Bus, mapped as
//                                   models are attached (Bus::pages())
//   0x60000000  return trampoline (a BKPT), outside the chip's map, for call()
//
// Time comes only from executed instructions: every translated block gets a
// cycle cost once (Cortex-M0+ timings by instruction class). The CoreClock
// runs through a block as it executes: a peripheral access sees the time at
// the end of its own instruction, and the rest of the block is charged when
// the next one starts. Polling loops are skipped ahead when the model
// promises what the reads would return, with exactly the cycles and exit
// time that executing them would give.
//
// What a Cortex-M0+ refuses stops the run with a fault, as the HardFault or
// lockup it causes on the chip would end this system's firmware: an
// instruction outside ARMv6-M (checked once per translated block), an
// interworking branch to ARM state, a reset vector without the Thumb bit, a
// BKPT with no debugger attached, unaligned and unmapped accesses. Under
// FaultMode::Vector these enter the firmware's HardFault handler instead.
//
// Exceptions (sim/src/core/exception_entry.cpp) come from the exception
// state of attach_exceptions(): the core takes one at the instruction
// boundary at or after the cycle it became pending and unmasked, stacks and
// unstacks the frame itself (Unicorn leaves that to its user), and sleeps in
// WFI/WFE by passing virtual time straight to the next scheduled event.
//
// Idle loops are replayed from one recorded iteration instead of executed
// (core/loop_replay.hpp), with the same accesses, cycles and state.
//
// The parts, in sim/src/core: the translator (decode, cycle costs, loop
// shape) and its block cache, the poll-loop analysis, the poll skipper, the
// loop replay and its analysis, the stack watch.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hc32sim/bus.hpp"
#include "hc32sim/chip_map.hpp"
#include "hc32sim/debug.hpp"
#include "hc32sim/elf_image.hpp"
#include "hc32sim/exceptions.hpp"
#include "hc32sim/time.hpp"

struct uc_struct;

namespace hc32sim {

namespace core {
struct Block;
struct DebugState;
struct LoopReplayState;
struct ReplayProgram;
struct RegSnapshot;
class BlockCache;
class PollSkipper;
class StackWatch;
class Translator;
}  // namespace core

constexpr uint32_t kFlashBase = chip::kFlashBase;
constexpr uint32_t kFlashSize = chip::kFlashSize;
constexpr uint32_t kInfoFlashBase = 0x00100000;
constexpr uint32_t kInfoFlashSize = 4 * 1024;
constexpr uint32_t kRamBase = chip::kRamBase;
constexpr uint32_t kRamSize = chip::kRamSize;
constexpr uint32_t kTrampoline = 0x60000000;
constexpr uint32_t kNoAddress = 0xFFFFFFFF;

// Exception entry takes 15 cycles on the Cortex-M0+ (TRM). Return and
// tail-chain: ASSUMED (docs/chip-facts.md).
constexpr uint32_t kExceptionEntryCycles = 15;
constexpr uint32_t kExceptionReturnCycles = 13;
constexpr uint32_t kTailChainCycles = 7;

// What a fault the core detects does: stop the run with its message, or
// enter HardFault as the chip does (a fault inside HardFault or NMI is a
// lockup, which stops the run).
enum class FaultMode : uint8_t { Stop, Vector };

enum class CpuStop : uint8_t {
    TimeReached,      // the time limit of the run has been reached
    BudgetExhausted,  // the cycle budget of the run is used up
    Returned,         // a function started by call() returned
    StopAddress,      // execution reached the stop address of run_from()
    Breakpoint,       // a BKPT other than the return trampoline, with a debugger attached
    StopRequested,    // a model or event asked to stop
    Fault,            // see the Diagnostics message
    DebugHalt,        // an attached debugger's breakpoint, watchpoint or step: see debug_halt()
};
const char* to_string(CpuStop s);

struct RegValue {
    unsigned reg;  // 0..15: R0..R12, SP, LR, PC
    uint32_t value;
};

// The image's stack section, [limit, top).
struct StackSection {
    uint32_t limit;
    uint32_t top;
    uint32_t size() const { return top - limit; }
};
struct StackWrite {
    uint32_t address;
    uint32_t pc;
};
// Stack use since the last reset.
struct StackUse {
    StackSection section;
    uint32_t deepest;                 // lowest SP
    uint32_t deepest_block;           // start of the block that took SP there (0: none did)
    std::optional<StackWrite> below;  // the first write below the section
    uint32_t used() const { return section.top - deepest; }
    bool fits() const { return deepest >= section.limit; }
};

struct RunLimits {
    SimTime until = kNever;
    uint64_t cycle_budget = UINT64_MAX;
    uint32_t stop_address = kNoAddress;
};

class Cpu {
public:
    // Receives every store to the flash array (while a flash-store handler is
    // installed) and decides what the flash bytes become; call flash_changed()
    // for bytes it changes.
    using FlashStoreHandler = std::function<void(uint32_t address, unsigned width, uint32_t value)>;

    Cpu(CoreClock& clock, Bus& bus, Diagnostics& diagnostics);
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    // --- Memory --------------------------------------------------------
    // Writes the image's flash segments (by load address) and keeps its
    // symbols. Throws std::runtime_error if a segment with contents lies
    // outside the flash. Flash that no segment covers is erased (0xFF).
    void load_image(const ElfImage& image);
    const ElfImage* image() const { return image_.get(); }

    std::span<uint8_t> flash() { return flash_; }
    std::span<const uint8_t> info_flash() const { return info_flash_; }
    // Drops code translated from [address, address + size) after a change.
    void flash_changed(uint32_t address, uint32_t size);
    void set_flash_store_handler(FlashStoreHandler handler) { flash_store_ = std::move(handler); }

    // Host-side access to flash, information flash and RAM (not peripherals).
    // Throws std::out_of_range outside them. Writes drop translated code.
    void read_memory(uint32_t address, void* out, size_t size) const;
    void write_memory(uint32_t address, const void* data, size_t size);
    uint32_t read_u32(uint32_t address) const;
    void write_u32(uint32_t address, uint32_t value) { write_memory(address, &value, 4); }
    void clear_ram();

    // --- Symbols ------------------------------------------------------
    std::optional<Symbol> symbol(const std::string& name) const;
    // Address of a symbol, Thumb bit cleared; throws std::runtime_error if unknown.
    uint32_t address_of(const std::string& name) const;
    // "0x00000104 (name+0x4)" for messages.
    std::string describe(uint32_t pc) const;

    // --- Registers and running -----------------------------------------
    uint32_t reg(unsigned n) const;
    void set_reg(unsigned n, uint32_t value);
    uint32_t pc() const { return reg(15); }

    // SP from vector word 0, PC from vector word 1, the other registers 0.
    void reset();

    // Runs from the current PC until a limit, a stop request or a fault.
    CpuStop run(const RunLimits& limits);

    struct CallResult {
        CpuStop stop;     // Returned when the function came back within the budget
        uint32_t r0;      // R0 on return
        uint64_t cycles;  // cycles spent in the call
    };
    // Calls the function at `function_address` with up to four arguments in
    // R0-R3; returns through the trampoline. The caller's registers are
    // restored afterwards, so a run can continue where it was.
    CallResult call(uint32_t function_address, std::span<const uint32_t> args, uint64_t cycle_budget);
    CallResult call(const std::string& function, std::span<const uint32_t> args, uint64_t cycle_budget);

    // Runs code (for example loaded into RAM) from `pc` with the given
    // registers set until execution reaches `stop_address`, a BKPT, the budget
    // or another stop. Registers are left as the code left them.
    CpuStop run_from(uint32_t pc, std::span<const RegValue> regs, uint32_t stop_address, uint64_t cycle_budget);

    // Models and events: stop at the next block boundary (the run can go on).
    void request_stop();
    // The diagnostics have recorded a fault: stop as soon as possible.
    void notify_fault();
    bool faulted() const { return faulted_; }
    void clear_fault() { faulted_ = false; }

    // Best estimate of the instruction executing now, for fault messages:
    // exact inside a memory access, otherwise the start of the current block.
    uint32_t current_pc() const;
    // Address of the BKPT that stopped the last run (CpuStop::Breakpoint).
    uint32_t breakpoint_pc() const { return breakpoint_pc_; }
    // With a debugger attached a BKPT halts the core (CpuStop::Breakpoint);
    // without one it is a HardFault, as on the chip.
    void set_debugger_attached(bool on) { debugger_attached_ = on; }
    // Set while the core spins in a branch-to-self that nothing can end: no
    // interrupt source is enabled.
    std::optional<uint32_t> parked_at() const { return parked_at_; }

    // --- Exceptions (sim/src/core/exception_entry.cpp) ------------------
    // The exception state the core takes its exceptions from (the MCU's);
    // none: SVC and every exception the firmware would cause stop the run.
    void attach_exceptions(ExceptionState* exceptions) { exceptions_ = exceptions; }
    void set_fault_mode(FaultMode mode) { fault_mode_ = mode; }
    FaultMode fault_mode() const { return fault_mode_; }
    // Sleeping in WFI, WFE or on exit from a handler (SLEEPONEXIT).
    bool sleeping() const { return sleep_ != Sleep::Awake; }

    // Deepest SP since reset against the stack section, which load_image
    // takes from the image (__StackLimit/__StackTop, else a ".stack"
    // section); none without one.
    std::optional<StackUse> stack_use() const;
    void set_stack_section(std::optional<StackSection> section);

    // Skipping also pauses while the bus records accesses, so that the
    // recording holds every access that executing makes.
    void set_poll_skipping(bool on);
    bool poll_skipping() const;
    // Cycles passed by skipping instead of executing (for the benchmark).
    uint64_t skipped_cycles() const;
    // Iterations of idle loops replayed instead of executed
    // (sim/src/core/loop_replay.hpp); replay is on while poll skipping is,
    // unless turned off here.
    void set_loop_replay(bool on);
    uint64_t replayed_iterations() const;

    // --- Debugging (sim/src/core/debug.cpp) ------------------------------
    // Breakpoints and watchpoints are checked by the core (nothing is written
    // into the code); halts keep virtual time exact: a run halted and resumed
    // charges the same cycles at the same points as one that was not. A poll
    // loop holding a breakpoint is executed, not skipped. Attaching also makes
    // a BKPT halt the core (set_debugger_attached).
    void attach_debugger(bool on);
    bool debugger_attached() const { return debug_ != nullptr; }
    // False if no debugger is attached.
    bool set_breakpoint(uint32_t address, bool on);
    // [address, address + length) in flash, RAM or a peripheral (through the
    // bus); false if no debugger is attached, the length is 0 or the range wraps.
    bool set_watchpoint(uint32_t address, uint32_t length, WatchKind kind, bool on);
    // Runs exactly one instruction, charged its own cycles.
    CpuStop step();
    const DebugHalt& debug_halt() const;
    uint32_t system_reg(SystemReg r) const;
    void set_system_reg(SystemReg r, uint32_t value);

private:
    struct Access {
        uint32_t address;
        unsigned width;
        bool write;
    };
    struct PendingFlashStore {
        uint32_t address;
        unsigned width;
        uint32_t value;
        uint32_t pc;
        uint32_t next_pc;
        uint32_t done;  // cycles into the interrupted block at the store's end
    };

    friend struct CpuHooks;
    friend struct DebugHooks;
    struct Page {
        Cpu* cpu;
        uint32_t base;
    };

    void block(uint32_t address, uint32_t size);
    CpuStop run_loop_body(const RunLimits& limits);
    // loop_replay.cpp
    bool replay_allowed() const;
    // A breakpoint of the attached debugger lies in one of the program's blocks.
    bool breakpoint_in(const core::ReplayProgram& p) const;
    void replay_forget(bool programs);
    void record_start(const core::Block& head);
    void record_consideration(const core::Block& b, bool taken);
    void record_block(const core::Block& b, bool taken);
    void record_access(uint32_t address, unsigned width, bool write, uint32_t value);
    void record_peripheral(bool write, uint32_t value);
    void record_run_starts();
    void record_too_long();
    // A head whose iteration does not replay is learnt again only after a while.
    void back_off(uint32_t head);
    void record_run_ends(CpuStop why);
    // At a loop's head: true if the replay takes over from here.
    bool replay_at_head(const core::Block& b);
    bool replay_may_resume();
    // Replays from the head (or where it paused); nothing: the core goes on
    // from the state the replay left.
    std::optional<CpuStop> replay(bool resume);
    std::optional<CpuStop> replay_program(bool resume);
    // Hands the core `regs` at `pc`, with `last` the block that ran before
    // (none: inside a block).
    void replay_leave_at(const core::RegSnapshot& regs, uint32_t pc, const core::Block* last);
    // exception_entry.cpp
    enum class Sleep : uint8_t { Awake, Wfi, Wfe, OnExit };
    bool primask() const;
    uint32_t ipsr() const;
    // A fault the core detects at `pc`: a stop, or HardFault under FaultMode::Vector.
    void core_fault(uint32_t pc, const std::string& what);
    // Takes what the hooks left for run_loop (entry, return, HardFault); false: nothing was left.
    bool take_exception_work();
    void enter(int n, uint32_t return_address);
    void enter_handler(int n, uint32_t exc_return, uint32_t cycles);
    void exception_return(uint32_t exc_return);
    void unstack(uint32_t exc_return);
    void svc(uint32_t next_pc);
    // The due exception falls inside block `b`: stop before the instruction
    // at which it is taken. False: it is taken at the block's end or later.
    // Without `may_cut` only an exception due before the first instruction
    // (within the taken branch's extra cycle) is taken.
    bool interrupt_inside(const core::Block& b, uint32_t& extra, bool may_cut);
    // Sleeps until woken (nullopt) or a limit of the run.
    std::optional<CpuStop> sleep();
    bool woken() const;
    // Nothing outside the core can end a sleep (no source enabled, nothing due).
    bool nothing_wakes(Sleep kind) const;
    // Moves the clock to `at` cycles into the executing block (never back).
    void charge_to(uint32_t at) {
        if (at > charged_) {
            clock_.advance(at - charged_);
            charged_ = at;
        }
    }
    // The rest of the executing block.
    void settle() { charge_to(block_cost_); }
    // Cycles into the executing block of the access the core makes now.
    uint32_t access_point() const;
    // Faults at `pc`, an instruction outside ARMv6-M (`why`).
    void refuse(uint32_t pc, const char* why);
    bool thumb_state() const;
    void thumb_state_lost(uint32_t target);
    const core::Block& translate(uint32_t address, uint32_t size);
    void map_page(uint32_t base);
    void stop(CpuStop why);
    void fault(const std::string& what);
    uint32_t locate(const Access& a) const;
    void apply_flash_store();
    void forget_code(uint32_t address, uint32_t size);
    CpuStop run_loop(const RunLimits& limits);
    void interrupt(uint32_t intno);
    bool invalid_access(bool fetch, bool write, bool prot, uint32_t address, unsigned size, uint32_t value);
    // The debugger's part of the hooks (debug.cpp); called only while attached.
    enum class DebugEntry : uint8_t { Run, RunUnskipped, Halt };
    DebugEntry debug_block_entry(uint32_t address, uint32_t size);
    void debug_code(uint32_t address);
    bool debug_access(uint32_t address, unsigned size, bool write, bool peripheral);
    // Once per run, at the PC the debugger resumed from (before an exception
    // the core may take first, whose handler may hold a breakpoint itself).
    void debug_resumes();
    // Before each start of Unicorn within the run.
    void debug_run_starts();
    void debug_run_ended();

    CoreClock& clock_;
    Bus& bus_;
    Diagnostics& diagnostics_;
    uc_struct* uc_ = nullptr;

    std::vector<uint8_t> flash_;
    std::vector<uint8_t> info_flash_;
    std::vector<uint8_t> ram_;
    std::vector<uint8_t> trampoline_;
    std::unique_ptr<ElfImage> image_;
    FlashStoreHandler flash_store_;

    std::unique_ptr<core::Translator> translator_;
    std::unique_ptr<core::BlockCache> blocks_;
    std::unique_ptr<core::PollSkipper> skipper_;
    std::unique_ptr<core::StackWatch> stack_;
    const core::Block* last_block_ = nullptr;    // the block executing now
    const core::Block* block_before_ = nullptr;  // the one that ran before it
    uint32_t taken_target_ = kNoAddress;         // target of the last block's conditional branch
    uint32_t fall_through_ = kNoAddress;         // address after the last block
    uint32_t block_start_ = 0;                   // cycles before the executing block's first instruction
    uint32_t block_cost_ = 0;                    // cycles of the executing block, those included
    uint32_t charged_ = 0;                       // of which the clock has passed
    uint32_t accesses_ = 0;                      // memory accesses the block has made so far
    uint32_t run_to_ = kNoAddress;               // run the block up to a refused instruction
    uint32_t stopped_before_ = kNoAddress;       // the block the block hook stopped the core before
    struct {
        uint32_t address, size;
    } split_ = {0, 0};  // a block to translate again, up to run_to_

    SimTime until_ = kNever;
    uint32_t stop_address_ = kNoAddress;  // of the run in progress
    uint64_t cycle_limit_ = UINT64_MAX;
    std::optional<CpuStop> stop_;
    bool stop_requested_ = false;
    bool faulted_ = false;
    bool running_ = false;
    std::optional<Access> access_;      // inside a memory access callback
    std::optional<uint32_t> exact_pc_;  // known exactly (exception, flash store)
    std::optional<PendingFlashStore> pending_store_;
    uint32_t breakpoint_pc_ = 0;
    bool debugger_attached_ = false;
    std::optional<uint32_t> parked_at_;
    ExceptionState* exceptions_ = nullptr;
    FaultMode fault_mode_ = FaultMode::Stop;
    Sleep sleep_ = Sleep::Awake;
    uint32_t sleep_return_ = 0;                    // Sleep::OnExit: the EXC_RETURN to finish on waking
    uint32_t interrupt_at_ = kNoAddress;           // run up to here, where a due exception is taken
    std::optional<int> entry_;                     // exception to take where the core stopped
    std::optional<uint32_t> exc_return_;           // EXC_RETURN a handler branched to
    std::optional<uint32_t> hard_fault_at_;        // FaultMode::Vector: the faulting instruction
    std::vector<std::unique_ptr<Page>> pages_;     // user data of the page callbacks
    std::unique_ptr<core::DebugState> debug_;      // null: no debugger attached
    std::unique_ptr<core::LoopReplayState> loop_;  // null: no loop replay
    bool recording_ = false;                       // an iteration is being recorded
    bool replay_due_ = false;                      // the block hook stopped the core for a replay
    bool replaying_ = false;                       // inside replay(): code is forgotten when it returns
    // Code an event forgot during a replay, [from, to): the replay still
    // holds its program and blocks, and hands over at the next block.
    std::optional<std::pair<uint32_t, uint64_t>> forget_after_replay_;
    bool ram_code_ = false;      // code has run from RAM
    bool finish_block_ = false;  // the replay left the core inside a block
};

}  // namespace hc32sim
