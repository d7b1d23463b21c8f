/*
 * Models the interrupt controller, the system control block and the SysTick timer, which all act
 * on one shared ExceptionState. Writes to their registers become calls on that state, and reads of
 * enabled, pending and active exceptions are put together from it instead of from stored words.
 * SysTick is not stepped: it keeps a value and the cycle at which that value held, and computes
 * the count on demand. An event is scheduled for its next arrival at 0 only while the tick
 * interrupt is on.
 */
#include "hc32sim/system_control.hpp"

#include <bit>
#include <fmt/core.h>

#include "hc32sim/chip_map.hpp"
#include "hc32sim/clock_control.hpp"

namespace hc32sim {

namespace {
using namespace chip::scs;
using namespace chip::scs::nvic;
using namespace chip::scs::scb;
using namespace chip::scs::systick;

constexpr uint32_t kWholeWord = 0xFFFFFFFF;

// The set and clear registers store nothing; on_write passes the raw written bits on to the
// exception state. Only the priority words keep their value here.
constexpr RegisterDef kNvicRegisters[] = {
    {ISER, "ISER", 0, 0},
    {ICER, "ICER", 0, 0},
    {ISPR, "ISPR", 0, 0},
    {ICPR, "ICPR", 0, 0},
    {IPR0 + 0x00, "IPR0", 0, kIprMask},
    {IPR0 + 0x04, "IPR1", 0, kIprMask},
    {IPR0 + 0x08, "IPR2", 0, kIprMask},
    {IPR0 + 0x0C, "IPR3", 0, kIprMask},
    {IPR0 + 0x10, "IPR4", 0, kIprMask},
    {IPR0 + 0x14, "IPR5", 0, kIprMask},
    {IPR0 + 0x18, "IPR6", 0, kIprMask},
    {IPR0 + 0x1C, "IPR7", 0, kIprMask},
};
static_assert(layout_fits(kNvicRegisters, nvic::kSize));
static_assert(std::size(kNvicRegisters) == 4 + kIprWords);

// ICSR and AIRCR keep nothing of a write, because on_write acts on the written value itself.
constexpr RegisterDef kScbRegisters[] = {
    {CPUID, "CPUID", chip::kCpuid, 0},
    // Its value is the exception state's (ScbModel::peek).
    {ICSR, "ICSR", 0, 0},
    {VTOR, "VTOR", 0, vtor::TBLOFF.mask(), vtor::kFields},
    {AIRCR, "AIRCR", aircr::VECTKEY.put(aircr::kVectKeyStat), 0},
    {SCR, "SCR", 0, mask_of({scr::SLEEPONEXIT, scr::SLEEPDEEP, scr::SEVONPEND}), scr::kFields},
    {CCR, "CCR", mask_of({ccr::UNALIGN_TRP, ccr::STKALIGN}), 0, ccr::kFields},
    {SHPR2, "SHPR2", 0, shpr2::PRI_11.mask(), shpr2::kFields},
    {SHPR3, "SHPR3", 0, mask_of({shpr3::PRI_14, shpr3::PRI_15}), shpr3::kFields},
};
static_assert(layout_fits(kScbRegisters, scb::kSize));

constexpr RegisterDef kSysTickRegisters[] = {
    {CTRL, "CTRL", 0, mask_of({ctrl::ENABLE, ctrl::TICKINT, ctrl::CLKSOURCE}), ctrl::kFields},
    {LOAD, "LOAD", 0, load::RELOAD.mask(), load::kFields},
    // The current value lives in the model; a write only clears it.
    {VAL, "VAL", 0, 0, val::kFields},
    // Mirrors the clock controller's SYSTICK_CR (CALIB, SKEW, NOREF).
    {CALIB, "CALIB", 0, 0, calib::kFields},
};
static_assert(layout_fits(kSysTickRegisters, systick::kSize));

// Indexed by the clock controller's reference code, so the order must follow its encoding.
constexpr const char* kReferenceNames[] = {"RCL", "XTL", "HCLK", "RCH"};
}  // namespace

// ARMv6-M makes narrower accesses to the system control space unpredictable.
bool ScsPeripheral::reject_narrow_write(const RegisterDef& reg, uint32_t old_value, uint32_t lanes) {
    // True tells the caller to stop before the write has any effect. The register already holds
    // the new value, so the old one is put back.
    if (lanes == kWholeWord) return false;
    set_stored(reg.offset, old_value);
    // Each byte written sets eight bits in lanes, so 0xFFFF is reported as a 16-bit write.
    fault(fmt::format("{}-bit write to {}: the system control space takes word accesses only", std::popcount(lanes),
                      reg.name));
    return true;
}

// =========================================================================
NvicModel::NvicModel(SimContext ctx, ExceptionState& exceptions)
    : ScsPeripheral(ctx, "NVIC", chip::kNvicBase, nvic::kSize, kNvicRegisters), exceptions_(exceptions) {
    reset();
}

// The NVIC resets first of the three: the whole exception state goes with it.
void NvicModel::reset() {
    Peripheral::reset();
    exceptions_.reset();
}

// Interrupts count from 0 here and in the enable mask, while pending state and priority go by
// exception number, which exc::irq_number supplies.
bool NvicModel::enabled(int irq) const { return (exceptions_.enabled_irqs() >> irq) & 1; }
bool NvicModel::pending(int irq) const { return exceptions_.pending(exc::irq_number(irq)); }

int NvicModel::priority(int irq) const { return exceptions_.priority(exc::irq_number(irq)); }

void NvicModel::set_pending(int irq) { exceptions_.set_pending(exc::irq_number(irq)); }

// Passes on the level of a request line, by plain IRQ number. Callers may repeat an unchanged
// level, as the GPIO model does.
void NvicModel::set_line(int irq, bool asserted) { exceptions_.set_line(irq, asserted); }

uint32_t NvicModel::on_read(const RegisterDef& reg, uint32_t value) {
    switch (reg.offset) {
        // The set and clear registers of a pair read the same: the current enabled or pending set.
        case ISER:
        case ICER:
            return exceptions_.enabled_irqs();
        case ISPR:
        case ICPR:
            return exceptions_.pending_irqs();
        default:
            return value;
    }
}

void NvicModel::on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t lanes) {
    if (reject_narrow_write(reg, old_value, lanes)) return;
    auto each_irq = [](uint32_t mask, auto&& f) {
        // Clearing the lowest set bit at each step visits just the ones: 0x12 calls f with 1, then
        // 4. A zero mask calls nothing.
        for (; mask; mask &= mask - 1) f(std::countr_zero(mask));
    };
    switch (reg.offset) {
        case ISER:
            exceptions_.enable_irqs(written);
            break;
        case ICER:
            exceptions_.disable_irqs(written);
            break;
        case ISPR:
            each_irq(written, [&](int irq) { exceptions_.set_pending(exc::irq_number(irq)); });
            break;
        case ICPR:
            each_irq(written, [&](int irq) { exceptions_.clear_pending(exc::irq_number(irq)); });
            break;
        default: {  // IPRn: four IRQs, one byte each
            // With one byte per IRQ, the byte offset is also the first IRQ number: IPR2 at offset
            // 8 from IPR0 covers IRQs 8 to 11.
            const int first = int(reg.offset - IPR0);
            const uint32_t word = stored(reg.offset);
            for (int k = 0; k < 4; ++k)
                exceptions_.set_level(exc::irq_number(first + k), int(kPriority.get(word >> (8 * k))));
            break;
        }
    }
}

