#include "hc32sim/clock_control.hpp"

#include <cmath>
#include <fmt/format.h>

#include "hc32sim/chip_map.hpp"

namespace hc32sim {

namespace {
using namespace chip::clk;

constexpr Field kSysctrl0Fields[] = {{"RCH_EN", 0, 1},      {"XTH_EN", 1, 1},
                                     {"RCL_EN", 2, 1},      {"XTL_EN", 3, 1},
                                     {"CLK_SW4_SEL", 4, 2}, {"HCLK_PRS", 6, 3},
                                     {"PCLK_PRS", 9, 2}};
constexpr Field kSysctrl2Fields[] = {{"SYSCTRL2", 0, 16}};
constexpr Field kRchFields[] = {{"TRIM", 0, 11}, {"STABLE", 11, 1}};
constexpr Field kXtFields[] = {{"STABLE", 6, 1}};
constexpr Field kRclFields[] = {{"TRIM", 0, 10}, {"STARTUP", 10, 2}, {"STABLE", 12, 1}};
constexpr Field kPeriFields[] = {{"UART0", 0, 1},  {"UART1", 1, 1},   {"LPUART", 2, 1},
                                 {"I2C", 4, 1},    {"SPI", 6, 1},     {"BASETIM", 8, 1},
                                 {"LPTIM", 9, 1},  {"ADVTIM", 10, 1}, {"PCA", 14, 1},
                                 {"WDT", 15, 1},   {"ADC", 16, 1},    {"RTC", 20, 1},
                                 {"CLKTRIM", 21, 1}, {"TICK", 24, 1}, {"CRC", 26, 1},
                                 {"GPIO", 28, 1},  {"FLASH", 31, 1}};
constexpr Field kSysTickFields[] = {
    {"CALIB", 0, 24}, {"SKEW", 24, 1}, {"NOREF", 25, 1}, {"CLK_SEL", 26, 2}};

constexpr uint32_t kSysctrl0Reset = 0x00000001;  // RCH on and selected

constexpr RegisterDef kRegisters[] = {
    {SYSCTRL0, "SYSCTRL0", kSysctrl0Reset, 0x000007FF, kSysctrl0Fields},
    {SYSCTRL1, "SYSCTRL1", 0, 0xFFFFFFFF},
    // The key register keeps nothing; its writes drive the lock.
    {SYSCTRL2, "SYSCTRL2", 0, 0, kSysctrl2Fields},
    // STABLE is read from the oscillator state, never stored.
    {RCH_CR, "RCH_CR", chip::kTrimRch4M, 0x000007FF, kRchFields},
    {XTH_CR, "XTH_CR", 0, kXtCrWritableMask, kXtFields},
    {RCL_CR, "RCL_CR", chip::kRclTrimReset, 0x00000FFF, kRclFields},
    {XTL_CR, "XTL_CR", 0, kXtCrWritableMask, kXtFields},
    {PERI_CLKEN, "PERI_CLKEN", kPeriClkenReset, 0xFFFFFFFF, kPeriFields},
    {SYSTICK_CR, "SYSTICK_CR", kSysTickCrReset, 0x0FFFFFFF, kSysTickFields},
};

constexpr const char* kSourceNames[] = {"RCH", "XTH", "RCL", "XTL"};

constexpr uint32_t enable_bit(ClockSource s) {
    switch (s) {
        case ClockSource::Rch: return 1u << 0;
        case ClockSource::Xth: return 1u << 1;
        case ClockSource::Rcl: return 1u << 2;
        case ClockSource::Xtl: return 1u << 3;
    }
    return 0;
}
constexpr ClockSource kSources[] = {ClockSource::Rch, ClockSource::Xth, ClockSource::Rcl,
                                    ClockSource::Xtl};
constexpr uint32_t source_field(uint32_t sysctrl0) { return (sysctrl0 >> 4) & 3; }

uint32_t scaled(uint32_t nominal_hz, int trim_steps) {
    return static_cast<uint32_t>(
        std::llround(nominal_hz * (1.0 + chip::kTrimStepFraction * trim_steps)));
}
}  // namespace

ClockControlModel::ClockControlModel(SimContext ctx)
    : Peripheral(ctx, "clock", chip::kClockBase, 0x100, kRegisters) {
    reset();
}

void ClockControlModel::reset() {
    for (auto& o : osc_) {
        if (o.startup_event) ctx_.scheduler.cancel(o.startup_event);
        o = {};
    }
    Peripheral::reset();
    osc_[static_cast<int>(ClockSource::Rch)].stable = true;
    key_ = KeyState::Locked;
    protected_writes_ = 0;
    update_frequencies();
    notify();
}

uint32_t ClockControlModel::rch_hz(uint32_t trim) {
    trim &= 0x7FF;
    if (trim == chip::kTrimRch22_12M) return 22'120'000;
    const chip::TrimPoint& band = chip::kRchBands[trim >> 9];
    if (trim == band.trim) return band.hz;
    return scaled(band.hz, static_cast<int>(trim & 0x1FF) - static_cast<int>(band.trim & 0x1FF));
}

uint32_t ClockControlModel::rcl_hz(uint32_t trim) {
    trim &= 0x3FF;
    constexpr chip::TrimPoint k38k{chip::kTrimRcl38_4K, 38'400};
    constexpr chip::TrimPoint k32k{chip::kTrimRcl32768, 32'768};
    int d38 = static_cast<int>(trim) - k38k.trim;
    int d32 = static_cast<int>(trim) - k32k.trim;
    return std::abs(d38) <= std::abs(d32) ? scaled(k38k.hz, d38) : scaled(k32k.hz, d32);
}

ClockSource ClockControlModel::source() const {
    return static_cast<ClockSource>(source_field(stored(SYSCTRL0)));
}

bool ClockControlModel::enabled(ClockSource s) const {
    return (stored(SYSCTRL0) & enable_bit(s)) != 0;
}

bool ClockControlModel::stable(ClockSource s) const {
    return osc_[static_cast<int>(s)].stable;
}

uint32_t ClockControlModel::oscillator_hz(ClockSource s) const {
    switch (s) {
        case ClockSource::Rch: return rch_hz(stored(RCH_CR));
        case ClockSource::Xth: return chip::kXthHz;
        case ClockSource::Rcl: return rcl_hz(stored(RCL_CR));
        case ClockSource::Xtl: return chip::kXtlHz;
    }
    return 0;
}

uint32_t ClockControlModel::hclk_hz() const {
    return sysclk_hz() >> ((stored(SYSCTRL0) >> 6) & 7);
}

uint32_t ClockControlModel::pclk_hz() const {
    return hclk_hz() >> ((stored(SYSCTRL0) >> 9) & 3);
}

bool ClockControlModel::gate_open(int gate_bit) const {
    return (stored(PERI_CLKEN) >> gate_bit) & 1;
}

bool ClockControlModel::check_gate(int gate_bit, const char* who) {
    if (gate_open(gate_bit)) return true;
    ctx_.diagnostics.fault(fmt::format("{} accessed with its clock gate closed", who));
    return false;
}

uint32_t ClockControlModel::systick_reference() const {
    return (stored(SYSTICK_CR) >> 26) & 3;
}

SimTime ClockControlModel::startup_time(ClockSource s) const {
    switch (s) {
        case ClockSource::Rch: return chip::kRchStartupPs;
        case ClockSource::Xth: return chip::kXthStartupPs;
        case ClockSource::Rcl:
            return periods(chip::kRclStartupCycles[(stored(RCL_CR) >> 10) & 3],
                           rcl_hz(stored(RCL_CR)));
        case ClockSource::Xtl: return chip::kXtlStartupPs;
    }
    return 0;
}

void ClockControlModel::start_oscillator(ClockSource s) {
    Oscillator& o = osc_[static_cast<int>(s)];
    o.stable = false;
    o.startup_event = ctx_.scheduler.after(startup_time(s), [this, s] {
        Oscillator& osc = osc_[static_cast<int>(s)];
        osc.stable = true;
        osc.startup_event = 0;
    });
}

void ClockControlModel::stop_oscillator(ClockSource s) {
    Oscillator& o = osc_[static_cast<int>(s)];
    if (o.startup_event) ctx_.scheduler.cancel(o.startup_event);
    o = {};
}

uint32_t ClockControlModel::on_read(const RegisterDef& reg, uint32_t value) {
    switch (reg.offset) {
        case RCH_CR: return value | (stable(ClockSource::Rch) ? kRchStableBit : 0);
        case XTH_CR: return value | (stable(ClockSource::Xth) ? kXthStableBit : 0);
        case RCL_CR: return value | (stable(ClockSource::Rcl) ? kRclStableBit : 0);
        case XTL_CR: return value | (stable(ClockSource::Xtl) ? kXtlStableBit : 0);
        default: return value;
    }
}

void ClockControlModel::key_write(uint32_t written, uint32_t lanes) {
    // Keys count only as whole 16-bit key-field writes.
    uint32_t key = (lanes & 0xFFFF) == 0xFFFF ? (written & 0xFFFF) : 0;
    if (key == kKey1)
        key_ = KeyState::FirstKey;
    else if (key == kKey2 && key_ == KeyState::FirstKey)
        key_ = KeyState::Open;
    else
        key_ = KeyState::Locked;
}

void ClockControlModel::on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written,
                                 uint32_t lanes) {
    switch (reg.offset) {
        case SYSCTRL2: key_write(written, lanes); return;
        case SYSCTRL0:
        case SYSCTRL1:
        case RCH_CR: {
            bool open = key_ == KeyState::Open;
            key_ = KeyState::Locked;  // one protected write per key sequence
            if (!open) {
                set_stored(reg.offset, old_value);
                fault(fmt::format("write of {:#x} to {} without the key sequence; ignored",
                                  written, reg.name));
                return;
            }
            ++protected_writes_;
            if (reg.offset == SYSCTRL0) sysctrl0_changed(old_value);
            break;
        }
        default: break;
    }
    update_frequencies();
    notify();
}

void ClockControlModel::sysctrl0_changed(uint32_t old_value) {
    uint32_t value = stored(SYSCTRL0);
    ClockSource old_source = static_cast<ClockSource>(source_field(old_value));
    ClockSource new_source = static_cast<ClockSource>(source_field(value));

    if (new_source != old_source) {
        bool ready = (value & enable_bit(new_source)) && stable(new_source);
        if (!ready) {
            fault(fmt::format("system clock switched to {} which is not {}",
                              kSourceNames[static_cast<int>(new_source)],
                              (value & enable_bit(new_source)) ? "stable yet" : "enabled"));
            value = (value & ~(3u << 4)) | (static_cast<uint32_t>(old_source) << 4);
            new_source = old_source;
        }
    }
    if (!(value & enable_bit(new_source))) {
        fault(fmt::format("{} switched off while it is the system clock",
                          kSourceNames[static_cast<int>(new_source)]));
        value |= enable_bit(new_source);
    }
    set_stored(SYSCTRL0, value);

    for (ClockSource s : kSources) {
        uint32_t bit = enable_bit(s);
        if ((value & bit) && !(old_value & bit)) start_oscillator(s);
        if (!(value & bit) && (old_value & bit)) stop_oscillator(s);
    }
}

void ClockControlModel::update_frequencies() {
    uint32_t hclk = hclk_hz(), pclk = pclk_hz();
    if (hclk != ctx_.clock.hclk_hz() || pclk != ctx_.clock.pclk_hz())
        ctx_.clock.set_frequencies(hclk, pclk);
}

void ClockControlModel::notify() {
    for (auto& l : listeners_) l();
}

}  // namespace hc32sim
