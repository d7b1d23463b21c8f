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

constexpr uint32_t kIcsrPendSet = mask_of({icsr::NMIPENDSET, icsr::PENDSVSET, icsr::PENDSTSET});

constexpr RegisterDef kScbRegisters[] = {
    {CPUID, "CPUID", chip::kCpuid, 0},
    {ICSR, "ICSR", 0, 0},
    {VTOR, "VTOR", 0, vtor::TBLOFF.mask(), vtor::kFields},
    {AIRCR, "AIRCR", aircr::VECTKEY.put(aircr::kVectKeyStat), 0},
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

constexpr const char* kReferenceNames[] = {"RCL", "XTL", "HCLK", "RCH"};
}  // namespace

// ARMv6-M makes narrower accesses to the system control space unpredictable.
bool ScsPeripheral::reject_narrow_write(const RegisterDef& reg, uint32_t old_value, uint32_t lanes) {
    if (lanes == kWholeWord) return false;
    set_stored(reg.offset, old_value);
    fault(fmt::format("{}-bit write to {}: the system control space takes word accesses only", std::popcount(lanes),
                      reg.name));
    return true;
}

// =========================================================================
NvicModel::NvicModel(SimContext ctx) : ScsPeripheral(ctx, "NVIC", chip::kNvicBase, nvic::kSize, kNvicRegisters) {
    reset();
}

void NvicModel::reset() {
    Peripheral::reset();
    enabled_ = 0;
    pending_ = 0;
    lines_ = 0;
}

bool NvicModel::enabled(int irq) const { return (enabled_ >> irq) & 1; }
bool NvicModel::pending(int irq) const { return (pending_ >> irq) & 1; }

int NvicModel::priority(int irq) const {
    uint32_t word = stored(IPR0 + 4 * (irq / 4));
    return static_cast<int>(kPriority.get(word >> (8 * (irq % 4))));
}

void NvicModel::set_pending(int irq) {
    pending_ |= 1u << irq;
    check_enabled_pending();
}

void NvicModel::set_line(int irq, bool asserted) {
    uint32_t bit = 1u << irq;
    lines_ = asserted ? lines_ | bit : lines_ & ~bit;
    if (asserted) set_pending(irq);
}

void NvicModel::check_enabled_pending() {
    uint32_t live = enabled_ & pending_;
    if (live) fault(fmt::format("interrupts are not modelled; firmware enabled IRQ {}", std::countr_zero(live)));
}

uint32_t NvicModel::on_read(const RegisterDef& reg, uint32_t value) {
    switch (reg.offset) {
        case ISER:
        case ICER:
            return enabled_;
        case ISPR:
        case ICPR:
            return pending_;
        default:
            return value;
    }
}

void NvicModel::on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t lanes) {
    if (reject_narrow_write(reg, old_value, lanes)) return;
    switch (reg.offset) {
        case ISER:
            enabled_ |= written;
            break;
        case ICER:
            enabled_ &= ~written;
            break;
        case ISPR:
            pending_ |= written;
            break;
        case ICPR:
            pending_ &= ~written;
            break;
        default:
            return;
    }
    check_enabled_pending();
}

// =========================================================================
ScbModel::ScbModel(SimContext ctx) : ScsPeripheral(ctx, "SCB", chip::kScbBase, scb::kSize, kScbRegisters) { reset(); }

uint32_t ScbModel::vtor() const { return stored(VTOR); }
int ScbModel::systick_priority() const { return static_cast<int>(shpr3::PRI_15.get(stored(SHPR3))); }

uint32_t ScbModel::on_read(const RegisterDef& /*reg*/, uint32_t value) { return value; }