// =========================================================================
ScbModel::ScbModel(SimContext ctx, ExceptionState& exceptions)
    : ScsPeripheral(ctx, "SCB", chip::kScbBase, scb::kSize, kScbRegisters), exceptions_(exceptions) {
    reset();
}

uint32_t ScbModel::vtor() const { return stored(VTOR); }
int ScbModel::systick_priority() const { return static_cast<int>(shpr3::PRI_15.get(stored(SHPR3))); }

uint32_t ScbModel::peek(uint32_t offset) const {
    if (offset != ICSR) return Peripheral::peek(offset);
    const ExceptionState& e = exceptions_;
    // ISRPENDING covers the external interrupts alone. If only SysTick is pending, PENDSTSET and
    // VECTPENDING show it and ISRPENDING stays 0.
    return icsr::VECTACTIVE.put(uint32_t(e.current())) | icsr::VECTPENDING.put(uint32_t(e.highest_pending())) |
           icsr::ISRPENDING.put(e.pending_irqs() != 0) | icsr::PENDSTSET.put(e.pending(exc::kSysTick)) |
           icsr::PENDSVSET.put(e.pending(exc::kPendSv)) | icsr::NMIPENDSET.put(e.pending(exc::kNmi));
}

uint32_t ScbModel::on_read(const RegisterDef& reg, uint32_t value) { return reg.offset == ICSR ? peek(ICSR) : value; }

