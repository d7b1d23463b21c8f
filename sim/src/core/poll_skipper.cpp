#include "core/poll_skipper.hpp"

#include <algorithm>
#include <cstring>

#include "core/cycle_costs.hpp"
#include "hc32sim/cpu.hpp"

namespace hc32sim::core {

namespace {

// Longest stretch one skip may cover, so that cycle sums cannot overflow.
constexpr uint64_t kMaxSkipCycles = uint64_t(1) << 40;
// A down-counter repeats after at most 2^24 counts; more iterations than a
// full period cannot change the loop's outcome.
constexpr uint64_t kMaxCounterScan = (uint64_t(1) << 25) + 2;
// Longest loop iteration the watcher follows, in blocks.
constexpr size_t kMaxWatchedBlocks = 64;

// Value of a down-counter `n` cycles after it read `now`, wrapping from 0 to `reload`.
uint32_t counter_after(uint32_t now, uint32_t reload, uint64_t n) {
    if (n <= now) return uint32_t(now - n);
    return uint32_t(reload - ((n - now - 1) % (uint64_t(reload) + 1)));
}

}  // namespace

PollSkipper::PollSkipper(Cpu& cpu, CoreClock& clock, Bus& bus, std::span<const uint8_t> ram)
    : cpu_(cpu), clock_(clock), bus_(bus), ram_(ram) {}

namespace {
// The core's own registers.
class CoreRegs final : public SkipRegs {
public:
    explicit CoreRegs(Cpu& cpu) : cpu_(cpu) {}
    uint32_t get(unsigned r) const override { return cpu_.reg(r); }
    void set(unsigned r, uint32_t value) override { cpu_.set_reg(r, value); }

private:
    Cpu& cpu_;
};
}  // namespace

void PollSkipper::consider(const Block& b, const Block& last, bool taken, const RunBounds& bounds) {
    CoreRegs regs(cpu_);
    std::optional<uint64_t> planned = plan(b, last, taken, bounds, regs);
    if (!planned) watch_loop(b, bounds);
    else if (*planned) skip(*planned);
}

void PollSkipper::follow(const Block& b, uint64_t cost) {
    if (!b.plain || watch_.path.size() >= kMaxWatchedBlocks) {
        watch_.active = false;
        return;
    }
    watch_.path.push_back(&b);
    watch_.cycles += cost;
    watch_.last_charge = cost;
}

void PollSkipper::skip(uint64_t cycles) {
    skipped_cycles_ += cycles;
    clock_.advance(cycles);
}

void PollSkipper::watch_loop(const Block& head, const RunBounds& bounds) {
    Watch& w = watch_;
    if (w.active && w.head == &head && !w.path.empty()) {
        // Back at the head: did the iteration change nothing but the counter?
        const CounterHead& h = *head.counter;
        // A skip inside the iteration would be missing from its cycles.
        bool alike = w.reads == 1 && !w.wrote && w.skipped == skipped_cycles_;
        for (const Block* b : w.path)
            if (b != &head && (b->regs_used & (1u << h.reg))) alike = false;
        for (unsigned r = 0; alike && r < 15; ++r) {
            uint32_t now = cpu_.reg(r);
            alike = now == (int(r) == h.reg ? (w.regs[r] - 1) & h.mask : w.regs[r]);
        }
        alike = alike && std::memcmp(ram_.data(), w.ram.data(), ram_.size()) == 0;
        uint32_t offset = 0;
        Peripheral* p = alike ? bus_.find(w.read_address, &offset) : nullptr;
        if (p) {
            PollHint hint = p->poll_hint(offset);
            uint32_t mask = w.read_width >= 4 ? 0xFFFFFFFFu : (1u << (8 * w.read_width)) - 1;
            if (hint.kind == PollHint::Kind::Stable && (p->peek(offset) & mask) == w.read_value) {
                SimTime read_limit = std::min(clock_.scheduler().next_event_time(), hint.stable_until);
                uint64_t c = w.cycles;
                uint32_t counter = cpu_.reg(unsigned(h.reg));
                uint64_t k = std::min(iterations_within_limits(c, c - w.last_charge, read_limit, bounds),
                                      h.iterations_before_exit(counter));
                if (k > 0) {
                    cpu_.set_reg(unsigned(h.reg), uint32_t(counter - k) & h.mask);
                    skip(k * c);
                }
            }
        }
    }
    // Watch the iteration that starts now.
    w.active = true;
    w.head = &head;
    for (unsigned r = 0; r < 15; ++r) w.regs[r] = cpu_.reg(r);
    w.ram.assign(ram_.begin(), ram_.end());
    w.path.clear();
    w.cycles = w.last_charge = 0;
    w.reads = 0;
    w.wrote = false;
    w.skipped = skipped_cycles_;
}

uint64_t PollSkipper::iterations_within_limits(uint64_t c, uint64_t first, SimTime read_limit,
                                               const RunBounds& bounds) const {
    // Iteration j (from 1) starts at cycle now + (j-1)c, enters its last
    // block `first` cycles later and reads no later than now + jc.
    auto whole = [&](std::optional<uint64_t> n) { return n ? *n / c : 0; };
    // Largest k with the reads of iterations 1..k before read_limit.
    auto reads = clock_.cycles_before(read_limit);
    if (!reads) return 0;
    uint64_t k_max = whole(reads);
    // Iterations whose last block starts within `span` cycles from now.
    auto entered_within = [&](uint64_t span) { return span < first ? 0 : (span - first) / c + 1; };
    if (bounds.until != kNever) {
        auto starts = clock_.cycles_before(bounds.until);
        if (!starts) return 0;
        k_max = std::min(k_max, entered_within(*starts));
    }
    if (bounds.cycle_limit != UINT64_MAX) {
        uint64_t now = clock_.cycles();
        if (now >= bounds.cycle_limit) return 0;
        k_max = std::min(k_max, entered_within(bounds.cycle_limit - 1 - now));
    }
    k_max = std::min(k_max, kMaxSkipCycles / c);
    return k_max;
}

std::optional<uint64_t> PollSkipper::plan(const Block& b, const Block& last, bool taken, const RunBounds& bounds,
                                          SkipRegs& regs) const {
    bool self_loop = &last == &b && (b.parks || (taken && b.poll && b.poll->head == b.address));
    bool counter_loop =
        taken && b.counter && last.address == b.counter->body && last.poll && last.poll->head == b.address;
    if (self_loop) return plan_skip(b, nullptr, bounds, regs);
    if (counter_loop) return plan_skip(b, &last, bounds, regs);
    if (taken && b.counter) return std::nullopt;
    return 0;
}

uint64_t PollSkipper::plan_skip(const Block& head, const Block* body, const RunBounds& bounds,
                                SkipRegs& core_regs) const {
    // Iteration j (from 1) of the loop would start at cycle now + (j-1)c,
    // enter its last block `first` cycles later and read the register at
    // now + jc - lead, where its load ends (Cpu::access_point). Skipping k
    // iterations is exact when all of them would enter their blocks before
    // the run's limits and read before anything else can happen (the next
    // event, the end of the register's promise; counted to now + jc, which
    // is later), and for a counter loop when none of them would leave at
    // the counter.
    const Block& last = body ? *body : head;
    const std::optional<PollLoop>& poll = last.poll;
    uint64_t first = body ? head.cycles + (head.counter->branches_to_body ? kTakenBranchExtraCycles : 0) : 0;
    uint64_t c = first + last.cycles + (last.parks ? 0 : kTakenBranchExtraCycles);
    // Cycles of the last block after its one load.
    const uint64_t lead = poll && !last.accesses.empty() ? last.cycles - last.accesses.front().at : 0;
    const Scheduler& sched = clock_.scheduler();
    SimTime read_limit = sched.next_event_time();

    std::optional<PollHint> hint;
    uint32_t offset = 0;
    Peripheral* p = nullptr;
    uint32_t regs[16] = {};
    if (poll) {
        const PollLoop& loop = *poll;
        for (int r : loop.inputs) regs[r] = core_regs.get(unsigned(r));
        // The base is an input unless the load is PC-relative: read once.
        bool base_read = std::find(loop.inputs.begin(), loop.inputs.end(), loop.base) != loop.inputs.end();
        uint32_t address = (base_read ? regs[loop.base] : core_regs.get(unsigned(loop.base))) + uint32_t(loop.disp);
        p = bus_.find(address, &offset);
        if (!p) return 0;
        hint = p->poll_hint(offset);
        if (hint->kind == PollHint::Kind::None) return 0;
        if (hint->kind == PollHint::Kind::Stable) read_limit = std::min(read_limit, hint->stable_until);
    }
    uint32_t counter = 0;
    if (body) {
        const CounterHead& h = *head.counter;
        bool counter_is_shared = std::find(poll->inputs.begin(), poll->inputs.end(), h.reg) != poll->inputs.end() ||
                                 (poll->written & (1u << h.reg));
        if (counter_is_shared) return 0;
        counter = core_regs.get(unsigned(h.reg));
    }

    uint64_t k_max = iterations_within_limits(c, first, read_limit, bounds);
    if (k_max == 0) return 0;
    if (body) k_max = std::min(k_max, head.counter->iterations_before_exit(counter));

    uint64_t k = k_max;
    uint32_t now_value = 0;
    uint32_t after[16];  // the registers as the last skipped iteration leaves them
    if (poll) {
        const PollLoop& loop = *poll;
        uint32_t mask = loop.width >= 4 ? 0xFFFFFFFFu : (1u << (8 * loop.width)) - 1;
        now_value = p->peek(offset) & mask;
        if (hint->kind == PollHint::Kind::Stable) {
            // Every iteration loads the same value: the first leaves them all.
            std::memcpy(after, regs, sizeof after);
            if (!loop.run(now_value, after)) return 0;
        } else {  // DownCounter: find the iteration that leaves the loop
            // The value iteration j reads.
            auto value_after = [&](uint64_t n) { return counter_after(now_value, hint->reload, n); };
            auto read_by = [&](uint64_t j) { return value_after(j * c - lead); };
            auto goes_on = [&](uint64_t j) { return loop.continues(read_by(j) & mask, regs); };
            uint64_t scan = std::min(k_max, kMaxCounterScan);
            uint64_t j = 1;
            if (loop.threshold) {
                // Between two wraps the values fall, so goes_on changes at
                // most once there: bisect each such stretch.
                while (j <= scan) {
                    uint64_t stretch_end = std::min(scan, j + read_by(j) / c);
                    if (!goes_on(j)) break;
                    if (goes_on(stretch_end)) {
                        j = stretch_end + 1;
                        continue;
                    }
                    uint64_t lo = j, hi = stretch_end;  // goes_on(lo), !goes_on(hi)
                    while (hi - lo > 1) {
                        uint64_t mid = lo + (hi - lo) / 2;
                        (goes_on(mid) ? lo : hi) = mid;
                    }
                    j = hi;
                    break;
                }
            } else {
                for (; j <= scan; ++j)
                    if (!goes_on(j)) break;
            }
            k = j - 1;  // the leaving iteration j runs for real
        }
    }
    if (k == 0) return 0;
    if (poll) {
        // Leave the registers as the last skipped iteration would: code after
        // a counter exit may read them.
        const PollLoop& loop = *poll;
        if (hint->kind == PollHint::Kind::DownCounter) {
            uint32_t mask = loop.width >= 4 ? 0xFFFFFFFFu : (1u << (8 * loop.width)) - 1;
            std::memcpy(after, regs, sizeof after);
            loop.run(counter_after(now_value, hint->reload, k * c - lead) & mask, after);
        }
        for (int r = 0; r < 13; ++r)
            if (loop.written & (1u << r)) core_regs.set(unsigned(r), after[r]);
    }
    if (body) {
        const CounterHead& h = *head.counter;
        core_regs.set(unsigned(h.reg), uint32_t(counter - k) & h.mask);
    }
    return k * c;
}

}  // namespace hc32sim::core