void ScbModel::on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t lanes) {
    if (reject_narrow_write(reg, old_value, lanes)) return;
    switch (reg.offset) {
        case ICSR:
            if (written & kIcsrPendSet)
                fault(fmt::format("ICSR write {:#x} pends an exception; exceptions are not modelled", written));
            break;
        case AIRCR:
            if (aircr::VECTKEY.get(written) != aircr::kVectKey)
                fault(fmt::format("AIRCR write {:#x} without VECTKEY; ignored", written));
            else if (aircr::SYSRESETREQ.get(written)) fault("system reset request through AIRCR is not modelled");
            break;
        default:
            break;
    }
}

// =========================================================================
SysTickModel::SysTickModel(SimContext ctx, const ClockControlModel& clock)
    : ScsPeripheral(ctx, "SysTick", chip::kSysTickBase, systick::kSize, kSysTickRegisters), clock_(clock) {
    reset();
}

void SysTickModel::reset() {
    Peripheral::reset();
    base_value_ = 0;
    base_cycle_ = ctx_.clock.cycles();
    countflag_ = false;
}

bool SysTickModel::counts_core_cycles(bool report) {
    if (ctrl::CLKSOURCE.get(stored(CTRL))) return true;
    uint32_t ref = clock_.systick_reference();
    if (ref == chip::clk::systick_cr::kRefHclk) return true;
    if (report)
        fault(fmt::format("SysTick counting the {} reference is not modelled (only HCLK)", kReferenceNames[ref]));
    return false;
}

bool SysTickModel::counting() const {
    if (!ctrl::ENABLE.get(stored(CTRL))) return false;
    return (ctrl::CLKSOURCE.get(stored(CTRL))) || clock_.systick_reference() == chip::clk::systick_cr::kRefHclk;
}

uint64_t SysTickModel::counts_since_base() const { return counting() ? ctx_.clock.cycles() - base_cycle_ : 0; }

uint32_t SysTickModel::value() const {
    uint64_t k = counts_since_base();
    if (k <= base_value_) return base_value_ - static_cast<uint32_t>(k);
    // Past zero: the next count reloads LOAD, then every LOAD+1 counts repeat.
    uint64_t reload = stored(LOAD);
    uint64_t after_zero = k - base_value_ - 1;
    return static_cast<uint32_t>(reload - after_zero % (reload + 1));
}

bool SysTickModel::wrapped_since_base() const {
    uint64_t k = counts_since_base();
    if (base_value_ > 0) return k >= base_value_;
    uint64_t reload = stored(LOAD);
    return reload > 0 && k >= reload + 1;
}

void SysTickModel::rebase() {
    countflag_ = countflag_ || wrapped_since_base();
    base_value_ = value();
    base_cycle_ = ctx_.clock.cycles();
}

uint32_t SysTickModel::peek(uint32_t offset) const {
    switch (offset) {
        case CTRL:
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
            rebase();
            countflag_ = false;  // reading CTRL clears COUNTFLAG
            return v;
        }
        case VAL:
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
            if (ctrl::TICKINT.get(written))
                fault("interrupts are not modelled; firmware enabled the SysTick interrupt");
            if (ctrl::ENABLE.get(written)) counts_core_cycles(true);
            break;
        }
        case LOAD: {
            uint32_t new_load = stored(LOAD);
            set_stored(LOAD, old_value);
            rebase();
            set_stored(LOAD, new_load);
            break;
        }
        case VAL:
            rebase();
            base_value_ = 0;
            countflag_ = false;
            break;
        default:
            break;
    }
}

uint32_t SysTickModel::calib() const {
    namespace cr = chip::clk::systick_cr;
    uint32_t value = clock_.stored(chip::clk::SYSTICK_CR);
    return calib::TENMS.put(cr::CALIB.get(value)) | calib::SKEW.put(cr::SKEW.get(value)) |
           calib::NOREF.put(cr::NOREF.get(value));
}

PollHint SysTickModel::poll_hint(uint32_t offset) const {
    if (offset != VAL) return {};
    if (!counting()) return {PollHint::Kind::Stable, kNever, 0};
    return {PollHint::Kind::DownCounter, 0, stored(LOAD)};
}

}  // namespace hc32sim