void ScbModel::on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t lanes) {
    if (reject_narrow_write(reg, old_value, lanes)) return;
    ExceptionState& e = exceptions_;
    switch (reg.offset) {
        case ICSR:
            if (icsr::NMIPENDSET.get(written)) e.set_pending(exc::kNmi);
            // If a write has both the set and the clear bit, set wins. Zero bits change nothing.
            if (icsr::PENDSVSET.get(written)) e.set_pending(exc::kPendSv);
            else if (icsr::PENDSVCLR.get(written)) e.clear_pending(exc::kPendSv);
            if (icsr::PENDSTSET.get(written)) e.set_pending(exc::kSysTick);
            else if (icsr::PENDSTCLR.get(written)) e.clear_pending(exc::kSysTick);
            break;
        case VTOR:
            // Passes the stored value, not the written one, so that bits outside TBLOFF do not
            // reach the table address.
            e.set_vtor(stored(VTOR));
            break;
        case AIRCR:
            // The key is checked before the reset request is looked at. Without a handler in
            // on_reset_request, a valid request has no effect.
            if (aircr::VECTKEY.get(written) != aircr::kVectKey)
                fault(fmt::format("AIRCR write {:#x} without VECTKEY; ignored", written));
            else if (aircr::SYSRESETREQ.get(written) && e.on_reset_request) e.on_reset_request();
            break;
        case SCR:
            // The exception state has its own copies of these two flags, so each SCR write passes
            // on both, set or clear.
            e.sleep_on_exit = scr::SLEEPONEXIT.get(written);
            e.sev_on_pend = scr::SEVONPEND.get(written);
            if (scr::SLEEPDEEP.get(written)) fault("SCR.SLEEPDEEP: deep sleep is not modelled (the clocks would stop)");
            break;
        case SHPR2:
            e.set_level(exc::kSvc, int(shpr2::PRI_11.get(stored(SHPR2))));
            break;
        case SHPR3:
            // One word holds both priorities, so both are passed on even if only one changed.
            e.set_level(exc::kPendSv, int(shpr3::PRI_14.get(stored(SHPR3))));
            e.set_level(exc::kSysTick, int(shpr3::PRI_15.get(stored(SHPR3))));
            break;
        default:
            break;
    }
}

// =========================================================================
SysTickModel::SysTickModel(SimContext ctx, const ClockControlModel& clock, ExceptionState& exceptions)
    : ScsPeripheral(ctx, "SysTick", chip::kSysTickBase, systick::kSize, kSysTickRegisters),
      clock_(clock),
      exceptions_(exceptions) {
    reset();
}

void SysTickModel::reset() {
    Peripheral::reset();
    cancel_tick();
    base_value_ = 0;
    // The cycle count does not start again at a SysTick reset, so the base must be the present
    // cycle.
    base_cycle_ = ctx_.clock.cycles();
    countflag_ = false;
}

