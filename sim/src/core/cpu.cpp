#include "hc32sim/cpu.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fmt/core.h>

#include "core/armv6m.hpp"
#include "core/block_cache.hpp"
#include "core/cycle_costs.hpp"
#include "core/debug_state.hpp"
#include "core/loop_replay.hpp"
#include "core/poll_skipper.hpp"
#include "core/stack_watch.hpp"
#include "core/translator.hpp"

namespace hc32sim {

using core::Block;
using core::check_armv6m;
using core::InsnInfo;

namespace {

constexpr uint16_t kBkptOpcode = 0xBE00;
constexpr uint16_t kWfiOpcode = 0xBF30;
constexpr uint16_t kWfeOpcode = 0xBF20;
constexpr uint32_t kUntilNone = 0xFFFFFFFE;  // never executed: stands for "no stop address"
constexpr uint32_t kThumbBit = 1u << 24;     // xPSR.T

constexpr int kUcReg[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
                            UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                            UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

const char* exception_name(uint32_t intno) {
    switch (intno) {  // QEMU's EXCP_* numbers as Unicorn reports them
        case 1:
            return "undefined instruction";
        case 2:
            return "SVC";
        case 3:
            return "prefetch abort";
        case 4:
            return "data abort";
        case 5:
            return "IRQ";
        case 6:
            return "FIQ";
        case 8:
            return "exception return";
        case 16:
            return "semihosting call";
        case 17:
            return "coprocessor instruction";
        case 22:
            return "unaligned access";
        default:
            return "unknown exception";
    }
}

}  // namespace

const char* to_string(CpuStop s) {
    switch (s) {
        case CpuStop::TimeReached:
            return "time reached";
        case CpuStop::BudgetExhausted:
            return "cycle budget used up";
        case CpuStop::Returned:
            return "returned";
        case CpuStop::StopAddress:
            return "stop address reached";
        case CpuStop::Breakpoint:
            return "breakpoint";
        case CpuStop::StopRequested:
            return "stop requested";
        case CpuStop::Fault:
            return "fault";
        case CpuStop::DebugHalt:
            return "debugger halt";
    }
    return "?";
}

// Unicorn's C callbacks, forwarding to the Cpu.
struct CpuHooks {
    static void block(uc_engine*, uint64_t address, uint32_t size, void* self) {
        static_cast<Cpu*>(self)->block(uint32_t(address), size);
    }
    static void interrupt(uc_engine*, uint32_t intno, void* self) { static_cast<Cpu*>(self)->interrupt(intno); }
    static bool invalid(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* self) {
        bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
        bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
        bool prot = type == UC_MEM_WRITE_PROT || type == UC_MEM_READ_PROT || type == UC_MEM_FETCH_PROT;
        return static_cast<Cpu*>(self)->invalid_access(fetch, write, prot, uint32_t(address), unsigned(size),
                                                       uint32_t(value));
    }
    // ARMv6-M has no unaligned accesses: the core would take a HardFault.
    // Called before every load and store is made, so it also counts them:
    // the count tells which of the block's accesses a peripheral sees.
    static void aligned(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* self) {
        auto& cpu = *static_cast<Cpu*>(self);
        ++cpu.accesses_;
        bool write = type == UC_MEM_WRITE;
        if (cpu.recording_) cpu.record_access(uint32_t(address), unsigned(size), write, uint32_t(value));
        if ((address & uint64_t(size - 1)) == 0) return;
        cpu.core_fault(cpu.locate({uint32_t(address), unsigned(size), write}),
                       fmt::format("unaligned {}-bit {} at {:#010x} (HardFault on a Cortex-M0+)", 8 * size,
                                   write ? "write" : "read", uint32_t(address)));
    }
    static uint64_t mmio_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
        auto* page = static_cast<Cpu::Page*>(user);
        Cpu& cpu = *page->cpu;
        uint32_t address = page->base + uint32_t(offset);
        cpu.access_ = Cpu::Access{address, size, false};
        if (cpu.debug_ && cpu.debug_access(address, size, false, true)) {
            cpu.access_.reset();
            return 0;  // a watchpoint halts the core before the access
        }
        cpu.charge_to(cpu.access_point());
        uint32_t v = cpu.bus_.read(address, size);
        cpu.access_.reset();
        cpu.skipper_->saw_read(address, size, v);
        if (cpu.recording_) cpu.record_peripheral(false, v);
        return v;
    }
    static void mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
        auto* page = static_cast<Cpu::Page*>(user);
        Cpu& cpu = *page->cpu;
        uint32_t address = page->base + uint32_t(offset);
        cpu.access_ = Cpu::Access{address, size, true};
        if (cpu.debug_ && cpu.debug_access(address, size, true, true)) {
            cpu.access_.reset();
            return;
        }
        cpu.charge_to(cpu.access_point());
        cpu.skipper_->saw_write();
        if (cpu.recording_) cpu.record_peripheral(true, uint32_t(value));
        cpu.bus_.write(address, size, uint32_t(value));
        cpu.access_.reset();
    }
};

