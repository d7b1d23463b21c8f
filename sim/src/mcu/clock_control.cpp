/*
 * Keeps the clock registers and derives HCLK and PCLK from the selected oscillator and its
 * dividers. A protected write must follow a two-step key sequence; a change of SYSCTRL0 is then
 * checked and corrected before oscillators start or stop. Oscillators that are started become
 * stable later, through a scheduler event. After an accepted write the frequencies are updated
 * first and the listeners told second, so that listeners already see the new clock.
 */
#include "hc32sim/clock_control.hpp"

#include <cmath>
#include <fmt/core.h>

#include "hc32sim/chip_map.hpp"

namespace hc32sim {

namespace {
using namespace chip::clk;

constexpr RegisterDef kRegisters[] = {
    {SYSCTRL0, "SYSCTRL0", sysctrl0::kReset,
     mask_of({sysctrl0::RCH_EN, sysctrl0::XTH_EN, sysctrl0::RCL_EN, sysctrl0::XTL_EN, sysctrl0::CLK_SW4_SEL,
              sysctrl0::HCLK_PRS, sysctrl0::PCLK_PRS}),
     sysctrl0::kFields},
    {SYSCTRL1, "SYSCTRL1", 0, 0xFFFFFFFF},
    // The key register keeps nothing; its writes drive the lock.
    {SYSCTRL2, "SYSCTRL2", 0, 0, sysctrl2::kFields},
    // STABLE is read from the oscillator state, never stored.
    {RCH_CR, "RCH_CR", chip::kTrimRch4M, rch_cr::TRIM.mask(), rch_cr::kFields},
    {XTH_CR, "XTH_CR", 0, kXtCrWritableMask, xth_cr::kFields},
    {RCL_CR, "RCL_CR", chip::kRclTrimReset, mask_of({rcl_cr::TRIM, rcl_cr::STARTUP}), rcl_cr::kFields},
    {XTL_CR, "XTL_CR", 0, kXtCrWritableMask, xtl_cr::kFields},
    {PERI_CLKEN, "PERI_CLKEN", peri_clken::kReset, 0xFFFFFFFF, peri_clken::kFields},
    {SYSTICK_CR, "SYSTICK_CR", systick_cr::kReset,
     mask_of({systick_cr::CALIB, systick_cr::SKEW, systick_cr::NOREF, systick_cr::CLK_SEL}), systick_cr::kFields},
};
static_assert(layout_fits(kRegisters, kSize));

constexpr const char* kSourceNames[] = {"RCH", "XTH", "RCL", "XTL"};

constexpr Field enable_field(ClockSource s) {
    switch (s) {
        case ClockSource::Rch:
            return sysctrl0::RCH_EN;
        case ClockSource::Xth:
            return sysctrl0::XTH_EN;
        case ClockSource::Rcl:
            return sysctrl0::RCL_EN;
        case ClockSource::Xtl:
            return sysctrl0::XTL_EN;
    }
    return sysctrl0::RCH_EN;
}
constexpr uint32_t enable_bit(ClockSource s) { return enable_field(s).mask(); }
constexpr ClockSource kSources[] = {ClockSource::Rch, ClockSource::Xth, ClockSource::Rcl, ClockSource::Xtl};
constexpr uint32_t source_field(uint32_t value) { return sysctrl0::CLK_SW4_SEL.get(value); }

// Negative steps lower the frequency, 0 steps return the nominal one, and the result is rounded to
// the nearest hertz.
uint32_t scaled(uint32_t nominal_hz, int trim_steps) {
    return static_cast<uint32_t>(std::llround(nominal_hz * (1.0 + chip::kTrimStepFraction * trim_steps)));
}
}  // namespace

ClockControlModel::ClockControlModel(SimContext ctx) : Peripheral(ctx, "clock", chip::kClockBase, kSize, kRegisters) {
    reset();
}

void ClockControlModel::reset() {
    for (auto& o : osc_) {
        // Cancelled before the record is cleared: otherwise the handle is lost and the old event
        // would later mark the oscillator stable.
        if (o.startup_event) ctx_.scheduler.cancel(o.startup_event);
        o = {};
    }
    Peripheral::reset();
    // RCH is usable straight after reset, without a startup time.
    osc_[static_cast<int>(ClockSource::Rch)].stable = true;
    key_ = KeyState::Locked;
    protected_writes_ = 0;
    update_frequencies();
    notify();
}

uint32_t ClockControlModel::rch_hz(uint32_t trim) {
    trim = rch_cr::TRIM.get(trim);
    // This trim has a frequency of its own, so it is tested before the band calculation could give
    // it another.
    if (trim == chip::kTrimRch22_12M) return 22'120'000;
    const chip::TrimPoint& band = chip::kRchBands[rch_cr::TRIM_BAND.get(trim)];
    if (trim == band.trim) return band.hz;
    // The distance from the band's listed trim counts in steps: three steps above it give the band
    // frequency raised by three step fractions.
    return scaled(band.hz,
                  static_cast<int>(rch_cr::TRIM_STEP.get(trim)) - static_cast<int>(rch_cr::TRIM_STEP.get(band.trim)));
}

// Works from whichever of the two listed trims is nearer, which keeps the extrapolation short. A
// tie goes to the 38.4 kHz point.
uint32_t ClockControlModel::rcl_hz(uint32_t trim) {
    trim = rcl_cr::TRIM.get(trim);
    constexpr chip::TrimPoint k38k{chip::kTrimRcl38_4K, 38'400};
    constexpr chip::TrimPoint k32k{chip::kTrimRcl32768, 32'768};
    int d38 = static_cast<int>(trim) - k38k.trim;
    int d32 = static_cast<int>(trim) - k32k.trim;
    return std::abs(d38) <= std::abs(d32) ? scaled(k38k.hz, d38) : scaled(k32k.hz, d32);
}

ClockSource ClockControlModel::source() const { return static_cast<ClockSource>(source_field(stored(SYSCTRL0))); }

bool ClockControlModel::enabled(ClockSource s) const { return (stored(SYSCTRL0) & enable_bit(s)) != 0; }

bool ClockControlModel::stable(ClockSource s) const { return osc_[static_cast<int>(s)].stable; }

// Gives the frequency the oscillator has when running; whether it is enabled or stable is not
// considered.
uint32_t ClockControlModel::oscillator_hz(ClockSource s) const {
    switch (s) {
        case ClockSource::Rch:
            return rch_hz(stored(RCH_CR));
        case ClockSource::Xth:
            return chip::kXthHz;
        case ClockSource::Rcl:
            return rcl_hz(stored(RCL_CR));
        case ClockSource::Xtl:
            return chip::kXtlHz;
    }
    return 0;
}

// The divider field is a power of two. From a 4 MHz source, HCLK_PRS = 1 gives 2 MHz, and PCLK_PRS
// = 1 then halves that to 1 MHz.
uint32_t ClockControlModel::hclk_hz() const { return sysclk_hz() >> sysctrl0::HCLK_PRS.get(stored(SYSCTRL0)); }

uint32_t ClockControlModel::pclk_hz() const { return hclk_hz() >> sysctrl0::PCLK_PRS.get(stored(SYSCTRL0)); }

bool ClockControlModel::gate_open(const Field& gate) const { return gate.get(stored(PERI_CLKEN)) != 0; }

// Reports the fault itself but blocks nothing: the caller has to drop the access when this returns
// false.
bool ClockControlModel::check_gate(const Field& gate, const char* who) {
    if (gate_open(gate)) return true;
    ctx_.diagnostics.fault(fmt::format("{} accessed with its clock gate closed", who));
    return false;
}

uint32_t ClockControlModel::systick_reference() const { return systick_cr::CLK_SEL.get(stored(SYSTICK_CR)); }

SimTime ClockControlModel::startup_time(ClockSource s) const {
    switch (s) {
        case ClockSource::Rch:
            return chip::kRchStartupPs;
        case ClockSource::Xth:
            return chip::kXthStartupPs;
        case ClockSource::Rcl:
            // RCL alone has a startup counted in its own cycles, so it depends on both the STARTUP
            // and TRIM fields.
            return periods(chip::kRclStartupCycles[rcl_cr::STARTUP.get(stored(RCL_CR))], rcl_hz(stored(RCL_CR)));
        case ClockSource::Xtl:
            return chip::kXtlStartupPs;
    }
    return 0;
}

void ClockControlModel::start_oscillator(ClockSource s) {
    Oscillator& o = osc_[static_cast<int>(s)];
    o.stable = false;
    // The delay is fixed here. A later write to RCL_CR does not move an event that is already
    // planned.
    o.startup_event = ctx_.scheduler.after(startup_time(s), [this, s] {
        Oscillator& osc = osc_[static_cast<int>(s)];
        osc.stable = true;
        osc.startup_event = 0;
    });
}

void ClockControlModel::stop_oscillator(ClockSource s) {
    Oscillator& o = osc_[static_cast<int>(s)];
    // Without this, the pending event would mark a stopped oscillator as stable.
    if (o.startup_event) ctx_.scheduler.cancel(o.startup_event);
    o = {};
}

uint32_t ClockControlModel::on_read(const RegisterDef& reg, uint32_t value) {
    switch (reg.offset) {
        case RCH_CR:
            return value | (stable(ClockSource::Rch) ? rch_cr::STABLE.mask() : 0);
        case XTH_CR:
            return value | (stable(ClockSource::Xth) ? xth_cr::STABLE.mask() : 0);
        case RCL_CR:
            return value | (stable(ClockSource::Rcl) ? rcl_cr::STABLE.mask() : 0);
        case XTL_CR:
            return value | (stable(ClockSource::Xtl) ? xtl_cr::STABLE.mask() : 0);
        default:
            return value;
    }
}

// The second key opens the lock only directly after the first. The first key restarts the sequence
// from whatever state it is in, so first, first, second also opens it.
void ClockControlModel::key_write(uint32_t written, uint32_t lanes) {
    // Keys count only as whole 16-bit key-field writes.
    const Field& field = sysctrl2::KEY;
    // A write that does not cover the whole key field is treated as key 0.
    uint32_t key = (lanes & field.mask()) == field.mask() ? field.get(written) : 0;
    if (key == kKey1) key_ = KeyState::FirstKey;
    else if (key == kKey2 && key_ == KeyState::FirstKey) key_ = KeyState::Open;
    else key_ = KeyState::Locked;
}

void ClockControlModel::on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t lanes) {
    switch (reg.offset) {
        case SYSCTRL2:
            key_write(written, lanes);
            return;
        case SYSCTRL0:
        case SYSCTRL1:
        case RCH_CR: {
            bool open = key_ == KeyState::Open;
            // Locked before the check, so a refused write uses up the sequence just as an accepted
            // one does. Writes to unprotected registers leave the key state alone.
            key_ = KeyState::Locked;  // one protected write per key sequence
            if (!open) {
                set_stored(reg.offset, old_value);
                fault(fmt::format("write of {:#x} to {} without the key sequence; ignored", written, reg.name));
                return;
            }
            // Counts accepted writes only.
            ++protected_writes_;
            if (reg.offset == SYSCTRL0) sysctrl0_changed(old_value);
            break;
        }
        default:
            break;
    }
    // Reached for unprotected registers too, so a gate change in PERI_CLKEN also gets to the
    // listeners.
    update_frequencies();
    notify();
}

// Corrects a copy of the written value and stores it back. Only the impossible part of a write is
// undone; divider bits in the same write still take effect.
void ClockControlModel::sysctrl0_changed(uint32_t old_value) {
    uint32_t value = stored(SYSCTRL0);
    ClockSource old_source = static_cast<ClockSource>(source_field(old_value));
    ClockSource new_source = static_cast<ClockSource>(source_field(value));

    if (new_source != old_source) {
        // stable() still describes the time before this write. Enabling XTH and selecting it in
        // one write therefore faults: the old source stays selected, but XTH_EN is kept and its
        // startup begins below.
        bool ready = (value & enable_bit(new_source)) && stable(new_source);
        if (!ready) {
            fault(fmt::format("system clock switched to {} which is not {}", kSourceNames[static_cast<int>(new_source)],
                              (value & enable_bit(new_source)) ? "stable yet" : "enabled"));
            value = sysctrl0::CLK_SW4_SEL.with(value, static_cast<uint32_t>(old_source));
            new_source = old_source;
        }
    }
    // Must follow the source check, which may have put the old source back. If one write clears
    // RCH_EN and selects an unstable XTL, the source returns to RCH and RCH_EN is forced on here.
    if (!(value & enable_bit(new_source))) {
        fault(fmt::format("{} switched off while it is the system clock", kSourceNames[static_cast<int>(new_source)]));
        value |= enable_bit(new_source);
    }
    set_stored(SYSCTRL0, value);

    // Compares the corrected value with the old one, so only real changes act: an oscillator
    // forced to stay on is not restarted and keeps its stable state.
    for (ClockSource s : kSources) {
        uint32_t bit = enable_bit(s);
        if ((value & bit) && !(old_value & bit)) start_oscillator(s);
        if (!(value & bit) && (old_value & bit)) stop_oscillator(s);
    }
}

void ClockControlModel::update_frequencies() {
    uint32_t hclk = hclk_hz(), pclk = pclk_hz();
    // The shared clock is set only when a frequency differs, so writes that leave both alone do
    // not disturb it.
    if (hclk != ctx_.clock.hclk_hz() || pclk != ctx_.clock.pclk_hz()) ctx_.clock.set_frequencies(hclk, pclk);
}

// Listeners are called even when both frequencies are unchanged, so they must tolerate calls that
// change nothing for them.
void ClockControlModel::notify() {
    for (auto& l : listeners_) l();
}

}  // namespace hc32sim
