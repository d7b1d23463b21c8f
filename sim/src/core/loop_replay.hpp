// Fast-forward of a firmware's idle loop: one iteration of a loop is
// recorded while the core runs it, and the iterations that follow are
// replayed from the recording instead of being executed, as long as they
// are provably the same.
//
// The head of a loop is the target of an unconditional branch back. An
// iteration runs from one entry of the head to the next. Comparing the
// state at both entries tells which registers and RAM bytes change from
// one iteration to the next (an idle counter, say); a pass over the
// iteration's instructions (analyse_loop) follows what depends on them. The
// iteration replays if that data only moves through registers, RAM and
// simple arithmetic, decides nothing but conditional branches (checked at
// every iteration) and never forms an address. Everything else is the same
// in every iteration: the blocks, their cycles, the addresses, what is
// stored, what the peripherals are sent.
//
// A replay makes every peripheral access on the bus at its recorded time,
// and checks each value read: the first that differs ends the replay right
// after the load that made it, and the core goes on from there (a frame has
// come in, say). So does a conditional branch that goes the other way. The
// poll skipper's waits inside the iteration are planned again at every
// iteration, and the replay leaves to the core where the plan differs. The
// replay stops where the core would stop (the run's time and cycle limits,
// a stop request) at a block boundary with the core's state as executing
// would have left it, and goes on from there in the next run.
#pragma once

#include <capstone/capstone.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/translator.hpp"

namespace hc32sim::core {

// R0..R14 and the flags (bit 3 N, 2 Z, 1 C, 0 V).
struct RegSnapshot {
    uint32_t r[15] = {};
    uint8_t flags = 0;
};

// One iteration of a loop as the core ran it.
struct LoopTrace {
    struct BlockRun {
        const Block* block = nullptr;
        const Block* pred = nullptr;  // the block that ran before it
        bool taken = false;           // entered by the conditional branch ending pred
        bool considered = false;      // the poll skipper considered a skip before it ran
        uint64_t skipped = 0;         // cycles it skipped there
        uint64_t at_pre = 0;          // cycles into the iteration: before the skip
        uint64_t at_post = 0;         // and when the block starts
        RegSnapshot pre, post;        // the registers at those points
        uint32_t first_access = 0;    // into accesses
    };
    struct Access {
        uint32_t address = 0;
        uint8_t width = 0;
        bool write = false;
        bool peripheral = false;
        uint32_t value = 0;  // stored, or loaded from a peripheral
        uint64_t at = 0;     // cycles into the iteration (peripheral accesses)
        uint32_t regs = 0;   // peripheral accesses: index into snapshots, the registers as the access began
    };

    uint32_t head = 0;
    uint64_t cycles = 0;  // of the whole iteration
    RegSnapshot start_regs, end_regs;
    std::vector<uint8_t> start_ram, end_ram;
    std::vector<BlockRun> blocks;
    std::vector<Access> accesses;
    std::vector<RegSnapshot> snapshots;
};

// What a replay does, in the order the iteration does it.
struct ReplayOp {
    enum Kind : uint8_t {
        BlockStart,  // index: into ReplayProgram::blocks
        PeripheralRead,
        PeripheralWrite,
        RamStore,
        RamLoad,  // into a register that depends on the changing data
        Alu,
        Guard,  // a conditional branch on flags that depend on the changing data
    };
    enum AluOp : uint8_t { Mov, Add, Sub, Cmp, Cmn, And, Orr, Eor, Lsl, Lsr, Uxtb, Uxth, Sxtb, Sxth };

