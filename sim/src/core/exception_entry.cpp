// Exception entry and return, SVC, faults as HardFault, and sleep: the parts
// of the core that Unicorn leaves to its user. Unicorn runs the instructions
// (MSR/MRS, CPSIE/CPSID, the banked SP of CONTROL.SPSEL); it reports SVC and
// a branch to an EXC_RETURN value as interrupts and returns from WFI, and the
// core does the rest here: the frame, IPSR, LR and the vector.
#include <unicorn/unicorn.h>

#include <cstring>
#include <stdexcept>

#include <fmt/core.h>

#include "core/poll_skipper.hpp"
#include "core/stack_watch.hpp"
#include "core/translator.hpp"
#include "hc32sim/cpu.hpp"

namespace hc32sim {

namespace {

// Bit 3 set means return to thread mode and bit 2 means the frame is on PSP: 0xFFFFFFFD has both,
// 0xFFFFFFF9 only bit 3, 0xFFFFFFF1 neither.
constexpr uint32_t kReturnToHandler = 0xFFFFFFF1;
constexpr uint32_t kReturnToThreadMsp = 0xFFFFFFF9;
constexpr uint32_t kReturnToThreadPsp = 0xFFFFFFFD;
constexpr uint32_t kReturnThreadBit = 1u << 3;
constexpr uint32_t kReturnPspBit = 1u << 2;
constexpr uint32_t kFrameBytes = 32;     // r0-r3, r12, lr, return address, xPSR
constexpr uint32_t kAlignPad = 1u << 9;  // stacked xPSR: a padding word lies above the frame
constexpr uint32_t kIpsrMask = 0x1FF;
constexpr uint32_t kThumb = 1u << 24;
constexpr uint32_t kSpsel = 1u << 1;  // CONTROL

uint32_t read_reg(uc_engine* uc, int reg) {
    uint32_t v = 0;
    uc_reg_read(uc, reg, &v);
    return v;
}
void write_reg(uc_engine* uc, int reg, uint32_t v) { uc_reg_write(uc, reg, &v); }

std::string exception_name(int n) {
    switch (n) {
        case exc::kNmi:
            return "NMI";
        case exc::kHardFault:
            return "HardFault";
        case exc::kSvc:
            return "SVCall";
        case exc::kPendSv:
            return "PendSV";
        case exc::kSysTick:
            return "SysTick";
        default:
            return n >= exc::kIrq0 ? fmt::format("IRQ {}", n - exc::kIrq0) : fmt::format("exception {}", n);
    }
}

// Compares by subtraction so that address + size cannot wrap: 16 bytes before the end of RAM, a
// size of 32 fails because only 16 remain.
bool in_ram(uint32_t address, uint32_t size) {
    return address >= kRamBase && address - kRamBase <= kRamSize && size <= kRamSize - (address - kRamBase);
}

}  // namespace

bool Cpu::primask() const { return read_reg(uc_, UC_ARM_REG_PRIMASK) & 1; }
uint32_t Cpu::ipsr() const { return read_reg(uc_, UC_ARM_REG_IPSR) & kIpsrMask; }

// Sorts a fault into three outcomes: a plain simulator fault when vectoring is off, a lockup when
// HardFault or NMI priority is already in force, or else a HardFault. The last is only noted here
// and Unicorn stopped; take_exception_work makes the entry later. While one HardFault is waiting,
// a further fault is dropped, so the first address is kept.
void Cpu::core_fault(uint32_t pc, const std::string& what) {
    exact_pc_ = pc;
    if (fault_mode_ != FaultMode::Vector || !exceptions_) {
        fault(what);
    } else if (exceptions_->execution_priority(false) < 0) {
        fault(fmt::format("lockup: {} inside {}", what, exceptions_->active(exc::kNmi) ? "NMI" : "HardFault"));
    } else if (!hard_fault_at_) {
        hard_fault_at_ = pc;
        if (running_) uc_emu_stop(uc_);
    }
    exact_pc_.reset();
}

// Does one piece of waiting work per call and returns false when there was none. A HardFault goes
// before an exception return, and that before an ordinary entry; whatever is left waits for the
// next call.
bool Cpu::take_exception_work() {
    if (hard_fault_at_) {
        const uint32_t pc = *hard_fault_at_;
        // Cleared before enter, because a failure in there can note a new HardFault that a later
        // reset would lose.
        hard_fault_at_.reset();
        enter(exc::kHardFault, pc);
    } else if (exc_return_) {
        const uint32_t value = *exc_return_;
        exc_return_.reset();
        exception_return(value);
    } else if (entry_) {
        const int n = *entry_;
        entry_.reset();
        enter(n, reg(15));
    } else {
        return false;
    }
    return true;
}

// Stacks the eight-word frame on the current stack, then lets enter_handler switch to the vector.
// The return address is a parameter because a HardFault returns to the faulting instruction, while
// other entries pass the present PC.
void Cpu::enter(int n, uint32_t return_address) {
    const uint32_t xpsr = read_reg(uc_, UC_ARM_REG_XPSR);
    const uint32_t control = read_reg(uc_, UC_ARM_REG_CONTROL);
    const bool from_handler = (xpsr & kIpsrMask) != 0;
    const bool on_psp = !from_handler && (control & kSpsel);
    const uint32_t sp = reg(13);
    // ARMv6-M always aligns the frame to 8 bytes, and notes a padding word in
    // the stacked xPSR.
    const uint32_t frame = (sp - kFrameBytes) & ~7u;
    // The frame lies 32 bytes below SP plus its low three bits. An SP ending in 0x104 gives a
    // frame at 0x0E0, 36 bytes down with the padding bit set; 0x108 gives 0x0E8, 32 bytes down
    // without it.
    if (!in_ram(frame, kFrameBytes) || sp - frame > kFrameBytes + 4) {
        const std::string what = fmt::format("stacking for {} at SP {:#010x}, outside RAM", exception_name(n), sp);
        // A HardFault that cannot stack has nothing left to escalate to. Another exception becomes
        // a HardFault first, and that locks up in turn if SP is still bad.
        if (n == exc::kHardFault) {
            exact_pc_ = return_address;
            fault("lockup: " + what);
            exact_pc_.reset();
        } else {
            core_fault(return_address, what);
        }
        return;
    }
    const uint32_t words[8] = {reg(0),
                               reg(1),
                               reg(2),
                               reg(3),
                               reg(12),
                               reg(14),
                               return_address & ~1u,
                               (xpsr & ~kAlignPad) | (frame + kFrameBytes != sp ? kAlignPad : 0)};
    // The words go straight into ram_ and not through a store that Unicorn executes, so
    // forget_code is told the range separately. unstack reads them back in the same order.
    std::memcpy(&ram_[frame - kRamBase], words, sizeof words);
    forget_code(frame, kFrameBytes);
    stack_->stacked(return_address, sp, frame);
    // SP must be set before SPSEL is cleared: while SPSEL is set, the write lands in PSP, where
    // the frame is. The other way round it would overwrite MSP.
    set_reg(13, frame);
    if (on_psp) write_reg(uc_, UC_ARM_REG_CONTROL, control & ~kSpsel);  // handlers run on MSP
    enter_handler(n,
                  from_handler ? kReturnToHandler
                  : on_psp     ? kReturnToThreadPsp
                               : kReturnToThreadMsp,
                  kExceptionEntryCycles);
}

// Starts handler n without stacking anything, so it serves both a fresh entry and tail-chaining,
// where the old frame stays in place. The caller gives the EXC_RETURN value for LR and the cycles
// to charge.
void Cpu::enter_handler(int n, uint32_t exc_return, uint32_t cycles) {
    // The table holds one word per exception number: exception 16 is read at offset 0x40 from
    // VTOR.
    const uint32_t slot = exceptions_->vtor() + 4u * uint32_t(n);
    uint32_t vector = 0;
    try {
        vector = read_u32(slot);
    } catch (const std::out_of_range&) {
        exact_pc_ = reg(15);
        fault(fmt::format("vector of {} at {:#010x}: no memory there", exception_name(n), slot));
        exact_pc_.reset();
        return;
    }
    const uint32_t from = reg(15);
    exceptions_->activate(n);
    const uint32_t xpsr = read_reg(uc_, UC_ARM_REG_XPSR);
    write_reg(uc_, UC_ARM_REG_XPSR, (vector & 1) ? xpsr | kThumb : xpsr & ~kThumb);
    write_reg(uc_, UC_ARM_REG_IPSR, uint32_t(n));  // after xPSR, whose write clears it
    set_reg(14, exc_return);
    set_reg(15, vector & ~1u);
    clock_.advance(cycles);
    // The jump to the handler is no branch of the program. With the block history cleared, the
    // handler's first block is not taken for the target or successor of the interrupted one.
    last_block_ = block_before_ = nullptr;
    taken_target_ = fall_through_ = kNoAddress;
    parked_at_.reset();
    skipper_->forget();
    // Checked after activation, so the fault counts as raised inside handler n: if n is HardFault
    // itself, core_fault reports a lockup.
    if ((vector & 1) == 0)
        core_fault(from, fmt::format("vector of {} ({:#010x} at {:#010x}) has the Thumb bit clear", exception_name(n),
                                     vector, slot));
}

// Ends the running handler in one of three ways: chain to the next exception, go to sleep with the
// frame left on the stack, or unstack it.
void Cpu::exception_return(uint32_t exc_return) {
    ExceptionState& e = *exceptions_;
    if (exc_return != kReturnToHandler && exc_return != kReturnToThreadMsp && exc_return != kReturnToThreadPsp) {
        const uint32_t branch =
            last_block_ && !last_block_->insns.empty() ? last_block_->insns.back().address : reg(15);
        core_fault(branch, fmt::format("exception return with {:#010x}, not an EXC_RETURN of ARMv6-M", exc_return));
        return;
    }
    // IPSR still holds the number of the ending handler. It is deactivated first, so that its own
    // priority no longer counts when preempting looks for the next one.
    e.deactivate(int(ipsr()), 0);
    // Tail-chaining: what outranks the context returned to runs without
    // unstacking and stacking again.
    if (int next = e.preempting(primask())) {
        // The same exc_return is passed on, so the last handler of the chain unstacks the one
        // frame that all of them share.
        enter_handler(next, exc_return, kTailChainCycles);
        return;
    }
    if ((exc_return & kReturnThreadBit) && e.sleep_on_exit) {
        sleep_ = Sleep::OnExit;
        // Kept for sleep(), which on waking either chains from this value or unstacks with it.
        sleep_return_ = exc_return;
        return;
    }
    unstack(exc_return);
}

void Cpu::unstack(uint32_t exc_return) {
    const bool to_thread = exc_return & kReturnThreadBit;
    const bool psp = exc_return & kReturnPspBit;
    // Reads the banked register by name, since the SP in use here is the handler's MSP even when
    // the frame is on PSP.
    const uint32_t sp = read_reg(uc_, psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
    if (!in_ram(sp, kFrameBytes)) {
        const uint32_t branch =
            last_block_ && !last_block_->insns.empty() ? last_block_->insns.back().address : reg(15);
        core_fault(branch, fmt::format("unstacking from SP {:#010x}, outside RAM", sp));
        return;
    }
    uint32_t w[8];
    std::memcpy(w, &ram_[sp - kRamBase], sizeof w);
    const uint32_t stacked = w[7];
    const uint32_t to = to_thread ? 0 : stacked & kIpsrMask;
    // Mode first: the banked SP follows IPSR and CONTROL.SPSEL.
    write_reg(uc_, UC_ARM_REG_IPSR, to);
    if (psp) write_reg(uc_, UC_ARM_REG_CONTROL, read_reg(uc_, UC_ARM_REG_CONTROL) | kSpsel);
    for (unsigned r = 0; r < 4; ++r) set_reg(r, w[r]);
    set_reg(12, w[4]);
    set_reg(14, w[5]);
    set_reg(15, w[6] & ~1u);
    write_reg(uc_, UC_ARM_REG_XPSR, stacked & ~(kIpsrMask | kAlignPad));
    // Written again because the xPSR write above clears it.
    write_reg(uc_, UC_ARM_REG_IPSR, to);
    // SP comes last, once the mode selects the right bank. A frame at 0x0E0 with the padding bit
    // set gives back 0x0E0 + 32 + 4 = 0x104.
    set_reg(13, sp + kFrameBytes + ((stacked & kAlignPad) ? 4 : 0));
    exceptions_->set_current(int(to));
    clock_.advance(kExceptionReturnCycles);
    last_block_ = block_before_ = nullptr;
    taken_target_ = fall_through_ = kNoAddress;
    skipper_->forget();
}

void Cpu::svc(uint32_t next_pc) {
    ExceptionState& e = *exceptions_;
    const int now = e.execution_priority(primask());
    // A lower number is more urgent, and equal is not enough: an SVC inside a handler of SVCall's
    // own priority escalates. An accepted SVC is entered only after Unicorn stops. next_pc lies
    // past the two-byte SVC, hence the - 2 for the fault address.
    if (e.priority(exc::kSvc) < now) {
        e.set_pending(exc::kSvc);
        entry_ = exc::kSvc;
        uc_emu_stop(uc_);
        return;
    }
    core_fault(next_pc - 2, fmt::format("SVC at execution priority {} that SVCall (priority {}) cannot preempt "
                                        "escalates to HardFault",
                                        now, e.priority(exc::kSvc)));
}

// Decides before block b runs whether an event falls inside it and may raise an interrupt. True
// means Unicorn was told to stop, for an entry now or for a shortened block; false lets b run
// whole. extra holds cycles due before its first instruction.
bool Cpu::interrupt_inside(const core::Block& b, uint32_t& extra, bool may_cut) {
    const SimTime next = clock_.scheduler().next_event_time();
    if (next == kNever || b.insns.empty()) return false;
    // Cycles from now after which the next event has run.
    const std::optional<uint64_t> before = clock_.cycles_before(next);
    const uint64_t need = before ? *before + 1 : 0;
    // An event past the block's end, or one that no armed interrupt can follow, needs no cut.
    if (need >= extra + b.cycles || !exceptions_->armed(primask())) return false;
    // The first instruction boundary at or after it.
    uint64_t at = extra;
    // With extra 1, instructions of 2, 1 and 3 cycles and need 3, the first brings at to 3, so the
    // cut falls before the second. With need 6 the loop reaches the block's end and nothing is
    // cut.
    size_t j = 0;
    while (j < b.insns.size() && at < need) at += b.insns[j++].cycles;
    if (j == 0) {  // within the taken branch's extra cycle, or due now
        clock_.advance(extra);
        // Already paid by the advance; zeroed through the reference so that the caller does not
        // charge it twice.
        extra = 0;
        if (int n = exceptions_->preempting(primask())) {
            entry_ = n;
            uc_emu_stop(uc_);
            return true;
        }
        return false;
    }
    if (j >= b.insns.size() || !may_cut) return false;
    // Unicorn runs a translated block to its end: translate it again up to
    // the boundary (run_loop drops the short one afterwards).
    interrupt_at_ = b.insns[j].address;
    uc_ctl_remove_cache(uc_, b.address, uint64_t(b.address) + b.size);
    uc_emu_stop(uc_);
    return true;
}

bool Cpu::woken() const {
    const ExceptionState& e = *exceptions_;
    // PRIMASK keeps an interrupt from being taken, not from waking WFI.
    if (sleep_ == Sleep::Wfe) return e.event || e.preempting(primask()) != 0;
    return e.preempting(false) != 0;
}

// Advances time from event to event until the core wakes, which returns nullopt, or a stop reason
// arises. On a stop other than waking, sleep_ keeps its value, so a later call goes on sleeping.
std::optional<CpuStop> Cpu::sleep() {
    Scheduler& scheduler = clock_.scheduler();
    for (;;) {
        if (woken()) {
            const Sleep was = sleep_;
            sleep_ = Sleep::Awake;
            if (was == Sleep::Wfe) exceptions_->event = false;
            if (was == Sleep::OnExit) {
                if (int next = exceptions_->preempting(primask())) enter_handler(next, sleep_return_, kTailChainCycles);
                else unstack(sleep_return_);
            } else if (int n = exceptions_->preempting(primask())) {
                // With PRIMASK set, WFI wakes but preempting finds nothing to take, and execution
                // simply continues at the present PC.
                enter(n, reg(15));
            }
            // The entry or unstacking just made can itself have faulted.
            return faulted_ ? std::optional(CpuStop::Fault) : std::nullopt;
        }
        if (faulted_) return CpuStop::Fault;  // a model's fault at an event
        if (stop_requested_) {
            stop_requested_ = false;
            return CpuStop::StopRequested;
        }
        if (scheduler.now() >= until_) return CpuStop::TimeReached;
        const uint64_t now = clock_.cycles();
        if (now >= cycle_limit_) return CpuStop::BudgetExhausted;
        const SimTime wake = std::min(scheduler.next_event_time(), until_);
        // Reached only with neither an event nor a time limit ahead; with a finite until_ the core
        // just sleeps up to it.
        if (wake == kNever) {
            fault(fmt::format("{} with no interrupt to wake the core: nothing is scheduled",
                              sleep_ == Sleep::Wfe ? "WFE" : "WFI"));
            return CpuStop::Fault;
        }
        // Straight to the first cycle at which the event has run.
        const std::optional<uint64_t> before = clock_.cycles_before(wake);
        // Both arguments are at least 1, as now is below cycle_limit_ here, so each round moves
        // time forward. With 99 cycles before the event and 40 left in the budget it advances 40,
        // and the next round reports BudgetExhausted unless something woke the core.
        clock_.advance(std::min((before ? *before : 0) + 1, cycle_limit_ - now));
    }
}

}  // namespace hc32sim