namespace {
void check(uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw std::runtime_error(fmt::format("unicorn: {}: {}", what, uc_strerror(e)));
}
}  // namespace

Cpu::Cpu(CoreClock& clock, Bus& bus, Diagnostics& diagnostics)
    : clock_(clock),
      bus_(bus),
      diagnostics_(diagnostics),
      flash_(kFlashSize, 0xFF),
      info_flash_(kInfoFlashSize, 0xFF),
      ram_(kRamSize, 0),
      trampoline_(kPageSize, 0),
      translator_(std::make_unique<core::Translator>()),
      blocks_(std::make_unique<core::BlockCache>()),
      skipper_(std::make_unique<core::PollSkipper>(*this, clock, bus, ram_)) {
    check(uc_open(UC_ARCH_ARM, uc_mode(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
    // Must come before the first mapping; the default M-class core is an M33.
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0), "cpu model");
    stack_ = std::make_unique<core::StackWatch>(uc_, [this](uint32_t address, unsigned width) {
        return locate({address, width, true});
    });

    struct Trim {
        uint32_t address;
        uint16_t value;
    };
    for (Trim t : {Trim{chip::kTrimAddrRch24M, chip::kTrimRch24M}, Trim{chip::kTrimAddrRch22_12M, chip::kTrimRch22_12M},
                   Trim{chip::kTrimAddrRch16M, chip::kTrimRch16M}, Trim{chip::kTrimAddrRch8M, chip::kTrimRch8M},
                   Trim{chip::kTrimAddrRch4M, chip::kTrimRch4M}, Trim{chip::kTrimAddrRcl38_4K, chip::kTrimRcl38_4K},
                   Trim{chip::kTrimAddrRcl32768, chip::kTrimRcl32768}}) {
        info_flash_[t.address - kInfoFlashBase] = uint8_t(t.value);
        info_flash_[t.address - kInfoFlashBase + 1] = uint8_t(t.value >> 8);
    }
    for (size_t i = 0; i < trampoline_.size(); i += 2) std::memcpy(&trampoline_[i], &kBkptOpcode, 2);

    check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "map flash");
    check(uc_mem_map_ptr(uc_, kInfoFlashBase, kInfoFlashSize, UC_PROT_READ, info_flash_.data()), "map info flash");
    check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.data()), "map RAM");
    check(uc_mem_map_ptr(uc_, kTrampoline, kPageSize, UC_PROT_READ | UC_PROT_EXEC, trampoline_.data()),
          "map trampoline");
    for (uint32_t base : bus_.pages()) map_page(base);
    bus_.on_page_added([this](uint32_t base) { map_page(base); });

    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(CpuHooks::block), this, 1, 0), "block hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(CpuHooks::interrupt), this, 1, 0), "intr hook");
    // On every access: Unicorn splits unaligned peripheral accesses before
    // the page callbacks see them.
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(CpuHooks::aligned), this,
                      1, 0),
          "alignment hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(CpuHooks::invalid),
                      this, 1, 0),
          "memory hook");

    // For checking a suspicious run: the result must not change.
    if (std::getenv("HC32SIM_NO_POLL_SKIP")) skipper_->set_enabled(false);
    if (!std::getenv("HC32SIM_NO_LOOP_REPLAY")) loop_ = std::make_unique<core::LoopReplayState>();
}

Cpu::~Cpu() {
    bus_.on_page_added(nullptr);
    uc_close(uc_);
}

void Cpu::map_page(uint32_t base) {
    auto page = std::make_unique<Page>(Page{this, base});
    check(uc_mmio_map(uc_, base, kPageSize, CpuHooks::mmio_read, page.get(), CpuHooks::mmio_write, page.get()),
          fmt::format("map the peripheral page at {:#010x}", base).c_str());
    pages_.push_back(std::move(page));
}

// --- Memory ------------------------------------------------------------