// Tells whether the chosen source ticks once per core cycle: either the core clock itself or the
// HCLK reference. With report set, any other reference raises a fault.
bool SysTickModel::counts_core_cycles(bool report) {
    if (ctrl::CLKSOURCE.get(stored(CTRL))) return true;
    uint32_t ref = clock_.systick_reference();
    if (ref == chip::clk::systick_cr::kRefHclk) return true;
    if (report)
        fault(fmt::format("SysTick counting the {} reference is not modelled (only HCLK)", kReferenceNames[ref]));
    return false;
}

// Makes the same choice as counts_core_cycles but without a fault, so that peeks can use it. An
// enabled timer on another reference is treated as stopped.
bool SysTickModel::counting() const {
    if (!ctrl::ENABLE.get(stored(CTRL))) return false;
    return (ctrl::CLKSOURCE.get(stored(CTRL))) || clock_.systick_reference() == chip::clk::systick_cr::kRefHclk;
}

// A stopped timer gives 0, so value() then returns the base value unchanged.
uint64_t SysTickModel::counts_since_base() const { return counting() ? ctx_.clock.cycles() - base_cycle_ : 0; }

// With base 3 and LOAD 9, 3 counts give 0, the 4th gives 9, the 13th gives 0 again and the 14th
// gives 9.
uint32_t SysTickModel::value() const {
    uint64_t k = counts_since_base();
    if (k <= base_value_) return base_value_ - static_cast<uint32_t>(k);
    // Past zero: the next count reloads LOAD, then every LOAD+1 counts repeat.
    uint64_t reload = stored(LOAD);
    // Counts from the first reload on. With LOAD 0 the remainder is always 0, so the value stays
    // at 0.
    uint64_t after_zero = k - base_value_ - 1;
    return static_cast<uint32_t>(reload - after_zero % (reload + 1));
}

// Tells whether the counter has reached 0 since the base. From base 3 that takes 3 counts; from
// base 0 with LOAD 9 it takes 10, as the counter must reload first. With LOAD 0 it never happens
// from there.
bool SysTickModel::wrapped_since_base() const {
    uint64_t k = counts_since_base();
    if (base_value_ > 0) return k >= base_value_;
    uint64_t reload = stored(LOAD);
    return reload > 0 && k >= reload + 1;
}

// Moves the base to the present cycle without changing what the counter reads. The order matters:
// the wrap test and value() both need the old base. It must run before CTRL or LOAD changes, or
// past counts would be worked out with the new setting.
void SysTickModel::rebase() {
    countflag_ = countflag_ || wrapped_since_base();
    base_value_ = value();
    base_cycle_ = ctx_.clock.cycles();
}

uint32_t SysTickModel::peek(uint32_t offset) const {
    switch (offset) {
        case CTRL:
            // A wrap since the base is not yet in countflag_, so both are looked at; nothing is
            // cleared here.
            return stored(CTRL) | ((countflag_ || wrapped_since_base()) ? ctrl::COUNTFLAG.mask() : 0);
        case VAL:
            return value();
        case CALIB:
            return calib();
        default:
            return Peripheral::peek(offset);
    }
}

uint32_t SysTickModel::on_read(const RegisterDef& reg, uint32_t value) {
    switch (reg.offset) {
        case CTRL: {
            uint32_t v = peek(CTRL);
            // Moving the base keeps the wrap just reported from being found again at the next
            // read.
            rebase();
            countflag_ = false;  // reading CTRL clears COUNTFLAG
            return v;
        }
        case VAL:
            // The parameter hides the method of the same name, hence this->.
            return this->value();
        case CALIB:
            return calib();
        default:
            return value;
    }
}

