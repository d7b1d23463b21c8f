/*
 * Computes a 16-bit up-counter from elapsed simulation time instead of stepping it. A base (time,
 * count, overflow total, PCLK) is kept, and reads extrapolate from it. Before a new setting or
 * clock takes effect, the count so far must be folded into the base under the old one. The
 * overflow flag is a comparison of two totals, and one scheduler event is planned for the next
 * overflow while the interrupt is enabled and not yet raised.
 */
#include "hc32sim/base_timer.hpp"

#include <fmt/core.h>

#include "hc32sim/chip_map.hpp"
#include "hc32sim/clock_control.hpp"
#include "hc32sim/system_control.hpp"

namespace hc32sim {

namespace {
using namespace chip::bt;

constexpr RegisterDef kRegisters[] = {
    {ARR, "ARR", 0, 0xFFFF},
    // The count lives in the model (computed from the time when read).
    {CNT, "CNT", 0, 0xFFFF},
    {CNT32, "CNT32", 0, 0xFFFFFFFF},
    {CR, "CR", 0, mask_of({cr::TR, cr::MD, cr::CT, cr::TOG_EN, cr::PRS, cr::GATE, cr::GATE_P, cr::IE}), cr::kFields},
    {IFR, "IFR", 0, 0, ifr::kFields},
    {ICLR, "ICLR", iclr::kReset, 0, iclr::kFields},
};
static_assert(layout_fits(kRegisters, kSize));
// One more than the largest count, so kCountSpan minus a count is the number of ticks to the
// overflow.
constexpr uint64_t kCountSpan = 0x10000;
}  // namespace

BaseTimerModel::BaseTimerModel(SimContext ctx, ClockControlModel& clock, NvicModel& nvic, std::string name,
                               uint32_t base, int irq)
    : Peripheral(ctx, std::move(name), base, kSize, kRegisters), clock_(clock), nvic_(nvic), irq_(irq) {
    // The callback holds this, so the model must stay in place for as long as the clock model can
    // call it.
    clock_.on_change([this] { clock_changed(); });
    reset();
}

void BaseTimerModel::reset() {
    if (irq_event_) ctx_.scheduler.cancel(irq_event_);
    irq_event_ = 0;
    Peripheral::reset();
    base_time_ = ctx_.scheduler.now();
    base_count_ = 0;
    base_overflows_ = 0;
    overflows_at_clear_ = 0;
    // Holds the count at 0 until a write or a clock change rebases.
    was_clocking_ = false;
    base_pclk_ = ctx_.clock.pclk_hz();
}

bool BaseTimerModel::clocking() const {
    uint32_t control = stored(CR);
    // The PCLK test also keeps tick_time() from dividing by zero.
    return cr::TR.get(control) && cr::MD.get(control) && !(control & mask_of({cr::CT, cr::GATE})) &&
           clock_.gate_open(chip::clk::peri_clken::BASETIM) && ctx_.clock.pclk_hz() > 0;
}

uint64_t BaseTimerModel::pclk_cycles_per_overflow() const {
    if (!clocking()) return 0;
    // With ARR = 0xFF00 an overflow takes 256 ticks, each as long as the prescaler says.
    return (kCountSpan - stored(ARR)) * kPrescalers[cr::PRS.get(stored(CR))];
}

uint64_t BaseTimerModel::ticks_since_base() const {
    // This is the state that held since the base. By the time clock_changed() runs, the gate or
    // PCLK may already be different, so clocking() would misjudge the past span.
    if (!was_clocking_) return 0;
    uint64_t prs = kPrescalers[cr::PRS.get(stored(CR))];
    // Picoseconds times hertz outgrow 64 bits: 5 s at 4 MHz is already 2e19.
    auto elapsed = static_cast<unsigned __int128>(ctx_.scheduler.now() - base_time_);
    // Time comes from core cycles rounded down to the picosecond: round to
    // the nearest PCLK cycle so that n cycles at PCLK = HCLK count n.
    auto pclk_cycles = static_cast<uint64_t>((elapsed * base_pclk_ + kSecond / 2) / kSecond);
    return pclk_cycles / prs;
}

// The first lap starts at base_count_, later ones at ARR. With base 0xFFFE and ARR 0xFFF0, tick 1
// gives 0xFFFF, tick 2 gives 0xFFF0, and tick 18 gives 0xFFF0 again.
uint16_t BaseTimerModel::count() const {
    uint64_t t = ticks_since_base();
    uint64_t first = kCountSpan - base_count_;
    if (t < first) return static_cast<uint16_t>(base_count_ + t);
    uint64_t reload = stored(ARR);
    return static_cast<uint16_t>(reload + (t - first) % (kCountSpan - reload));
}

uint64_t BaseTimerModel::overflows() const {
    uint64_t t = ticks_since_base();
    uint64_t first = kCountSpan - base_count_;
    if (t < first) return base_overflows_;
    // In the same example tick 2 adds one overflow and tick 18 makes it two.
    return base_overflows_ + 1 + (t - first) / (kCountSpan - stored(ARR));
}

void BaseTimerModel::rebase() {
    // Overflows come first, since they depend on the old base_count_; the base time may move only
    // after both are computed.
    base_overflows_ = overflows();
    base_count_ = count();
    base_time_ = ctx_.scheduler.now();
    was_clocking_ = clocking();
    base_pclk_ = ctx_.clock.pclk_hz();
}

void BaseTimerModel::clock_changed() {
    // The count so far ran at the old clock; it goes on from here at the new one.
    rebase();
    update_line();
    notify();
}

bool BaseTimerModel::uif() const { return overflows() > overflows_at_clear_; }

// The result lies strictly after now: at tick 2 of the example it is 18, not 2.
uint64_t BaseTimerModel::next_overflow_tick() const {
    uint64_t t = ticks_since_base();
    uint64_t first = kCountSpan - base_count_;
    if (t < first) return first;
    uint64_t period = kCountSpan - stored(ARR);
    return first + ((t - first) / period + 1) * period;
}

// ticks_since_base() rounds to the nearest PCLK cycle, so PCLK cycle n is
// counted from half a cycle before its end: the inverse of that rounding.
SimTime BaseTimerModel::tick_time(uint64_t ticks) const {
    auto pclk_cycles = static_cast<unsigned __int128>(ticks) * kPrescalers[cr::PRS.get(stored(CR))];
    // At 4 MHz a cycle lasts 250000 ps, so cycle 1 is reached at 125000 ps. ticks must be at least
    // 1, or the subtraction wraps.
    unsigned __int128 reached = pclk_cycles * kSecond - kSecond / 2;
    // Rounded up: an event even slightly early would find the flag still clear.
    return base_time_ + static_cast<SimTime>((reached + base_pclk_ - 1) / base_pclk_);
}

void BaseTimerModel::update_line() {
    if (irq_event_) ctx_.scheduler.cancel(irq_event_);
    irq_event_ = 0;
    bool enabled = cr::IE.get(stored(CR));
    bool raised = enabled && uif();
    nvic_.set_line(irq_, raised);
    // Once the line is raised no event is needed, because the flag stays set until ICLR clears it
    // and calls this again.
    if (!enabled || raised || !clocking() || !was_clocking_) return;
    irq_event_ = ctx_.scheduler.at(tick_time(next_overflow_tick()), [this] {
        irq_event_ = 0;
        update_line();
    });
}

void BaseTimerModel::notify() {
    for (auto& l : listeners_) l();
}

uint32_t BaseTimerModel::peek(uint32_t offset) const {
    // An offset inside the word selects its upper bytes, so CNT + 1 yields the count from bit 8
    // up.
    uint32_t shift = 8 * (offset & 3);
    switch (offset & ~3u) {
        case CNT:
            return static_cast<uint32_t>(count()) >> shift;
        case IFR:
            return (uif() ? ifr::UIF.mask() : 0) >> shift;
        default:
            return Peripheral::peek(offset);
    }
}

uint32_t BaseTimerModel::on_read(const RegisterDef& reg, uint32_t value) {
    if (!clock_.check_gate(chip::clk::peri_clken::BASETIM, name().c_str())) return 0;
    switch (reg.offset) {
        case CNT:
            return count();
        case IFR:
            return uif() ? ifr::UIF.mask() : 0;
        default:
            return value;
    }
}

void BaseTimerModel::on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t /*lanes*/) {
    if (!clock_.check_gate(chip::clk::peri_clken::BASETIM, name().c_str())) {
        // The register already holds the written value here, so refusing the write means putting
        // the old one back.
        set_stored(reg.offset, old_value);
        return;
    }
    switch (reg.offset) {
        case ARR:
        case CNT:
        case CR: {
            // Count up to now under the old setting, then continue under the new.
            uint32_t new_value = stored(reg.offset);
            // rebase() reads ARR and the prescaler from the registers, so they must show the old
            // setting while it runs.
            set_stored(reg.offset, old_value);
            rebase();
            set_stored(reg.offset, new_value);
            if (reg.offset == CNT) base_count_ = static_cast<uint16_t>(new_value);
            // rebase() judged this with the old CR, so it is taken again with the new one.
            was_clocking_ = clocking();
            uint32_t control = stored(CR);
            if (reg.offset == CR && cr::TR.get(control) && !clocking() &&
                (!cr::MD.get(control) || (control & mask_of({cr::CT, cr::GATE}))))
                fault(fmt::format("run with CR {:#x}: only mode 2 timing from PCLK is modelled", control));
            update_line();
            notify();
            break;
        }
        case ICLR:
            // Writing 0 clears the flag by moving the mark up to the present total; writing 1
            // leaves it alone.
            if (!iclr::UIF.get(written)) overflows_at_clear_ = overflows();
            update_line();
            break;
        default:
            break;
    }
}

}  // namespace hc32sim