void Cpu::load_image(const ElfImage& image) {
    std::fill(flash_.begin(), flash_.end(), 0xFF);
    for (const Segment& s : image.segments()) {
        if (s.bytes.empty()) continue;
        if (s.load_address < kFlashBase || s.load_address - kFlashBase > kFlashSize ||
            s.bytes.size() > kFlashSize - (s.load_address - kFlashBase))
            throw std::runtime_error(fmt::format("{}: segment of {} bytes at {:#010x} lies outside the flash",
                                                 image.path(), s.bytes.size(), s.load_address));
        std::memcpy(&flash_[s.load_address - kFlashBase], s.bytes.data(), s.bytes.size());
    }
    image_ = std::make_unique<ElfImage>(image);
    stack_->set_section(core::stack_section_of(image));
    flash_changed(kFlashBase, kFlashSize);
}

void Cpu::flash_changed(uint32_t address, uint32_t size) { forget_code(address, size); }

void Cpu::forget_code(uint32_t address, uint32_t size) {
    if (replaying_) {
        // A flash operation completing, say: the block running finishes as
        // it was translated, the replay hands over after it.
        uint32_t from = address;
        uint64_t to = uint64_t(address) + size;
        if (forget_after_replay_) {
            from = std::min(from, forget_after_replay_->first);
            to = std::max(to, forget_after_replay_->second);
        }
        forget_after_replay_ = {from, to};
        return;
    }
    replay_forget(true);
    uc_ctl_remove_cache(uc_, uint64_t(address), uint64_t(address) + size);
    blocks_->forget(address, size);
    last_block_ = block_before_ = nullptr;
    skipper_->forget();
}

namespace {
template <typename Buf>
auto* region(Buf& flash, Buf& info, Buf& ram, uint32_t address, size_t size) {
    auto in = [&](uint32_t base, size_t len) {
        return address >= base && address - base <= len && size <= len - (address - base);
    };
    if (in(kFlashBase, flash.size())) return flash.data() + (address - kFlashBase);
    if (in(kInfoFlashBase, info.size())) return info.data() + (address - kInfoFlashBase);
    if (in(kRamBase, ram.size())) return ram.data() + (address - kRamBase);
    throw std::out_of_range(fmt::format("no memory at {:#010x}+{}", address, size));
}
}  // namespace

void Cpu::read_memory(uint32_t address, void* out, size_t size) const {
    auto& self = const_cast<Cpu&>(*this);
    const uint8_t* from = region(self.flash_, self.info_flash_, self.ram_, address, size);
    if (size) std::memcpy(out, from, size);  // an empty span may carry no pointer
}

void Cpu::write_memory(uint32_t address, const void* data, size_t size) {
    uint8_t* to = region(flash_, info_flash_, ram_, address, size);
    if (size) std::memcpy(to, data, size);  // an empty span may carry no pointer
    forget_code(address, uint32_t(size));
}

uint32_t Cpu::read_u32(uint32_t address) const {
    uint32_t v;
    read_memory(address, &v, 4);
    return v;
}

void Cpu::clear_ram() {
    std::fill(ram_.begin(), ram_.end(), 0);
    forget_code(kRamBase, kRamSize);
}

// --- Symbols -----------------------------------------------------------

std::optional<Symbol> Cpu::symbol(const std::string& name) const {
    return image_ ? image_->symbol(name) : std::nullopt;
}

uint32_t Cpu::address_of(const std::string& name) const {
    auto s = symbol(name);
    if (!s) throw std::runtime_error(fmt::format("no symbol '{}' in the image", name));
    return s->function ? s->address & ~1u : s->address;
}

std::string Cpu::describe(uint32_t pc) const {
    std::string out = fmt::format("{:#010x}", pc);
    if (!image_) return out;
    const std::string* best = nullptr;
    uint32_t best_addr = 0;
    for (const auto& [name, s] : image_->symbols()) {
        if (!s.function) continue;
        uint32_t a = s.address & ~1u;
        if (a <= pc && (pc < a + s.size || (s.size == 0 && a == pc)) && (!best || a > best_addr)) {
            best = &name;
            best_addr = a;
        }
    }
    if (best) out += pc == best_addr ? fmt::format(" {}", *best) : fmt::format(" {}+{:#x}", *best, pc - best_addr);
    return out;
}

// --- Registers ---------------------------------------------------------

uint32_t Cpu::reg(unsigned n) const {
    uint32_t v = 0;
    uc_reg_read(uc_, kUcReg[n & 15], &v);
    return v;
}

void Cpu::set_reg(unsigned n, uint32_t value) { uc_reg_write(uc_, kUcReg[n & 15], &value); }

