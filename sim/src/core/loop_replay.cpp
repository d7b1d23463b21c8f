// The core's part of the loop replay (core/loop_replay.hpp): recording an
// iteration from the hooks, replaying the program, and leaving the core in
// the state executing would have left it wherever the replay stops.
#include "core/loop_replay.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

#include "core/cycle_costs.hpp"
#include "core/debug_state.hpp"
#include "core/poll_skipper.hpp"
#include "core/translator.hpp"
#include "hc32sim/cpu.hpp"

namespace hc32sim {

using core::Block;
using core::LoopTrace;
using core::RegSnapshot;
using core::ReplayOp;
using core::ReplayProgram;

namespace {

// An iteration longer than this is not an idle poll worth replaying.
constexpr size_t kMaxTraceBlocks = 1024;
constexpr size_t kMaxTraceAccesses = 4096;
constexpr size_t kMaxPrograms = 4;
constexpr unsigned kMaxFruitless = 8;
constexpr uint32_t kFirstBackoff = 16;
constexpr uint32_t kLastBackoff = 1u << 14;

// R0..R12, SP, LR and xPSR, as uc_reg_read_batch takes them.
constexpr int kSnapshotIds[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                  UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                  UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                  UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};

RegSnapshot read_snapshot(uc_engine* uc) {
    uint32_t v[16];
    void* p[16];
    for (int i = 0; i < 16; ++i) p[i] = &v[i];
    uc_reg_read_batch(uc, const_cast<int*>(kSnapshotIds), p, 16);
    RegSnapshot s;
    std::memcpy(s.r, v, sizeof s.r);
    s.flags = uint8_t(v[15] >> 28);
    return s;
}

// `s` with the registers and flags the replay holds itself taken from it.
RegSnapshot with_changing(const RegSnapshot& s, uint16_t regs, uint8_t flags, const core::LoopReplayState& st) {
    RegSnapshot out = s;
    for (unsigned m = regs & 0x7FFFu; m; m &= m - 1) out.r[__builtin_ctz(m)] = st.t[__builtin_ctz(m)];
    out.flags = uint8_t((s.flags & ~flags) | (st.flags & flags)) & 0xF;
    return out;
}

void write_snapshot(uc_engine* uc, const RegSnapshot& s, uint32_t pc) {
    uint32_t xpsr = 0;
    uc_reg_read(uc, UC_ARM_REG_XPSR, &xpsr);
    uint32_t v[17];
    std::memcpy(v, s.r, sizeof s.r);
    v[15] = (xpsr & 0x0FFFFFFFu) | (uint32_t(s.flags) << 28);
    v[16] = pc;
    int ids[17];
    std::memcpy(ids, kSnapshotIds, sizeof kSnapshotIds);
    ids[16] = UC_ARM_REG_PC;
    void* const p[17] = {&v[0], &v[1],  &v[2],  &v[3],  &v[4],  &v[5],  &v[6],  &v[7], &v[8],
                         &v[9], &v[10], &v[11], &v[12], &v[13], &v[14], &v[15], &v[16]};
    uc_reg_write_batch(uc, ids, p, 17);
}

bool same_regs(const RegSnapshot& a, const RegSnapshot& b) {
    return std::memcmp(a.r, b.r, sizeof a.r) == 0 && a.flags == b.flags;
}

// The skipper's view of a replayed iteration's registers.
class ArrayRegs final : public core::SkipRegs {
public:
    explicit ArrayRegs(const RegSnapshot& s) {
        std::memcpy(r_, s.r, sizeof s.r);
        r_[15] = 0;
    }
    uint32_t get(unsigned r) const override { return r_[r & 15]; }
    void set(unsigned r, uint32_t value) override { r_[r & 15] = value; }
    void store(RegSnapshot& s) const { std::memcpy(s.r, r_, sizeof s.r); }

private:
    uint32_t r_[16];
};

}  // namespace

bool Cpu::replay_allowed() const {
    // Code in RAM would not see the replay's stores to RAM. A stop address
    // is met only by executing, and so are a debugger's steps and watches.
    const bool debugger_quiet = !debug_ || (debug_->watches.empty() && !debug_->stepping && !debug_->undo);
    return loop_ && !ram_code_ && stop_address_ == kNoAddress && skipper_->enabled() && debugger_quiet &&
           !bus_.recording() && !(exceptions_ && (exceptions_->sources_enabled() || exceptions_->any_pending()));
}

bool Cpu::breakpoint_in(const ReplayProgram& p) const {
    if (!debug_ || debug_->breakpoints.empty()) return false;
    return std::any_of(p.blocks.begin(), p.blocks.end(), [&](const LoopTrace::BlockRun& run) {
        auto it = debug_->breakpoints.lower_bound(run.block->address);
        return it != debug_->breakpoints.end() && it->first < run.block->address + run.block->size;
    });
}

void Cpu::replay_forget(bool programs) {
    if (!loop_) return;
    if (recording_) loop_->trace = LoopTrace{};
    recording_ = false;
    loop_->pending.active = false;
    loop_->paused = false;
    if (programs) {
        loop_->programs.clear();
        loop_->program = -1;
    }
}

uint64_t Cpu::replayed_iterations() const { return loop_ ? loop_->iterations : 0; }

// --- Recording ---------------------------------------------------------

void Cpu::record_start(const Block& head) {
    core::LoopReplayState& st = *loop_;
    st.trace = LoopTrace{};
    st.trace.head = head.address;
    st.trace.start_regs = read_snapshot(uc_);
    st.trace.start_ram = ram_;
    st.other_heads.clear();
    st.start_cycle = clock_.cycles();
    st.pending.active = false;
    recording_ = true;
}

void Cpu::record_consideration(const Block& b, bool taken) {
    core::LoopReplayState& st = *loop_;
    if (st.pending.active && st.pending.address == b.address) return;  // considered again after a stop
    st.pending.active = true;
    st.pending.address = b.address;
    st.pending.considered = skipper_->considers(b, last_block_, taken);
    st.pending.at = clock_.cycles() - st.start_cycle;
    st.pending.skipped_before = skipper_->skipped_cycles();
    st.pending.regs = read_snapshot(uc_);
}

void Cpu::record_block(const Block& b, bool taken) {
    core::LoopReplayState& st = *loop_;
    if (st.trace.blocks.size() >= kMaxTraceBlocks) {
        record_too_long();
        return;
    }
    if (!st.pending.active || st.pending.address != b.address || !replay_allowed()) {
        replay_forget(false);
        return;
    }
    LoopTrace::BlockRun run;
    run.block = &b;
    run.pred = last_block_;
    run.taken = taken;
    run.considered = st.pending.considered;
    run.skipped = skipper_->skipped_cycles() - st.pending.skipped_before;
    run.at_pre = st.pending.at;
    run.at_post = clock_.cycles() - st.start_cycle;
    run.pre = st.pending.regs;
    run.post = run.skipped ? read_snapshot(uc_) : run.pre;
    run.first_access = uint32_t(st.trace.accesses.size());
    st.trace.blocks.push_back(run);
    st.pending.active = false;
}

void Cpu::record_access(uint32_t address, unsigned width, bool write, uint32_t value) {
    core::LoopReplayState& st = *loop_;
    if (st.trace.accesses.size() >= kMaxTraceAccesses) {
        record_too_long();
        return;
    }
    LoopTrace::Access a;
    a.address = address;
    a.width = uint8_t(width);
    a.write = write;
    a.value = value;
    st.trace.accesses.push_back(a);
}

void Cpu::record_peripheral(bool write, uint32_t value) {
    core::LoopReplayState& st = *loop_;
    if (st.trace.accesses.empty()) {
        replay_forget(false);
        return;
    }
    LoopTrace::Access& a = st.trace.accesses.back();
    a.peripheral = true;
    a.at = clock_.cycles() - st.start_cycle;
    if (!write) a.value = value;
    a.regs = uint32_t(st.trace.snapshots.size());
    st.trace.snapshots.push_back(read_snapshot(uc_));
}

void Cpu::record_run_ends(CpuStop why) {
    if (!recording_) return;
    // A recording goes on in the next run only from where this one stopped.
    if (why == CpuStop::TimeReached || why == CpuStop::BudgetExhausted) loop_->stopped_regs = read_snapshot(uc_);
    else replay_forget(false);
}

void Cpu::record_run_starts() {
    if (recording_ && !same_regs(read_snapshot(uc_), loop_->stopped_regs)) replay_forget(false);
}

void Cpu::record_too_long() {
    back_off(loop_->trace.head);
    replay_forget(false);
}

void Cpu::back_off(uint32_t head) {
    for (auto& o : loop_->backoffs)
        if (o.head == head) {
            o.wait = o.next;
            o.next = std::min(o.next * 2, kLastBackoff);
            return;
        }
    loop_->backoffs.push_back({head, kFirstBackoff, kFirstBackoff * 2});
}

// --- At a loop's head ----------------------------------------------------

bool Cpu::replay_at_head(const Block& b) {
    core::LoopReplayState& st = *loop_;
    if (!replay_allowed()) {
        replay_forget(false);
        return false;
    }
    auto backing_off = [&](uint32_t head) {
        return std::any_of(st.backoffs.begin(), st.backoffs.end(),
                           [&](const auto& o) { return o.head == head && o.wait > 0; });
    };
    if (recording_ && st.trace.head != b.address) {
        // A loop in a function the recorded iteration calls is part of it,
        // and so is another loop of the same function met once. Met again,
        // that one runs more often than the one recorded, and a loop of a
        // function the recorded one has returned to is outside it: learn
        // those instead.
        const uint32_t sp = reg(13), start_sp = st.trace.start_regs.r[13];
        if (sp < start_sp || backing_off(b.address)) return false;
        if (sp == start_sp &&
            std::find(st.other_heads.begin(), st.other_heads.end(), b.address) == st.other_heads.end()) {
            st.other_heads.push_back(b.address);
            return false;
        }
        replay_forget(false);
    }
    // The head met again before any block ran: the run stopped right where
    // the recording began, and it goes on from there.
    if (recording_ && st.trace.blocks.empty()) return false;
    if (recording_) {
        recording_ = false;
        st.trace.end_regs = read_snapshot(uc_);
        st.trace.end_ram = ram_;
        st.trace.cycles = clock_.cycles() - st.start_cycle;
        core::LoopAnalysis a = core::analyse_loop(st.trace, *translator_, flash_);
        st.trace = LoopTrace{};
        if (!a.program) {
            back_off(b.address);
            return false;
        }
        if (st.programs.size() >= kMaxPrograms) st.programs.erase(st.programs.begin());
        st.programs.push_back(std::move(*a.program));
        st.fruitless = 0;
    }
    // A loop may have been learnt in several states (called from several places, say).
    std::optional<RegSnapshot> now;
    for (size_t i = st.programs.size(); i-- > 0;) {
        if (st.programs[i].head != b.address) continue;
        if (!now) now = read_snapshot(uc_);
        if (st.programs[i].holds_for(*now, ram_) && !breakpoint_in(st.programs[i])) {
            st.program = int(i);
            for (int r = 0; r < 15; ++r) st.t[r] = now->r[r];
            st.flags = now->flags;
            replay_due_ = true;
            return true;
        }
    }
    for (auto& o : st.backoffs)
        if (o.head == b.address && o.wait > 0) {
            --o.wait;
            return false;
        }
    record_start(b);
    return false;
}

// --- Replay --------------------------------------------------------------

bool Cpu::replay_may_resume() {
    if (!loop_ || !loop_->paused) return false;
    loop_->paused = false;
    if (!replay_allowed() || reg(15) != loop_->paused_pc || loop_->program < 0 ||
        breakpoint_in(loop_->programs[size_t(loop_->program)]))
        return false;
    return same_regs(read_snapshot(uc_), loop_->paused_regs);
}

void Cpu::replay_leave_at(const RegSnapshot& regs, uint32_t pc, const Block* last) {
    write_snapshot(uc_, regs, pc);
    last_block_ = last;
    block_before_ = nullptr;
    taken_target_ = last ? last->taken_target : kNoAddress;
    fall_through_ = last ? last->address + last->size : kNoAddress;
    block_start_ = block_cost_ = charged_ = accesses_ = 0;
    parked_at_.reset();
    stopped_before_ = kNoAddress;
}

std::optional<CpuStop> Cpu::replay(bool resume) {
    replaying_ = true;
    std::optional<CpuStop> s = replay_program(resume);
    replaying_ = false;
    if (forget_after_replay_) {
        auto [from, to] = *forget_after_replay_;
        forget_after_replay_.reset();
        forget_code(from, uint32_t(to - from));
    }
    return s;
}

std::optional<CpuStop> Cpu::replay_program(bool resume) {
    core::LoopReplayState& st = *loop_;
    const ReplayProgram& p = st.programs[size_t(st.program)];
    size_t i = resume ? st.cursor : 0;
    uint64_t base = resume ? st.base : clock_.cycles();
    uint64_t done_at_start = st.iterations;
    skipper_->forget();
    // The first cycle at which anything but the replay itself can happen:
    // an event falls due, the run's time or cycle limit is reached, a model
    // has asked for a stop or an exception. Below it, a block start needs
    // no clock move and no checks: nothing could see either. The cycles of
    // a time stay the same while the core clock does.
    uint64_t attention = 0;
    uint32_t hz = 0;
    SimTime event = kNever;
    uint64_t until_cycle = UINT64_MAX, event_cycle = UINT64_MAX;
    auto cycle_of = [&](SimTime t) {
        if (t == kNever) return UINT64_MAX;
        std::optional<uint64_t> before = clock_.cycles_before(t);
        return before ? clock_.cycles() + *before + 1 : clock_.cycles();
    };
    auto look_ahead = [&] {
        const SimTime next = clock_.scheduler().next_event_time();
        if (hz != clock_.hclk_hz()) {
            hz = clock_.hclk_hz();
            until_cycle = cycle_of(until_);
            event = next;
            event_cycle = cycle_of(next);
        } else if (next != event) {
            event = next;
            event_cycle = cycle_of(next);
        }
        attention = std::min({cycle_limit_, until_cycle, event_cycle});
        if (stop_requested_ || faulted_ || forget_after_replay_ ||
            (exceptions_ && (exceptions_->sources_enabled() || exceptions_->any_pending())))
            attention = 0;
    };
    auto advance_to = [&](uint64_t at) {
        uint64_t target = base + at;
        if (target > clock_.cycles()) clock_.advance(target - clock_.cycles());
    };
    look_ahead();
    // Leaving before a whole iteration, again and again: this loop does not replay.
    auto left = [&]() -> std::optional<CpuStop> {
        if (st.iterations == done_at_start && ++st.fruitless >= kMaxFruitless) {
            back_off(p.head);
            st.programs.erase(st.programs.begin() + st.program);
            st.program = -1;
        }
        return std::nullopt;
    };
    auto pause = [&](size_t at, const LoopTrace::BlockRun& run, const RegSnapshot& regs, uint64_t skipped,
                     CpuStop why) {
        replay_leave_at(regs, run.block->address, run.pred);
        st.paused = true;
        st.cursor = at;
        st.base = base;
        st.paused_regs = regs;
        st.paused_skipped = skipped;
        st.paused_pc = run.block->address;
        return why;
    };
    auto memory = [&](uint32_t offset) { return ram_.data() + offset; };

    for (;;) {
        for (; i < p.ops.size(); ++i) {
            const ReplayOp& op = p.ops[i];
            switch (op.kind) {
                case ReplayOp::BlockStart: {
                    const LoopTrace::BlockRun& run = p.blocks[op.index];
                    if (base + run.at_pre < attention && !run.considered && !resume)
                        break;  // the block runs, as recorded
                    advance_to(run.at_pre);
                    // Going on where a run stopped: inside a wait, perhaps, partly skipped.
                    const bool again = resume && i == st.cursor;
                    RegSnapshot now =
                        again ? st.paused_regs : with_changing(run.pre, op.tainted_regs, op.tainted_flags, st);
                    uint64_t skipped = again ? st.paused_skipped : 0;
                    resume = false;
                    if (faulted_) {
                        replay_leave_at(now, run.block->address, run.pred);
                        return CpuStop::Fault;
                    }
                    if (stop_requested_) {
                        stop_requested_ = false;
                        replay_leave_at(now, run.block->address, run.pred);
                        return CpuStop::StopRequested;
                    }
                    if (forget_after_replay_ ||
                        (exceptions_ && (exceptions_->sources_enabled() || exceptions_->any_pending()))) {
                        replay_leave_at(now, run.block->address, run.pred);
                        return left();
                    }
                    if (run.considered) {
                        // The skipper decides again, on this iteration's state and limits, as in the core.
                        ArrayRegs regs(now);
                        std::optional<uint64_t> planned =
                            skipper_->plan(*run.block, *run.pred, run.taken, {until_, cycle_limit_}, regs);
                        if (planned && *planned) {
                            skipper_->skip(*planned);
                            skipped += *planned;
                            regs.store(now);
                        }
                    }
                    if (clock_.scheduler().now() >= until_) return pause(i, run, now, skipped, CpuStop::TimeReached);
                    if (clock_.cycles() >= cycle_limit_) return pause(i, run, now, skipped, CpuStop::BudgetExhausted);
                    look_ahead();
                    // The block runs now: as recorded, or the core runs it.
                    if (run.considered &&
                        (skipped != run.skipped ||
                         !same_regs(now, with_changing(run.post, op.tainted_regs, op.tainted_flags, st)))) {
                        replay_leave_at(now, run.block->address, run.pred);
                        return left();
                    }
                    break;
                }
                case ReplayOp::PeripheralRead: {
                    advance_to(op.at);
                    exact_pc_ = op.insn;
                    uint32_t v = bus_.read(op.address, op.width);
                    exact_pc_.reset();
                    look_ahead();  // the access may have scheduled events
                    if (v != op.value || faulted_) {
                        // Different news from the peripheral: the core goes on right after the load.
                        RegSnapshot regs = with_changing(p.snapshots[op.index], op.tainted_regs, op.tainted_flags, st);
                        uint32_t x = v;
                        if (op.width < 4) {
                            uint32_t mask = (1u << (8 * op.width)) - 1;
                            x &= mask;
                            if (op.sign && (x >> (8 * op.width - 1))) x |= ~mask;
                        }
                        regs.r[op.rd] = x;
                        replay_leave_at(regs, op.next_pc, nullptr);
                        finish_block_ = true;
                        if (faulted_) return CpuStop::Fault;
                        return left();
                    }
                    break;
                }
                case ReplayOp::PeripheralWrite: {
                    advance_to(op.at);
                    uint32_t v = op.src >= 0 ? st.t[op.src] : op.value;
                    if (op.width < 4) v &= (1u << (8 * op.width)) - 1;
                    exact_pc_ = op.insn;
                    bus_.write(op.address, op.width, v);
                    exact_pc_.reset();
                    look_ahead();
                    if (faulted_) {
                        // The model refused the store: the core stops right after it.
                        replay_leave_at(with_changing(p.snapshots[op.index], op.tainted_regs, op.tainted_flags, st),
                                        op.next_pc, nullptr);
                        finish_block_ = true;
                        return CpuStop::Fault;
                    }
                    break;
                }
                case ReplayOp::RamStore: {
                    uint32_t v = op.src >= 0 ? st.t[op.src] : op.value;
                    std::memcpy(memory(op.address), &v, op.width);
                    break;
                }
                case ReplayOp::RamLoad: {
                    uint32_t v = 0;
                    std::memcpy(&v, memory(op.address), op.width);
                    if (op.width < 4 && op.sign && (v >> (8 * op.width - 1))) v |= ~((1u << (8 * op.width)) - 1);
                    st.t[op.rd] = v;
                    break;
                }
                case ReplayOp::Alu: {
                    uint32_t a = op.rn >= 0 ? st.t[op.rn] : op.imm_a;
                    uint32_t b = op.rm >= 0 ? st.t[op.rm] : op.value;
                    uint8_t f = st.flags;
                    uint32_t r = core::replay_alu(op.alu, a, b, f);
                    if (op.rd >= 0) st.t[op.rd] = r;
                    if (op.sets_flags) st.flags = f;
                    break;
                }
                case ReplayOp::Guard: {
                    if (core::replay_condition(op.cc, st.flags) != op.taken) {
                        // The branch goes the other way this time.
                        const LoopTrace::BlockRun& run = p.blocks[op.index];
                        const size_t next = op.index + 1 < p.blocks.size() ? op.index + 1 : 0;
                        const ReplayOp* start = nullptr;
                        for (size_t k = i + 1; k < p.ops.size() && !start; ++k)
                            if (p.ops[k].kind == ReplayOp::BlockStart) start = &p.ops[k];
                        if (!start) start = &p.ops[0];
                        RegSnapshot regs =
                            with_changing(p.blocks[next].pre, start->tainted_regs, start->tainted_flags, st);
                        const Block& b = *run.block;
                        // The block has run to its end, as the core charges it.
                        advance_to(run.at_post + (run.taken ? core::kTakenBranchExtraCycles : 0) + b.cycles);
                        uint32_t pc = op.taken ? b.address + b.size : b.taken_target;
                        replay_leave_at(regs, pc, &b);
                        return left();
                    }
                    break;
                }
            }
        }
        // Back at the head: the next iteration. What the iteration wrote
        // from steady data is as at the recorded head.
        for (unsigned m = p.head_tainted_regs & ~p.end_tainted_regs & 0x7FFFu; m; m &= m - 1)
            st.t[__builtin_ctz(m)] = p.head_regs.r[__builtin_ctz(m)];
        const uint8_t steady_flags = p.head_tainted_flags & ~p.end_tainted_flags;
        st.flags = uint8_t((st.flags & ~steady_flags) | (p.head_regs.flags & steady_flags));
        base += p.cycles;
        i = 0;
        ++st.iterations;
        st.fruitless = 0;
    }
}

}  // namespace hc32sim
