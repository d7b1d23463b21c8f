// The core's side of a debugger: breakpoints as Unicorn code hooks on their
// addresses alone, watchpoints as memory hooks on their ranges (peripheral
// registers in the page callbacks), single steps as runs of one
// instruction. Nothing here runs while no debugger is attached.
//
// Time: the clock runs through a block as it executes and the rest of the
// block is settled when the run ends. A halt inside a block cuts the block
// short at the halt, so that only the instructions before it are paid; the
// run resumes with a block of its own that starts there (never a branch
// target, so without a taken-branch cycle). Every instruction and access
// thus lands on the cycle it would have had without the halt.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/debug_state.hpp"
#include "core/translator.hpp"

namespace hc32sim {

using core::DebugState;

struct DebugHooks {
    static void code(uc_engine*, uint64_t address, uint32_t, void* self) {
        static_cast<Cpu*>(self)->debug_code(uint32_t(address));
    }
    static void memory(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
        static_cast<Cpu*>(self)->debug_access(uint32_t(address), unsigned(size), type == UC_MEM_WRITE, false);
    }
};

namespace {

constexpr int kSystemUcReg[] = {UC_ARM_REG_XPSR, UC_ARM_REG_MSP, UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK,
                                UC_ARM_REG_CONTROL};

bool matches(WatchKind kind, bool write) { return kind == WatchKind::Access || (kind == WatchKind::Write) == write; }

}  // namespace

void Cpu::attach_debugger(bool on) {
    set_debugger_attached(on);
    if (on && !debug_) debug_ = std::make_unique<DebugState>();
    if (on || !debug_) return;
    for (const auto& [address, hook] : debug_->breakpoints) {
        uc_hook_del(uc_, hook);
        uc_ctl_remove_cache(uc_, address, uint64_t(address) + 2);
    }
    for (const DebugState::Watch& w : debug_->watches) uc_hook_del(uc_, w.hook);
    debug_.reset();
}

bool Cpu::set_breakpoint(uint32_t address, bool on) {
    if (!debug_) return false;
    address &= ~1u;
    auto it = debug_->breakpoints.find(address);
    if (on == (it != debug_->breakpoints.end())) return true;
    if (on) {
        uc_hook hook;
        if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(DebugHooks::code), this, address, address) !=
            UC_ERR_OK)
            return false;
        debug_->breakpoints.emplace(address, hook);
    } else {
        uc_hook_del(uc_, it->second);
        debug_->breakpoints.erase(it);
    }
    // Code translated before has no call to the hook (or still has one).
    uc_ctl_remove_cache(uc_, address, uint64_t(address) + 2);
    return true;
}

bool Cpu::set_watchpoint(uint32_t address, uint32_t length, WatchKind kind, bool on) {
    if (!debug_ || length == 0 || address + (length - 1) < address) return false;
    auto& watches = debug_->watches;
    auto it = std::find_if(watches.begin(), watches.end(), [&](const DebugState::Watch& w) {
        return w.address == address && w.length == length && w.kind == kind;
    });
    if (!on) {
        if (it != watches.end()) {
            uc_hook_del(uc_, it->hook);
            watches.erase(it);
        }
        return true;
    }
    if (it != watches.end()) return true;
    int types = kind == WatchKind::Write  ? UC_HOOK_MEM_WRITE
                : kind == WatchKind::Read ? UC_HOOK_MEM_READ
                                          : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
    uc_hook hook;
    if (uc_hook_add(uc_, &hook, types, reinterpret_cast<void*>(DebugHooks::memory), this, address,
                    uint64_t(address) + length - 1) != UC_ERR_OK)
        return false;
    watches.push_back({address, length, kind, hook});
    return true;
}

const DebugHalt& Cpu::debug_halt() const {
    static const DebugHalt none;
    return debug_ ? debug_->halt : none;
}

uint32_t Cpu::system_reg(SystemReg r) const {
    uint32_t v = 0;
    uc_reg_read(uc_, kSystemUcReg[unsigned(r)], &v);
    return v;
}

void Cpu::set_system_reg(SystemReg r, uint32_t value) { uc_reg_write(uc_, kSystemUcReg[unsigned(r)], &value); }

CpuStop Cpu::step() {
    if (!debug_) throw std::logic_error("step: no debugger attached");
    debug_->stepping = true;
    debug_->halt = DebugHalt{DebugHalt::Kind::Step, reg(15)};
    // Unicorn counts instructions only in code translated while it counts:
    // a block translated by a run before would run to its end.
    uc_ctl_remove_cache(uc_, reg(15), uint64_t(reg(15)) + 2);
    CpuStop s = run_loop({kNever, UINT64_MAX, kNoAddress});
    debug_->stepping = false;
    return s;
}

// --- Called by the core ------------------------------------------------

void Cpu::debug_resumes() {
    DebugState& d = *debug_;
    uint32_t pc = reg(15);
    d.step_over = d.breakpoints.contains(pc) ? pc : kNoAddress;
    d.watch_pass_pc = d.halted_at_watch && d.halt.pc == pc ? pc : kNoAddress;
    d.watch_pass_entries = 0;
    d.halted_at_watch = false;
}