void Cpu::reset() {
    // Thread mode on MSP first: SP below is the banked one these select.
    uint32_t zero = 0;
    uc_reg_write(uc_, UC_ARM_REG_IPSR, &zero);
    uc_reg_write(uc_, UC_ARM_REG_CONTROL, &zero);
    uc_reg_write(uc_, UC_ARM_REG_PRIMASK, &zero);
    uc_reg_write(uc_, UC_ARM_REG_PSP, &zero);
    for (unsigned r = 0; r < 16; ++r) set_reg(r, 0);
    const uint32_t vector = read_u32(kFlashBase + 4);
    set_reg(13, read_u32(kFlashBase));
    set_reg(15, vector & ~1u);
    stack_->reset(reg(13));
    replay_forget(true);
    last_block_ = block_before_ = nullptr;
    taken_target_ = fall_through_ = run_to_ = kNoAddress;
    block_start_ = block_cost_ = charged_ = accesses_ = 0;
    pending_store_.reset();
    parked_at_.reset();
    faulted_ = false;
    stop_requested_ = false;
    sleep_ = Sleep::Awake;
    interrupt_at_ = kNoAddress;
    entry_.reset();
    exc_return_.reset();
    hard_fault_at_.reset();
    if (exceptions_) exceptions_->set_current(0);
    // The core would fetch the first instruction in ARM state: it locks up
    // before executing anything.
    if ((vector & 1) == 0) {
        exact_pc_ = vector;
        fault(fmt::format("lockup: reset vector {:#010x} has the Thumb bit clear", vector));
        exact_pc_.reset();
    }
}

// --- Running -----------------------------------------------------------

void Cpu::request_stop() { stop_requested_ = true; }

void Cpu::notify_fault() {
    faulted_ = true;
    stop_ = CpuStop::Fault;
    if (running_) uc_emu_stop(uc_);
}

void Cpu::stop(CpuStop why) {
    stop_ = why;
    uc_emu_stop(uc_);
}

void Cpu::fault(const std::string& what) {
    diagnostics_.fault(what);
    notify_fault();
}

CpuStop Cpu::run(const RunLimits& limits) { return run_loop(limits); }

CpuStop Cpu::run_loop(const RunLimits& limits) {
    record_run_starts();
    CpuStop s = run_loop_body(limits);
    record_run_ends(s);
    return s;
}

