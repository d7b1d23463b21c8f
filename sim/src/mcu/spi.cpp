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
    {CR, "CR", 0, mask_of({cr::SPR0, cr::SPR1, cr::CPHA, cr::CPOL, cr::MSTR, cr::SPEN, cr::SPR2}), cr::kFields},
    {SSN, "SSN", ssn::kReset, ssn::SSN.mask(), ssn::kFields},
    // Status flags change only through transfers; writes leave them alone.
    {STAT, "STAT", 0, 0, stat::kFields},
    // The received byte is kept apart from the byte written.
    {DATA, "DATA", 0, data::SPDAT.mask(), data::kFields},
};
static_assert(layout_fits(kRegisters, kSize));

constexpr uint32_t kBitsPerByte = 8;
constexpr unsigned kEdgesPerByte = 2 * kBitsPerByte;

bool bit_of(uint8_t byte, unsigned i) { return (byte >> (kBitsPerByte - 1 - i)) & 1; }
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
    transfer_ = {};
    shift_ = {};
    mosi_level_ = false;
    rx_data_ = 0;
    bytes_ = 0;
    gpio_.signal_net(Signal::SpiMiso).drive(&miso_driver_id_, Drive::off());
    drive_idle_clock();
}

void SpiModel::attach(SpiDevice* device) {
    device_ = device;
    shift_ = {};
    if (device_) device_->attach_master(this);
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

void SpiModel::on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t lanes) {
    if (!clock_.check_gate(chip::clk::peri_clken::SPI, "SPI")) {
        set_stored(reg.offset, old_value);
        return;
    }
    switch (reg.offset) {
        case CR:
            drive_idle_clock();
            break;
        case DATA: {
            if (!(lanes & 0xFF)) break;
            uint32_t control = stored(CR);
            if (!cr::SPEN.get(control) || !cr::MSTR.get(control)) {
                fault(fmt::format("DATA written with CR {:#04x}: only an enabled master is modelled", control));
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
        default:
            break;
    }
}

void SpiModel::start_transfer(uint8_t mosi) {
    SimTime duration = byte_time();
    if (duration == 0) {
        fault(fmt::format("transfer started with the undefined rate code 7 (CR {:#04x})", stored(CR)));
        return;
    }
    Transfer& t = transfer_;
    t = {};
    t.start = ctx_.scheduler.now();
    t.half_pclk = divider() / 2;
    t.pclk_hz = ctx_.clock.pclk_hz();
    t.cpol = cpol();
    t.cpha = cpha();
    // Without its clock on the pin the device sees no bits at all.
    t.clocked = gpio_.routed(Signal::SpiSck);
    if (gpio_.routed(Signal::SpiMosi)) {
        t.mosi = mosi;
        t.mosi_before = mosi_level_;
    } else {
        bool line = gpio_.signal_net(Signal::SpiMosi).level();
        t.mosi = line ? 0xFF : 0x00;
        t.mosi_before = line;
    }
    if (t.clocked && device_ && device_->selected()) device_->clocked_at(t.pclk_hz / divider());

    busy_ = true;
    events_.clear();
    if (trace_pins_ && t.clocked) {
        // The master's own output moves whether or not a device listens.
        uint8_t sent = mosi;
        for (unsigned i = 0; i < kBitsPerByte; ++i) {
            bool level = bit_of(sent, i);
            events_.push_back(ctx_.scheduler.at(t.start + periods(2 * i * t.half_pclk, t.pclk_hz),
                                                [this, level] { gpio_.set_signal_output(Signal::SpiMosi, level); }));
        }
        schedule_bit_edges();
    }
    if (spif_stuck_) {
        done_at_ = kNever;
        return;
    }
    done_at_ = t.start + duration;
    events_.push_back(ctx_.scheduler.at(done_at_, [this] { complete_transfer(); }));
}

SimTime SpiModel::edge_time(unsigned edge) const {
    const Transfer& t = transfer_;
    unsigned halves = edge + (t.cpha ? 0 : 1);
    return t.start + periods(halves * t.half_pclk, t.pclk_hz);
}

void SpiModel::select_changing() {
    if (busy_) {
        unsigned due = transfer_.edges_done;
        while (due < kEdgesPerByte && edge_time(due) <= ctx_.scheduler.now()) ++due;
        clock_edges(due);
    }
    // A new selection starts a new frame: no bit of a cut-short byte carries
    // over. The next edge takes the new level from the device.
    bool was_selected = shift_.selected;
    shift_ = {};
    if (trace_pins_ && was_selected) gpio_.signal_net(Signal::SpiMiso).drive(&miso_driver_id_, Drive::off());
}

void SpiModel::clock_edges(unsigned until) {
    // A device that does not report its select edges is taken at its level
    // now, as if it had held it since the last edges clocked.
    bool selected = device_ && device_->selected();
    if (selected != shift_.selected) {
        shift_ = {};
        shift_.selected = selected;
    }
    if (until == kEdgesPerByte && exchange_whole_byte()) return;
    while (transfer_.edges_done < until) clock_edge(transfer_.edges_done++);
}

bool SpiModel::exchange_whole_byte() {
    // The usual byte: clocked from its first edge to its last, the device in
    // the master's mode (it samples on the leading edges, where the master
    // samples too) and between bytes. The 16 edges then amount to this.
    Transfer& t = transfer_;
    DeviceShift& s = shift_;
    if (t.edges_done != 0 || !t.clocked || !s.selected || t.cpha || device_->samples_on_rising_edge() == t.cpol ||
        s.bits_in != 0 || s.loaded || s.sampled)
        return false;
    s.out = device_->byte_out();
    t.miso = s.out ? *s.out : kFloatingByte;
    s.in = t.mosi;
    device_->byte_in(s.in);
    s.out_bit = kBitsPerByte;
    t.edges_done = kEdgesPerByte;
    return true;
}

bool SpiModel::device_sdo() {
    if (!shift_.loaded) {
        shift_.out = device_->byte_out();
        shift_.loaded = true;
        shift_.out_bit = 0;
    }
    return shift_.out ? bit_of(*shift_.out, shift_.out_bit) : kFloatingLevel;
}

// Each sampler takes the level a line had before the edge: a driver that
// changes on the same edge does so only after it (ASSUMED, docs/chip-facts.md).
void SpiModel::clock_edge(unsigned edge) {
    Transfer& t = transfer_;
    bool leading = edge % 2 == 0;
    bool rising = leading != t.cpol;
    unsigned halves = edge + (t.cpha ? 0 : 1);
    bool mosi = halves == 0 ? t.mosi_before : bit_of(t.mosi, (halves - 1) / 2);
    bool master_samples = (edge % 2 == 1) == t.cpha;
    bool device_on = t.clocked && shift_.selected;

    if (master_samples) t.miso = static_cast<uint8_t>(t.miso << 1 | (device_on ? device_sdo() : kFloatingLevel));
    if (!device_on) return;
    if (rising == device_->samples_on_rising_edge()) {
        if (shift_.bits_in == 0 && !shift_.loaded) device_sdo();  // the answer goes out before the byte comes in
        shift_.in = static_cast<uint8_t>(shift_.in << 1 | mosi);
        shift_.sampled = true;
        if (++shift_.bits_in == kBitsPerByte) {
            shift_.bits_in = 0;
            device_->byte_in(shift_.in);
        }
    } else if (shift_.sampled) {
        shift_.sampled = false;
        if (++shift_.out_bit == kBitsPerByte) shift_.loaded = false;
    }
}

void SpiModel::schedule_bit_edges() {
    const Transfer& t = transfer_;
    for (unsigned edge = 0; edge < kEdgesPerByte; ++edge) {
        bool level = (edge % 2 == 0) != t.cpol;
        events_.push_back(ctx_.scheduler.at(edge_time(edge), [this, edge, level] {
            clock_edges(edge + 1);
            drive_traced_miso();  // before SCK moves, so that a watcher of SCK sees the bit
            gpio_.set_signal_output(Signal::SpiSck, level);
        }));
    }
}

void SpiModel::drive_traced_miso() {
    Net& miso = gpio_.signal_net(Signal::SpiMiso);
    if (!shift_.selected || !transfer_.clocked) {
        miso.drive(&miso_driver_id_, Drive::off());
    } else if (shift_.loaded) {
        miso.drive(&miso_driver_id_, shift_.out ? Drive::strong(bit_of(*shift_.out, shift_.out_bit)) : Drive::off());
    }
}

void SpiModel::complete_transfer() {
    clock_edges(kEdgesPerByte);
    busy_ = false;
    done_at_ = kNever;
    events_.clear();
    rx_data_ = gpio_.routed(Signal::SpiMiso) ? transfer_.miso : kUnroutedMisoByte;
    mosi_level_ = transfer_.mosi & 1;
    ++bytes_;
    set_stored(STAT, stored(STAT) | stat::SPIF.mask());
    if (trace_pins_ && !shift_.selected) gpio_.signal_net(Signal::SpiMiso).drive(&miso_driver_id_, Drive::off());
}

}  // namespace hc32sim