    Kind kind;
    AluOp alu = Mov;
    bool sets_flags = false;
    bool sign = false;   // RamLoad, PeripheralRead: sign-extends
    bool taken = false;  // Guard: the recorded direction
    uint8_t width = 0;
    int8_t rd = -1;
    int8_t rn = -1, rm = -1;  // Alu operands; -1: the immediate (rn: a, rm: b)
    int8_t src = -1;          // stores: the register holding the value; -1: `value`
    arm_cc cc = ARM_CC_AL;
    uint16_t tainted_regs = 0;  // BlockStart, peripheral accesses: registers the replay holds itself
    uint8_t tainted_flags = 0;
    uint32_t index = 0;    // BlockStart: block; peripheral accesses: snapshot
    uint32_t address = 0;  // bus address, or offset into RAM
    uint32_t value = 0;    // expected read, stored value, or the Alu's immediates (a in imm_a)
    uint32_t imm_a = 0;
    uint32_t next_pc = 0;  // peripheral accesses: the instruction after the load or store
    uint32_t insn = 0;     // the instruction's address (fault messages)
    uint64_t at = 0;       // peripheral accesses: cycles into the iteration
};

struct ReplayProgram {
    uint32_t head = 0;
    uint64_t cycles = 0;
    std::vector<LoopTrace::BlockRun> blocks;
    std::vector<RegSnapshot> snapshots;
    std::vector<ReplayOp> ops;
    // The state at the head that the program holds for: all but the
    // registers, flags and RAM bytes that change between iterations.
    RegSnapshot head_regs;
    uint16_t head_tainted_regs = 0;
    uint8_t head_tainted_flags = 0;
    // Held by the replay at the iteration's end: the others are head_regs'
    // values again, which the next iteration starts from.
    uint16_t end_tainted_regs = 0;
    uint8_t end_tainted_flags = 0;
    std::vector<uint8_t> head_ram;
    struct Range {
        uint32_t from, to;
    };
    std::vector<Range> steady_ram;  // RAM ranges that must equal head_ram
    // Whether the state (R0..R14, flags, RAM) is one the program holds for.
    bool holds_for(const RegSnapshot& regs, std::span<const uint8_t> ram) const;
};

// The program that replays `trace`, or why there is none.
struct LoopAnalysis {
    std::optional<ReplayProgram> program;
    std::string refused;
};
LoopAnalysis analyse_loop(const LoopTrace& trace, const Translator& translator, std::span<const uint8_t> flash);

// Everything the core keeps for its loop replay.
struct LoopReplayState {
    // Recording (while Cpu::recording_): one iteration from `trace.head` on.
    LoopTrace trace;
    uint64_t start_cycle = 0;
    struct Pending {  // a block considered for a skip that has not run yet
        bool active = false;
        uint32_t address = 0;
        bool considered = false;
        uint64_t at = 0;
        uint64_t skipped_before = 0;
        RegSnapshot regs;
    } pending;
    RegSnapshot stopped_regs;           // where a run ended within the recording
    std::vector<uint32_t> other_heads;  // heads of the same function met within the recording

    std::vector<ReplayProgram> programs;
    // Heads whose iteration did not replay: recorded again after `wait` more visits.
    struct Backoff {
        uint32_t head;
        uint32_t wait;
        uint32_t next;
    };
    std::vector<Backoff> backoffs;

    // The replay in progress or paused.
    int program = -1;
    size_t cursor = 0;    // the op to go on from (a BlockStart)
    uint64_t base = 0;    // cycle at which the iteration under way began
    bool paused = false;  // stopped at a limit, can go on in the next run
    RegSnapshot paused_regs;
    uint64_t paused_skipped = 0;  // by the skipper at the paused block in this iteration
    uint32_t paused_pc = 0;
    unsigned fruitless = 0;  // replays in a row that left before a whole iteration
    uint32_t t[16] = {};     // the registers that hold changing data
    uint8_t flags = 0;
    uint64_t iterations = 0;  // replayed, for the benchmark
};

// The ALU work the replay does itself; returns the result and sets the flags
// (bit 3 N, 2 Z, 1 C, 0 V) as the instruction would when it sets them.
uint32_t replay_alu(ReplayOp::AluOp op, uint32_t a, uint32_t b, uint8_t& flags);
bool replay_condition(arm_cc cc, uint8_t flags);

}  // namespace hc32sim::core