void Cpu::debug_run_starts() {
    DebugState& d = *debug_;
    d.halted_before_charge = false;
    d.step_entries = 0;
    if (d.stepping) d.halt.pc = reg(15);  // where this start's one instruction is
}

Cpu::DebugEntry Cpu::debug_block_entry(uint32_t address, uint32_t size) {
    DebugState& d = *debug_;
    if (d.undo) return DebugEntry::Halt;  // a watch halted the core in the block before: this one does not run
    // A step's instruction ended its block: Unicorn enters the next one
    // before it stops, which must then neither run nor be charged.
    if (d.stepping && d.step_entries++ > 0) {
        d.halted_before_charge = true;
        stop(CpuStop::DebugHalt);
        return DebugEntry::Halt;
    }
    // The watched instruction passes once: in the block the run resumed with.
    if (d.watch_pass_pc != kNoAddress && ++d.watch_pass_entries > 1) d.watch_pass_pc = kNoAddress;
    if (d.breakpoints.contains(address) && address != d.step_over) {
        d.halt = DebugHalt{DebugHalt::Kind::Breakpoint, address};
        d.halted_before_charge = true;
        stop(CpuStop::DebugHalt);
        return DebugEntry::Halt;
    }
    // A skipped poll would pass a breakpoint in it, or reads a watch should see.
    auto holds_breakpoint = [&](uint32_t from, uint32_t bytes) {
        auto it = d.breakpoints.lower_bound(from);
        return it != d.breakpoints.end() && it->first < from + bytes;
    };
    bool watched_reads = std::any_of(d.watches.begin(), d.watches.end(),
                                     [](const DebugState::Watch& w) { return w.kind != WatchKind::Write; });
    if (watched_reads || holds_breakpoint(address, size) ||
        (last_block_ && holds_breakpoint(last_block_->address, last_block_->size)))
        return DebugEntry::RunUnskipped;
    return DebugEntry::Run;
}

void Cpu::debug_code(uint32_t address) {
    DebugState& d = *debug_;
    if (address == d.step_over) {
        d.step_over = kNoAddress;
        return;
    }
    if (stop_) return;  // halting already
    d.halt = DebugHalt{DebugHalt::Kind::Breakpoint, address};
    stop(CpuStop::DebugHalt);
}

bool Cpu::debug_access(uint32_t address, unsigned size, bool write, bool peripheral) {
    DebugState& d = *debug_;
    // The rest of an instruction being taken back stays off the bus too.
    if (d.undo) return peripheral;
    if (!peripheral) {
        // Unicorn's hooks may see the peripheral pages as well; those are the page callbacks' part.
        auto& pages = bus_.pages();
        if (std::find(pages.begin(), pages.end(), address & ~(kPageSize - 1)) != pages.end()) return false;
    }
    const DebugState::Watch* hit = nullptr;
    for (const DebugState::Watch& w : d.watches)
        if (address < w.address + w.length && w.address < address + size && matches(w.kind, write)) {
            hit = &w;
            break;
        }
    if (!hit) return false;
    uint32_t insn = locate(Access{address, size, write});
    if (insn == d.watch_pass_pc) return false;

    DebugState::Undo u{};
    for (unsigned r = 0; r < 15; ++r) u.regs[r] = reg(r);
    u.insn = insn;
    u.ram.resize(kRamSize);
    read_memory(kRamBase, u.ram.data(), kRamSize);
    d.undo = std::move(u);
    d.halt = DebugHalt{DebugHalt::Kind::Watchpoint, insn, address, hit->kind};
    stop(CpuStop::DebugHalt);
    return true;
}

void Cpu::debug_run_ended() {
    DebugState& d = *debug_;
    if (d.stepping && !stop_ && !faulted_) stop_ = CpuStop::DebugHalt;  // its one instruction ran
    if (stop_ != CpuStop::DebugHalt) return;
    uint32_t pc = reg(15);
    if (d.undo) {
        const DebugState::Undo& u = *d.undo;
        for (unsigned r = 0; r < 15; ++r) set_reg(r, u.regs[r]);
        std::memcpy(ram_.data(), u.ram.data(), kRamSize);  // not write_memory: the block's state must stay
        pc = u.insn;
        set_reg(15, pc);
        d.undo.reset();
        d.halted_at_watch = true;
    }
    const uint32_t step_from = d.halt.pc;
    d.halt.pc = pc;
    if (d.halted_before_charge || !last_block_ || pending_store_) return;
    const core::Block& b = *last_block_;
    if (pc < b.address || pc >= b.address + b.size) return;
    if (d.halt.kind == DebugHalt::Kind::Step) {
        // Still inside the block only if the step did not end it (a branch may land anywhere).
        auto in = std::find_if(b.insns.begin(), b.insns.end(),
                               [&](const core::InsnInfo& i) { return i.address == step_from; });
        if (in == b.insns.end() || in + 1 == b.insns.end() || pc != step_from + in->size) return;
    }
    uint32_t ran = block_start_;
    for (const core::InsnInfo& in : b.insns)
        if (in.address < pc) ran += in.cycles;
    block_cost_ = std::max(ran, charged_);
    taken_target_ = kNoAddress;
}

}  // namespace hc32sim