CpuStop Cpu::run_loop_body(const RunLimits& limits) {
    if (faulted_) return CpuStop::Fault;
    until_ = limits.until;
    stop_address_ = limits.stop_address;
    uint64_t now = clock_.cycles();
    cycle_limit_ = limits.cycle_budget > UINT64_MAX - now ? UINT64_MAX : now + limits.cycle_budget;
    // A fault under FaultMode::Vector enters HardFault; true: the run ends.
    auto faulted_or_taken = [&] {
        while (!faulted_ && take_exception_work()) {
        }
        return faulted_;
    };
    if (debug_) debug_resumes();
    // A step ends where an exception or a wake-up leaves the core: one that
    // takes an exception before its instruction runs ends at the handler's
    // first instruction, as a halted Cortex-M0+ steps into one.
    auto step_ends_here = [&] {
        if (!debug_ || !debug_->stepping) return false;
        debug_->halt.pc = reg(15);
        return true;
    };
    for (;;) {
        stop_.reset();
        if (sleep_ != Sleep::Awake) {
            if (std::optional<CpuStop> s = sleep()) return *s;
            if (step_ends_here()) return CpuStop::DebugHalt;
            continue;
        }
        if (exceptions_ && exceptions_->any_pending()) {
            if (int n = exceptions_->preempting(primask())) {
                enter(n, reg(15));
                if (faulted_or_taken()) return CpuStop::Fault;
                if (step_ends_here()) return CpuStop::DebugHalt;
            }
        }
        if (loop_ && loop_->paused && replay_may_resume()) {
            if (std::optional<CpuStop> s = replay(true)) return *s;
            continue;
        }
        running_ = true;
        skipper_->forget();  // the host may have changed anything meanwhile
        if (debug_) debug_run_starts();
        uint32_t until = limits.stop_address == kNoAddress ? kUntilNone : limits.stop_address;
        const uint32_t start = reg(15);
        const uint32_t run_to = interrupt_at_ != kNoAddress ? interrupt_at_ : run_to_;
        if (run_to != kNoAddress && !(until > start && until < run_to)) until = run_to;
        stopped_before_ = kNoAddress;
        uc_err e = uc_emu_start(uc_, start | 1, until, 0, debug_ && debug_->stepping ? 1 : 0);
        running_ = false;
        // Unicorn leaves its PC stale after a stop in the block hook while
        // any code hook exists (a breakpoint, a step's count, one deleted
        // in this run): the core is at the block that did not run.
        if (stopped_before_ != kNoAddress) set_reg(15, stopped_before_);
        if (debug_) debug_run_ended();  // before settle(): a halt pays only for what ran
        if (replay_due_) {
            replay_due_ = false;
            if (std::optional<CpuStop> s = replay(false)) return *s;
            continue;
        }
        if (e == UC_ERR_INSN_INVALID && !faulted_ && !hard_fault_at_ && !thumb_state()) {
            thumb_state_lost(reg(15));
            if (faulted_) return CpuStop::Fault;
        }
        if (pending_store_) {
            // The store ends its block: the instructions after it run as a
            // block of their own when the core resumes.
            charge_to(block_start_ + pending_store_->done);
            block_cost_ = charged_;
        }
        settle();
        if (pending_store_ && !faulted_) {
            apply_flash_store();
            if (faulted_) return CpuStop::Fault;
            if (debug_ && debug_->stepping) return CpuStop::DebugHalt;  // the store was the step
            continue;
        }
        if (faulted_) return CpuStop::Fault;
        if (hard_fault_at_ || exc_return_ || entry_) {
            // A step ends where the exception left the core: after its
            // instruction (an exception return, SVC, a fault) or before it.
            if (faulted_or_taken()) return CpuStop::Fault;
            if (step_ends_here()) return CpuStop::DebugHalt;
            continue;
        }
        if (split_.size) {
            // Unicorn keeps the whole block translated: drop it, so that it
            // is translated again up to the refused instruction.
            uc_ctl_remove_cache(uc_, split_.address, uint64_t(split_.address) + split_.size);
            split_.size = 0;
            continue;
        }
        if (interrupt_at_ != kNoAddress && e == UC_ERR_OK && !stop_ && reg(15) != interrupt_at_)
            continue;  // the block hook stopped the block, to run it again up to there
        if (interrupt_at_ != kNoAddress && e == UC_ERR_OK && !stop_) {
            // The short block is dropped, so that the whole one comes back.
            if (last_block_) uc_ctl_remove_cache(uc_, last_block_->address, interrupt_at_);
            interrupt_at_ = kNoAddress;
            if (int n = exceptions_->preempting(primask())) enter(n, reg(15));
            if (faulted_or_taken()) return CpuStop::Fault;
            continue;
        }
        if (run_to_ != kNoAddress && e == UC_ERR_OK && !stop_ && reg(15) == run_to_) {
            uint16_t insn[2] = {};
            read_memory(run_to_, insn, sizeof insn);
            refuse(run_to_, check_armv6m(insn[0], insn[1]).why);
            if (faulted_or_taken()) return CpuStop::Fault;
            continue;
        }
        uint32_t pc = reg(15);
        // Unicorn stops after WFI and WFE (the latter as an invalid instruction).
        uint16_t before = 0;
        if (pc >= 2) {
            try {
                read_memory(pc - 2, &before, 2);
            } catch (const std::out_of_range&) {
            }
        }
        const bool after_wfe = e == UC_ERR_INSN_INVALID && before == kWfeOpcode && last_block_ &&
                               !last_block_->insns.empty() && last_block_->insns.back().address == pc - 2;
        if (e == UC_ERR_INSN_INVALID && !after_wfe) {
            uint16_t insn[2] = {};
            try {
                read_memory(pc, insn, sizeof insn);
            } catch (const std::out_of_range&) {
            }
            if (const char* why = check_armv6m(insn[0], insn[1]).why) refuse(pc, why);
            else core_fault(pc, "undefined instruction");
            if (faulted_or_taken()) return CpuStop::Fault;
            continue;
        }
        if (e != UC_ERR_OK && !after_wfe) {
            fault(fmt::format("the core stopped: {}", uc_strerror(e)));
            return CpuStop::Fault;
        }
        if (stop_) {
            interrupt_at_ = kNoAddress;  // the block hook sets it again where the run goes on
            return *stop_;
        }
        if (limits.stop_address != kNoAddress && pc == (limits.stop_address & ~1u)) return CpuStop::StopAddress;
        if (before == kWfiOpcode || after_wfe) {
            const Sleep kind = after_wfe ? Sleep::Wfe : Sleep::Wfi;
            if (kind == Sleep::Wfe && exceptions_ && exceptions_->event) {
                exceptions_->event = false;  // WFE takes a set event and goes on
                continue;
            }
            if (nothing_wakes(kind)) {
                fault(std::string(kind == Sleep::Wfe ? "WFE" : "WFI") + " with no interrupt to wake the core");
                return CpuStop::Fault;
            }
            sleep_ = kind;
            continue;
        }
        fault("the core stopped for no known reason");
        return CpuStop::Fault;
    }
}

