#include "hc32sim/spi.hpp"

#include <fmt/core.h>

#include "hc32sim/chip_map.hpp"
#include "hc32sim/clock_control.hpp"
#include "hc32sim/gpio.hpp"

namespace hc32sim {

namespace {
using namespace chip::spi;
using chip::Signal;

constexpr RegisterDef kRegisters[] = {
    {CR, "CR", 0, mask_of({cr::SPR0, cr::SPR1, cr::CPHA, cr::CPOL, cr::MSTR, cr::SPEN, cr::SPR2}),
     cr::kFields},
    {SSN, "SSN", ssn::kReset, ssn::SSN.mask(), ssn::kFields},
    // Status flags change only through transfers; writes leave them alone.
    {STAT, "STAT", 0, 0, stat::kFields},
    // The received byte is kept apart from the byte written.
    {DATA, "DATA", 0, data::SPDAT.mask(), data::kFields},
};
static_assert(layout_fits(kRegisters, kSize));

constexpr uint32_t kBitsPerByte = 8;
constexpr uint8_t kIdleMiso = 0xFF;      // nobody drives MISO: the line reads high
}  // namespace

SpiModel::SpiModel(SimContext ctx, ClockControlModel& clock, GpioModel& gpio)
    : Peripheral(ctx, "SPI", chip::kSpiBase, kSize, kRegisters), clock_(clock), gpio_(gpio) {
    reset();
}

void SpiModel::reset() {
    for (auto id : events_) ctx_.scheduler.cancel(id);
    events_.clear();
    Peripheral::reset();
    busy_ = false;
    done_at_ = kNever;
    rx_shift_ = rx_data_ = 0;
    bytes_ = 0;
    gpio_.signal_net(Signal::SpiMiso).drive(&miso_driver_id_, Drive::off());
    drive_idle_clock();
}

bool SpiModel::cpol() const { return cr::CPOL.get(stored(CR)); }
bool SpiModel::cpha() const { return cr::CPHA.get(stored(CR)); }

uint32_t SpiModel::divider() const {
    uint32_t value = stored(CR);
    return kDividers[cr::SPR2.get(value) << 2 | cr::SPR1.get(value) << 1 | cr::SPR0.get(value)];
}

SimTime SpiModel::byte_time() const {
    if (divider() == 0 || ctx_.clock.pclk_hz() == 0) return 0;
    return periods(kBitsPerByte * divider(), ctx_.clock.pclk_hz());
}

void SpiModel::drive_idle_clock() { gpio_.set_signal_output(Signal::SpiSck, cpol()); }

uint32_t SpiModel::peek(uint32_t offset) const {
    if ((offset & ~3u) == DATA) return static_cast<uint32_t>(rx_data_) >> (8 * (offset & 3));
    return Peripheral::peek(offset);
}

PollHint SpiModel::poll_hint(uint32_t offset) const {
    if (offset != STAT) return {};
    return {PollHint::Kind::Stable, busy_ ? done_at_ : kNever, 0};
}

uint32_t SpiModel::on_read(const RegisterDef& reg, uint32_t value) {
    if (!clock_.check_gate(chip::clk::peri_clken::SPI, "SPI")) return 0;
    return reg.offset == DATA ? rx_data_ : value;
}

void SpiModel::on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written,
                        uint32_t lanes) {
    if (!clock_.check_gate(chip::clk::peri_clken::SPI, "SPI")) {
        set_stored(reg.offset, old_value);
        return;
    }
    switch (reg.offset) {
        case CR: drive_idle_clock(); break;
        case DATA: {
            if (!(lanes & 0xFF)) break;
            uint32_t control = stored(CR);
            if (!cr::SPEN.get(control) || !cr::MSTR.get(control)) {
                fault(fmt::format("DATA written with CR {:#04x}: only an enabled master is modelled",
                                  control));
                break;
            }
            if (busy_) {
                set_stored(STAT, stored(STAT) | stat::WCOL.mask());
                break;
            }
            set_stored(STAT, stored(STAT) & ~mask_of({stat::SPIF, stat::WCOL}));
            start_transfer(static_cast<uint8_t>(written));
            break;
        }
        default: break;
    }
}

void SpiModel::start_transfer(uint8_t mosi) {
    SimTime duration = byte_time();
    if (duration == 0) {
        fault(fmt::format("transfer started with the undefined rate code 7 (CR {:#04x})",
                          stored(CR)));
        return;
    }
    // Without its clock on the pin the device sees no bits at all.
    bool clocked = gpio_.routed(Signal::SpiSck);
    bool selected = clocked && device_ && device_->selected();
    uint8_t seen_mosi = gpio_.routed(Signal::SpiMosi)
                            ? mosi
                            : (gpio_.signal_net(Signal::SpiMosi).level() ? 0xFF : 0x00);
    uint8_t miso = selected ? device_->exchange(seen_mosi) : kIdleMiso;
    rx_shift_ = gpio_.routed(Signal::SpiMiso) ? miso : kUnroutedMisoByte;

    busy_ = true;
    events_.clear();
    if (trace_pins_ && clocked) schedule_bit_edges(divider() / 2, mosi, miso, selected);
    if (spif_stuck_) {
        done_at_ = kNever;
        return;
    }
    done_at_ = ctx_.scheduler.now() + duration;
    events_.push_back(ctx_.scheduler.at(done_at_, [this] { complete_transfer(); }));
}

void SpiModel::schedule_bit_edges(uint32_t half_bit_pclk, uint8_t mosi, uint8_t miso,
                                  bool drive_miso) {
    SimTime start = ctx_.scheduler.now();
    uint32_t pclk = ctx_.clock.pclk_hz();
    auto edge = [&](uint32_t n) { return start + periods(n * half_bit_pclk, pclk); };
    bool idle = cpol();
    bool late_data = cpha();  // CPHA 1: data changes on the leading edge
    for (uint32_t i = 0; i < kBitsPerByte; ++i) {
        bool mo = (mosi >> (7 - i)) & 1;
        bool mi = (miso >> (7 - i)) & 1;
        uint32_t lead = late_data ? 2 * i : 2 * i + 1;
        uint32_t data = 2 * i;
        events_.push_back(ctx_.scheduler.at(edge(data), [this, mo, mi, drive_miso] {
            gpio_.set_signal_output(Signal::SpiMosi, mo);
            if (drive_miso)
                gpio_.signal_net(Signal::SpiMiso).drive(&miso_driver_id_, Drive::strong(mi));
        }));
        events_.push_back(ctx_.scheduler.at(
            edge(lead), [this, idle] { gpio_.set_signal_output(Signal::SpiSck, !idle); }));
        events_.push_back(ctx_.scheduler.at(
            edge(lead + 1), [this, idle] { gpio_.set_signal_output(Signal::SpiSck, idle); }));
    }
}

void SpiModel::complete_transfer() {
    busy_ = false;
    done_at_ = kNever;
    events_.clear();
    rx_data_ = rx_shift_;
    ++bytes_;
    set_stored(STAT, stored(STAT) | stat::SPIF.mask());
    gpio_.signal_net(Signal::SpiMiso).drive(&miso_driver_id_, Drive::off());
}

}  // namespace hc32sim