void SysTickModel::on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t lanes) {
    if (reject_narrow_write(reg, old_value, lanes)) return;
    switch (reg.offset) {
        case CTRL: {
            // Count up to now under the old setting, then go on under the new one.
            uint32_t new_value = stored(CTRL);
            set_stored(CTRL, old_value);
            rebase();
            set_stored(CTRL, new_value);
            // Called only for its fault; the result is not needed, since counting() decides
            // whether the timer runs.
            if (ctrl::ENABLE.get(written)) counts_core_cycles(true);
            exceptions_.set_systick_interrupt(ctrl::TICKINT.get(written));
            schedule_tick();
            break;
        }
        case LOAD: {
            uint32_t new_load = stored(LOAD);
            // Counts so far belong to the old LOAD. From base 0 with LOAD 9, 5 counts give 5;
            // after a write of 99 the counter goes on from 5 and takes 99 only at the next reload.
            set_stored(LOAD, old_value);
            rebase();
            set_stored(LOAD, new_load);
            schedule_tick();
            break;
        }
        case VAL:
            // Brings the base cycle to now; the value and flag it works out are then cleared,
            // whatever was written.
            rebase();
            base_value_ = 0;
            countflag_ = false;
            schedule_tick();
            break;
        default:
            break;
    }
}

void SysTickModel::cancel_tick() {
    if (tick_event_) ctx_.scheduler.cancel(*tick_event_);
    tick_event_.reset();
}

// Must run after each change to CTRL, LOAD or VAL, since all of them move the next arrival at 0.
// Without TICKINT no event is needed, because COUNTFLAG is worked out when read.
void SysTickModel::schedule_tick() {
    cancel_tick();
    if (!ctrl::TICKINT.get(stored(CTRL)) || !counting()) return;
    // The counter reaches 0 after `value` counts, or from 0 after a reload.
    uint64_t counts = value();
    // From 0 with LOAD 9 the next arrival at 0 is 10 counts away: one to reload and nine down.
    if (counts == 0) {
        if (stored(LOAD) == 0) return;  // stays at 0: no wrap ever comes
        counts = uint64_t(stored(LOAD)) + 1;
    }
    tick_cycle_ = ctx_.clock.cycles() + counts;
    tick_event_ = ctx_.scheduler.at(ctx_.clock.time_of_cycle(tick_cycle_), [this] { tick(); });
}

void SysTickModel::tick() {
    // This event has already run, so its id is dropped before anything could cancel it.
    tick_event_.reset();
    exceptions_.set_pending(exc::kSysTick);
    const uint64_t period = uint64_t(stored(LOAD)) + 1;
    if (period == 1) return;  // RELOAD 0: the counter stays at 0
    // Adding to the planned cycle, not to the present one, keeps a late event from shifting the
    // ticks after it.
    tick_cycle_ += period;
    // A clock advance that ran over several wraps leaves one pending tick.
    const uint64_t now = ctx_.clock.cycles();
    // With period 10, a next tick at 110 and the clock at 135, this adds 30 and gives 140, the
    // first tick still to come.
    if (tick_cycle_ <= now) tick_cycle_ += ((now - tick_cycle_) / period + 1) * period;
    tick_event_ = ctx_.scheduler.at(ctx_.clock.time_of_cycle(tick_cycle_), [this] { tick(); });
}

uint32_t SysTickModel::calib() const {
    namespace cr = chip::clk::systick_cr;
    // Read from the clock controller at each call, so a change there shows at once; the fields are
    // only moved to their CALIB places.
    uint32_t value = clock_.stored(chip::clk::SYSTICK_CR);
    return calib::TENMS.put(cr::CALIB.get(value)) | calib::SKEW.put(cr::SKEW.get(value)) |
           calib::NOREF.put(cr::NOREF.get(value));
}

// Only VAL gets a hint. Stopped, it is stable with no end set; running, it counts down and starts
// again from LOAD.
PollHint SysTickModel::poll_hint(uint32_t offset) const {
    if (offset != VAL) return {};
    if (!counting()) return {PollHint::Kind::Stable, kNever, 0};
    return {PollHint::Kind::DownCounter, 0, stored(LOAD)};
}

}  // namespace hc32sim