bool Cpu::nothing_wakes(Sleep kind) const {
    if (!exceptions_) return true;
    const ExceptionState& e = *exceptions_;
    return !e.sources_enabled() && e.preempting(false) == 0 && !(kind == Sleep::Wfe && e.sev_on_pend);
}

Cpu::CallResult Cpu::call(uint32_t function_address, std::span<const uint32_t> args, uint64_t cycle_budget) {
    if (args.size() > 4) throw std::invalid_argument("call: at most four arguments (R0-R3)");
    uc_context* saved = nullptr;
    check(uc_context_alloc(uc_, &saved), "context");
    uc_context_save(uc_, saved);
    replay_forget(false);
    const Block* saved_block = last_block_;
    uint32_t saved_taken = taken_target_, saved_fall = fall_through_;

    for (size_t i = 0; i < args.size(); ++i) set_reg(unsigned(i), args[i]);
    uint32_t sp = reg(13);
    if (sp < kRamBase + 16 || sp > kRamBase + kRamSize) sp = read_u32(kFlashBase);
    set_reg(13, sp & ~7u);
    set_reg(14, kTrampoline | 1);
    set_reg(15, function_address & ~1u);
    last_block_ = nullptr;
    taken_target_ = fall_through_ = kNoAddress;

    uint64_t start = clock_.cycles();
    CpuStop s = run_loop({kNever, cycle_budget, kNoAddress});
    CallResult result{s, reg(0), clock_.cycles() - start};

    uc_context_restore(uc_, saved);
    uc_context_free(saved);
    last_block_ = saved_block;
    taken_target_ = saved_taken;
    fall_through_ = saved_fall;
    return result;
}

Cpu::CallResult Cpu::call(const std::string& function, std::span<const uint32_t> args, uint64_t cycle_budget) {
    return call(address_of(function), args, cycle_budget);
}

CpuStop Cpu::run_from(uint32_t pc, std::span<const RegValue> regs, uint32_t stop_address, uint64_t cycle_budget) {
    replay_forget(false);
    for (const RegValue& r : regs) set_reg(r.reg, r.value);
    set_reg(15, pc & ~1u);
    last_block_ = nullptr;
    taken_target_ = fall_through_ = kNoAddress;
    return run_loop({kNever, cycle_budget, stop_address});
}

// --- Hooks -------------------------------------------------------------

void Cpu::set_poll_skipping(bool on) { skipper_->set_enabled(on); }
void Cpu::set_loop_replay(bool on) {
    if (!on) loop_.reset();
    else if (!loop_) loop_ = std::make_unique<core::LoopReplayState>();
    recording_ = replay_due_ = false;
}
bool Cpu::poll_skipping() const { return skipper_->enabled(); }
uint64_t Cpu::skipped_cycles() const { return skipper_->skipped_cycles(); }

std::optional<StackUse> Cpu::stack_use() const { return stack_->use(); }
void Cpu::set_stack_section(std::optional<StackSection> section) { stack_->set_section(section); }

const Block& Cpu::translate(uint32_t address, uint32_t size) {
    if (address >= kRamBase && address - kRamBase < kRamSize) ram_code_ = true;
    std::vector<uint8_t> code(size);
    bool readable = size > 0 && uc_mem_read(uc_, address, code.data(), size) == UC_ERR_OK;
    return blocks_->add(
        translator_->translate(address, size, readable ? std::span<const uint8_t>(code) : std::span<const uint8_t>()));
}

