#include "hc32sim/gpio.hpp"

#include <fmt/format.h>

namespace hc32sim {

namespace {
using namespace chip::gpio;

constexpr Field kSelFields[] = {{"SEL", 0, 3}};
constexpr Field kPinFields[] = {{"P0", 0, 1}, {"P1", 1, 1}, {"P2", 2, 1}, {"P3", 3, 1},
                                {"P4", 4, 1}, {"P5", 5, 1}, {"P6", 6, 1}, {"P7", 7, 1}};
constexpr Field kCtrl1Fields[] = {{"HCLK_EN", 13, 1}};

constexpr RegisterDef kRegisters[] = {
    {sel_offset(0, 0), "P00_SEL", 0, 0x7, kSelFields}, {sel_offset(0, 1), "P01_SEL", 0, 0x7, kSelFields}, {sel_offset(0, 2), "P02_SEL", 0, 0x7, kSelFields}, {sel_offset(0, 3), "P03_SEL", 0, 0x7, kSelFields}, {sel_offset(0, 4), "P04_SEL", 0, 0x7, kSelFields}, {sel_offset(0, 5), "P05_SEL", 0, 0x7, kSelFields}, {sel_offset(0, 6), "P06_SEL", 0, 0x7, kSelFields}, {sel_offset(0, 7), "P07_SEL", 0, 0x7, kSelFields},
    {sel_offset(1, 0), "P10_SEL", 0, 0x7, kSelFields}, {sel_offset(1, 1), "P11_SEL", 0, 0x7, kSelFields}, {sel_offset(1, 2), "P12_SEL", 0, 0x7, kSelFields}, {sel_offset(1, 3), "P13_SEL", 0, 0x7, kSelFields}, {sel_offset(1, 4), "P14_SEL", 0, 0x7, kSelFields}, {sel_offset(1, 5), "P15_SEL", 0, 0x7, kSelFields}, {sel_offset(1, 6), "P16_SEL", 0, 0x7, kSelFields}, {sel_offset(1, 7), "P17_SEL", 0, 0x7, kSelFields},
    {sel_offset(2, 0), "P20_SEL", 0, 0x7, kSelFields}, {sel_offset(2, 1), "P21_SEL", 0, 0x7, kSelFields}, {sel_offset(2, 2), "P22_SEL", 0, 0x7, kSelFields}, {sel_offset(2, 3), "P23_SEL", 0, 0x7, kSelFields}, {sel_offset(2, 4), "P24_SEL", 0, 0x7, kSelFields}, {sel_offset(2, 5), "P25_SEL", 0, 0x7, kSelFields}, {sel_offset(2, 6), "P26_SEL", 0, 0x7, kSelFields}, {sel_offset(2, 7), "P27_SEL", 0, 0x7, kSelFields},
    {sel_offset(3, 0), "P30_SEL", 0, 0x7, kSelFields}, {sel_offset(3, 1), "P31_SEL", 0, 0x7, kSelFields}, {sel_offset(3, 2), "P32_SEL", 0, 0x7, kSelFields}, {sel_offset(3, 3), "P33_SEL", 0, 0x7, kSelFields}, {sel_offset(3, 4), "P34_SEL", 0, 0x7, kSelFields}, {sel_offset(3, 5), "P35_SEL", 0, 0x7, kSelFields}, {sel_offset(3, 6), "P36_SEL", 0, 0x7, kSelFields}, {sel_offset(3, 7), "P37_SEL", 0, 0x7, kSelFields},
    {port_block(0) + DIR, "P0DIR", kDirReset, 0xFF, kPinFields},
    {port_block(0) + IN, "P0IN", 0, 0, kPinFields},
    {port_block(0) + OUT, "P0OUT", 0, 0xFF, kPinFields},
    {port_block(0) + ADS, "P0ADS", 0, 0xFF, kPinFields},
    {port_block(0) + DR, "P0DR", 0, 0xFF, kPinFields},
    {port_block(0) + PU, "P0PU", 0, 0xFF, kPinFields},
    {port_block(0) + PD, "P0PD", 0, 0xFF, kPinFields},
    {port_block(0) + OD, "P0OD", 0, 0xFF, kPinFields},
    {port_block(1) + DIR, "P1DIR", kDirReset, 0xFF, kPinFields},
    {port_block(1) + IN, "P1IN", 0, 0, kPinFields},
    {port_block(1) + OUT, "P1OUT", 0, 0xFF, kPinFields},
    {port_block(1) + ADS, "P1ADS", 0, 0xFF, kPinFields},
    {port_block(1) + DR, "P1DR", 0, 0xFF, kPinFields},
    {port_block(1) + PU, "P1PU", 0, 0xFF, kPinFields},
    {port_block(1) + PD, "P1PD", 0, 0xFF, kPinFields},
    {port_block(1) + OD, "P1OD", 0, 0xFF, kPinFields},
    {port_block(2) + DIR, "P2DIR", kDirReset, 0xFF, kPinFields},
    {port_block(2) + IN, "P2IN", 0, 0, kPinFields},
    {port_block(2) + OUT, "P2OUT", 0, 0xFF, kPinFields},
    {port_block(2) + ADS, "P2ADS", 0, 0xFF, kPinFields},
    {port_block(2) + DR, "P2DR", 0, 0xFF, kPinFields},
    {port_block(2) + PU, "P2PU", 0, 0xFF, kPinFields},
    {port_block(2) + PD, "P2PD", 0, 0xFF, kPinFields},
    {port_block(2) + OD, "P2OD", 0, 0xFF, kPinFields},
    {port_block(3) + DIR, "P3DIR", kDirReset, 0xFF, kPinFields},
    {port_block(3) + IN, "P3IN", 0, 0, kPinFields},
    {port_block(3) + OUT, "P3OUT", 0, 0xFF, kPinFields},
    {port_block(3) + ADS, "P3ADS", 0, 0xFF, kPinFields},
    {port_block(3) + DR, "P3DR", 0, 0xFF, kPinFields},
    {port_block(3) + PU, "P3PU", 0, 0xFF, kPinFields},
    {port_block(3) + PD, "P3PD", 0, 0xFF, kPinFields},
    {port_block(3) + OD, "P3OD", 0, 0xFF, kPinFields},
    {CTRL0, "CTRL0", 0, 0xFFFFFFFF},
    {CTRL1, "CTRL1", 0, 0xFFFFFFFF, kCtrl1Fields},
    {CTRL2, "CTRL2", 0, 0xFFFFFFFF},
};
static_assert(std::size(kRegisters) == 32 + 4 * 8 + 3);
constexpr uint32_t kPortBlockSize = 0x40;

const chip::PinFunction& function(chip::Signal s) {
    for (const auto& f : chip::kPinFunctions)
        if (f.signal == s) return f;
    throw std::logic_error("signal without a pin");
}
}  // namespace

GpioModel::GpioModel(SimContext ctx)
    : Peripheral(ctx, "GPIO", chip::kGpioBase, 0x400, kRegisters) {
    for (int port = 0; port < kPorts; ++port)
        for (int p = 0; p < kPinsPerPort; ++p)
            nets_[index(port, p)] = std::make_unique<Net>(fmt::format("P{}{}", port, p));
    reset();
}

void GpioModel::reset() {
    Peripheral::reset();
    signal_levels_.fill(false);
    // A UART line idles at mark.
    signal_levels_[static_cast<int>(chip::Signal::Uart1Txd)] = true;
    for (int port = 0; port < kPorts; ++port) update_port(port);
}

Net& GpioModel::pin(int port, int p) {
    if (port < 0 || port >= kPorts || p < 0 || p >= kPinsPerPort)
        throw std::out_of_range(fmt::format("no pin P{}{}", port, p));
    return *nets_[index(port, p)];
}

const Net& GpioModel::pin(int port, int p) const { return const_cast<GpioModel*>(this)->pin(port, p); }

uint32_t GpioModel::port_reg(int port, uint32_t reg) const { return stored(port_block(port) + reg); }

const chip::PinFunction* GpioModel::function_of(int port, int p) const {
    uint32_t sel = stored(sel_offset(port, p));
    for (const auto& f : chip::kPinFunctions)
        if (f.port == port && f.pin == p && f.sel == sel) return &f;
    return nullptr;
}

bool GpioModel::routed(chip::Signal s) const {
    const chip::PinFunction& f = function(s);
    if (stored(sel_offset(f.port, f.pin)) != f.sel) return false;
    if ((port_reg(f.port, ADS) >> f.pin) & 1) return false;
    return !f.output || !((port_reg(f.port, DIR) >> f.pin) & 1);
}

void GpioModel::set_signal_output(chip::Signal s, bool high) {
    signal_levels_[static_cast<int>(s)] = high;
    const chip::PinFunction& f = function(s);
    update_pin(f.port, f.pin);
}

bool GpioModel::signal_input(chip::Signal s, bool idle) const {
    if (!routed(s)) return idle;
    const chip::PinFunction& f = function(s);
    return pin(f.port, f.pin).level();
}

Net& GpioModel::signal_net(chip::Signal s) {
    const chip::PinFunction& f = function(s);
    return pin(f.port, f.pin);
}

Drive GpioModel::output_drive(int port, int p) const { return pins_[index(port, p)].output; }

void GpioModel::update_pin(int port, int p) {
    PinState& st = pins_[index(port, p)];
    bool analog = (port_reg(port, ADS) >> p) & 1;
    bool output = !((port_reg(port, DIR) >> p) & 1);
    bool open_drain = (port_reg(port, OD) >> p) & 1;
    uint32_t sel = stored(sel_offset(port, p));

    Drive out = Drive::off();
    Drive up = Drive::off();
    Drive down = Drive::off();
    if (!analog) {
        // Pulls act whatever the direction.
        if ((port_reg(port, PU) >> p) & 1) up = Drive::pull(true);
        if ((port_reg(port, PD) >> p) & 1) down = Drive::pull(false);
        bool drives = false, level = false;
        if (sel == 0) {
            drives = output;
            level = (port_reg(port, OUT) >> p) & 1;
        } else if (const chip::PinFunction* f = function_of(port, p); f && f->output) {
            drives = output;
            level = signal_levels_[static_cast<int>(f->signal)];
        }
        if (drives) out = open_drain ? (level ? Drive::off() : Drive::strong(false)) : Drive::strong(level);
    }
    Net& net = *nets_[index(port, p)];
    // Only changes reach the net: resolving it is not free.
    if (!(st.pull_up == up)) net.drive(&st.pull_up_id, st.pull_up = up);
    if (!(st.pull_down == down)) net.drive(&st.pull_down_id, st.pull_down = down);
    if (!(st.output == out)) net.drive(&st.output_id, st.output = out);
}

void GpioModel::update_port(int port) {
    for (int p = 0; p < kPinsPerPort; ++p) update_pin(port, p);
}

uint32_t GpioModel::input_levels(int port) const {
    uint32_t analog = port_reg(port, ADS);
    uint32_t v = 0;
    for (int p = 0; p < kPinsPerPort; ++p)
        if (!((analog >> p) & 1) && nets_[index(port, p)]->level()) v |= 1u << p;
    return v;
}

uint32_t GpioModel::peek(uint32_t offset) const {
    uint32_t word = offset & ~3u;
    for (int port = 0; port < kPorts; ++port)
        if (word == port_block(port) + IN) return input_levels(port) >> (8 * (offset & 3));
    return Peripheral::peek(offset);
}

uint32_t GpioModel::on_read(const RegisterDef& reg, uint32_t value) {
    for (int port = 0; port < kPorts; ++port)
        if (reg.offset == port_block(port) + IN) return input_levels(port);
    return value;
}

void GpioModel::on_write(const RegisterDef& reg, uint32_t old_value, uint32_t /*written*/,
                         uint32_t /*lanes*/) {
    if (reg.offset < port_block(0)) {
        int n = static_cast<int>(reg.offset / 4);
        int port = n / 16, p = n % 16;
        uint32_t sel = stored(reg.offset);
        if (sel != 0 && !function_of(port, p))
            fault(fmt::format("P{}{} set to function {}, a function this pin does not have",
                              port, p, sel));
        update_pin(port, p);
        return;
    }
    if (reg.offset < CTRL0) {
        // Only pins whose bit changed can change their drive.
        int port = static_cast<int>((reg.offset - port_block(0)) / kPortBlockSize);
        uint32_t changed = old_value ^ stored(reg.offset);
        for (int p = 0; p < kPinsPerPort; ++p)
            if ((changed >> p) & 1) update_pin(port, p);
    }
}

}  // namespace hc32sim