void Cpu::block(uint32_t address, uint32_t size) {
    // Every return before the end stops the core before this block runs.
    stopped_before_ = address;
    bool skip_allowed = true;
    if (debug_) {
        // Before settle(): a watch that halted the block before takes its rest back.
        DebugEntry d = debug_block_entry(address, size);
        if (d == DebugEntry::Halt) return;
        skip_allowed = d == DebugEntry::Run;
    }
    settle();  // the block before this one has run to its end
    const Block* known = blocks_->find(address, size);
    const Block& b = known ? *known : translate(address, size);
    if (faulted_) {
        stop(CpuStop::Fault);
        return;
    }
    // The rest of a block the replay left inside runs on: the block began
    // before any limit, as the core's own blocks do.
    const bool block_goes_on = std::exchange(finish_block_, false);
    if (stop_requested_ && !block_goes_on) {
        stop_requested_ = false;
        stop(CpuStop::StopRequested);
        return;
    }
    const bool stepping = debug_ && debug_->stepping;
    if (exceptions_ && exceptions_->any_pending()) {
        if (int n = exceptions_->preempting(primask())) {
            entry_ = n;  // taken before this block runs
            uc_emu_stop(uc_);
            return;
        }
    }
    bool taken = address == taken_target_ && address != fall_through_;
    if (loop_ && !stepping && last_block_ && last_block_->back_branch == address && replay_at_head(b)) {
        uc_emu_stop(uc_);  // before the head runs: run_loop replays from here
        return;
    }
    if (recording_) record_consideration(b, taken);
    if (skip_allowed) skipper_->before_block(b, last_block_, taken, {until_, cycle_limit_});
    // A block stopped here has not run and is not charged.
    if (clock_.scheduler().now() >= until_ && !block_goes_on) {
        stop(CpuStop::TimeReached);
        return;
    }
    if (clock_.cycles() >= cycle_limit_ && !block_goes_on) {
        stop(CpuStop::BudgetExhausted);
        return;
    }
    if (b.outside_armv6m != kNoAddress) {
        // The instructions before the refused one run, then the core faults.
        if (b.outside_armv6m == address) {
            refuse(address, b.outside_why);
        } else {
            run_to_ = b.outside_armv6m;
            split_ = {address, size};
            uc_emu_stop(uc_);
        }
        return;
    }

    // The block's cycles pass as it runs (charge_to, settle), after the
    // extra cycle of the taken branch that ended the block before.
    uint32_t extra = taken ? core::kTakenBranchExtraCycles : 0;
    const bool interruptible = exceptions_ && exceptions_->sources_enabled();
    // A step runs one instruction, the next one's start checks again; but
    // an exception due within the extra cycle comes before this one, as in a run.
    if (interruptible && interrupt_inside(b, extra, !stepping)) return;
    if (b.sets_event && exceptions_) exceptions_->event = true;
    if (recording_) record_block(b, taken);
    block_before_ = last_block_;
    last_block_ = &b;
    taken_target_ = b.taken_target;
    fall_through_ = address + size;
    if (b.parks && !interruptible) parked_at_ = address;
    else parked_at_.reset();
    if (b.stack_dip) stack_->enter(address, reg(13), b.stack_dip);
    skipper_->ran(b, b.cycles + extra);
    block_start_ = extra;
    block_cost_ = extra + b.cycles;
    charged_ = 0;
    accesses_ = 0;
    stopped_before_ = kNoAddress;
}

uint32_t Cpu::access_point() const {
    // accesses_ already counts the access being made.
    if (!last_block_ || accesses_ == 0 || accesses_ > last_block_->accesses.size()) return block_cost_;
    return block_start_ + last_block_->accesses[accesses_ - 1].at;
}

void Cpu::refuse(uint32_t pc, const char* why) {
    run_to_ = kNoAddress;
    core_fault(pc, fmt::format("instruction outside ARMv6-M: {} (HardFault on a Cortex-M0+)", why));
}

bool Cpu::thumb_state() const {
    uint32_t xpsr = 0;
    uc_reg_read(uc_, UC_ARM_REG_XPSR, &xpsr);
    return (xpsr & kThumbBit) != 0;
}

void Cpu::thumb_state_lost(uint32_t target) {
    // BX, BLX or POP {pc} to an even address clears xPSR.T; the next fetch
    // HardFaults. Unicorn may have entered a block at the target, which
    // never ran: the branch ended the block before it. Name the branch.
    const Block* branch = last_block_;
    if (branch && branch->address == target) {
        block_cost_ = charged_;
        branch = block_before_;
    }
    core_fault(branch && !branch->insns.empty() ? branch->insns.back().address : current_pc(),
               fmt::format("interworking branch to ARM state: target {:#010x} has the Thumb bit clear "
                           "(HardFault on a Cortex-M0+)",
                           target));
}

void Cpu::interrupt(uint32_t intno) {
    uint32_t pc = reg(15);
    if (intno == 7) {  // BKPT
        if ((pc & ~1u) == kTrampoline) {
            stop(CpuStop::Returned);
        } else if (debugger_attached_) {
            breakpoint_pc_ = pc;
            stop(CpuStop::Breakpoint);
        } else {
            core_fault(pc, "BKPT with no debugger attached (HardFault on a Cortex-M0+)");
        }
        return;
    }
    if (intno == 18) {  // QEMU's EXCP_INVSTATE: executing with xPSR.T clear
        thumb_state_lost(pc);
        return;
    }
    if (intno == 2 && exceptions_) {  // SVC, PC after it
        svc(pc);
        return;
    }
    if (intno == 8 && exceptions_) {  // a branch to 0xFFFFFFFx, PC = the value with bit 0 clear
        if (ipsr() != 0) {
            exc_return_ = pc | 1;
            uc_emu_stop(uc_);
        } else {
            core_fault(pc, fmt::format("instruction fetch from non-executable address {:#010x}", pc));
        }
        return;
    }
    exact_pc_ = pc;
    fault(fmt::format("unexpected exception: {}", exception_name(intno)));
    exact_pc_.reset();
}

bool Cpu::invalid_access(bool fetch, bool write, bool prot, uint32_t address, unsigned size, uint32_t value) {
    bool in_flash = address >= kFlashBase && address - kFlashBase < kFlashSize;
    if (write && prot && in_flash && flash_store_ && last_block_ && !pending_store_) {
        Access a{address, size, true};
        uint32_t pc = locate(a);
        const InsnInfo* store = nullptr;
        uint32_t done = 0;
        for (const InsnInfo& in : last_block_->insns) {
            done += in.cycles;
            if (in.address == pc) {
                store = &in;
                break;
            }
        }
        if (store && store->count == 0) {
            uint32_t mask = size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
            pending_store_ = PendingFlashStore{address, size, value & mask, pc, pc + store->size, done};
            return false;  // the core stops here; run_loop applies the store and resumes
        }
    }
    if (fetch && !thumb_state()) {
        thumb_state_lost(address);
        return false;
    }
    const Access a{address, size, write};
    // A fetch faults on the instruction it would have fetched.
    const uint32_t pc = fetch && fault_mode_ == FaultMode::Vector ? address : locate(a);
    if (fetch)
        core_fault(pc, fmt::format("instruction fetch from {} address {:#010x}", prot ? "non-executable" : "unmapped",
                                   address));
    else if (write && prot && in_flash) core_fault(pc, fmt::format("store to flash at {:#010x}", address));
    else if (write && prot) core_fault(pc, fmt::format("store to read-only memory at {:#010x}", address));
    else if (write) core_fault(pc, fmt::format("unmapped {}-bit write of {:#x} at {:#010x}", 8 * size, value, address));
    else core_fault(pc, fmt::format("unmapped {}-bit read at {:#010x}", 8 * size, address));
    return false;
}

void Cpu::apply_flash_store() {
    PendingFlashStore s = *pending_store_;
    pending_store_.reset();
    replay_forget(false);
    set_reg(15, s.next_pc);
    last_block_ = nullptr;
    taken_target_ = fall_through_ = kNoAddress;
    exact_pc_ = s.pc;
    flash_store_(s.address, s.width, s.value);
    exact_pc_.reset();
}

uint32_t Cpu::locate(const Access& a) const {
    if (!last_block_) return reg(15);
    uint32_t r[16];
    for (unsigned i = 0; i < 16; ++i) r[i] = reg(i);
    // Whether `in`, with the registers it started with, makes the access.
    auto makes = [&](const InsnInfo& in) {
        if (!in.width || in.base < 0) return false;
        if (in.count) {
            uint32_t lo = r[in.base] - 4u * in.count, hi = r[in.base] + 4u * in.count;
            return a.address >= lo && a.address < hi;
        }
        if (in.store != a.write || in.width != a.width) return false;
        uint32_t base = in.base == 15 ? ((in.address + 4) & ~3u) : r[in.base];
        return base + (in.index >= 0 ? r[in.index] : 0) + uint32_t(in.disp) == a.address;
    };
    // The n-th access of a block is made by the instruction of its n-th
    // access point, which tells two stores through one base apart. The
    // count includes the access being made unless it faulted before being
    // counted (unmapped), so the point after it is a candidate too.
    const auto& points = last_block_->accesses;
    for (size_t n : {size_t(accesses_), size_t(accesses_) + 1}) {
        if (n == 0 || n > points.size()) continue;
        const InsnInfo& in = last_block_->insns[points[n - 1].insn];
        if (makes(in)) return in.address;
    }
    for (const InsnInfo& in : last_block_->insns)
        if (makes(in)) return in.address;
    return last_block_->address;
}

uint32_t Cpu::current_pc() const {
    if (exact_pc_) return *exact_pc_;
    if (access_) return locate(*access_);
    if (pending_store_) return pending_store_->pc;
    if (last_block_) return last_block_->address;
    return reg(15);
}

}  // namespace hc32sim
