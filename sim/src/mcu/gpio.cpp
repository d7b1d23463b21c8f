/*
 * Turns port registers into drives on one net per pin, and the nets' levels back into input bits,
 * signal levels and port interrupts. A register write ends in on_write, which refreshes the route
 * bits, the drives of affected pins or the latched edges, and then the port's interrupt line. A
 * level change on a net comes the other way, through input_changed, which latches edges and
 * updates the same line. Other peripherals put their outputs in with set_signal_output and read
 * pins with signal_input. The route bits and the per-port enable union are caches and must follow
 * the registers they come from.
 */
#include "hc32sim/gpio.hpp"

#include <array>
#include <fmt/core.h>

#include "hc32sim/clock_control.hpp"
#include "hc32sim/system_control.hpp"

namespace hc32sim {

namespace {
using namespace chip::gpio;

// Register names made at compile time: "P00_SEL".."P37_SEL", "P0DIR".."P3ICLR".
struct Name {
    // "P00_SEL" has seven characters and needs the zero after it, so it fills the array exactly. A
    // name of eight characters would still compile but lose its terminator.
    char text[8]{};
};
// A negative pin leaves the pin digit out: (2, -1, "DIR") gives "P2DIR". Port and pin must be
// single digits.
constexpr Name make_name(int port, int pin, const char* suffix) {
    Name n;
    int i = 0;
    n.text[i++] = 'P';
    n.text[i++] = static_cast<char>('0' + port);
    if (pin >= 0) n.text[i++] = static_cast<char>('0' + pin);
    while (*suffix) n.text[i++] = *suffix++;
    return n;
}

// One row stands for a register that each port has; the offset counts from the start of that
// port's block.
struct PortRegister {
    uint32_t offset;
    const char* suffix;
    uint32_t reset;
    uint32_t write_mask;
};
// IN takes no written bits, because reads work it out from the nets.
constexpr PortRegister kPortRegisters[] = {
    {DIR, "DIR", pin_bits::kDirReset, pin_bits::kAllPins},
    {IN, "IN", 0, 0},
    {OUT, "OUT", 0, pin_bits::kAllPins},
    {ADS, "ADS", 0, pin_bits::kAllPins},
    {DR, "DR", 0, pin_bits::kAllPins},
    {PU, "PU", 0, pin_bits::kAllPins},
    {PD, "PD", 0, pin_bits::kAllPins},
    {OD, "OD", 0, pin_bits::kAllPins},
    {HIE, "HIE", 0, pin_bits::kAllPins},
    {LIE, "LIE", 0, pin_bits::kAllPins},
    {RIE, "RIE", 0, pin_bits::kAllPins},
    {FIE, "FIE", 0, pin_bits::kAllPins},
};
// In each port's interrupt status block. STAT is computed when read; a
// write to ICLR only clears edges.
constexpr PortRegister kIrqRegisters[] = {
    {irq::STAT, "STAT", 0, 0},
    {irq::ICLR, "ICLR", pin_bits::kIclrRead, 0},
};
constexpr size_t kPinCount = kPorts * kPinsPerPort;
constexpr size_t kPortRegisterCount = std::size(kPortRegisters);
constexpr size_t kIrqRegisterCount = std::size(kIrqRegisters);

// The register table points into these names, so they must be constants that outlive it, not
// temporaries.
constexpr auto kSelNames = [] {
    std::array<Name, kPinCount> names{};
    for (int port = 0; port < kPorts; ++port)
        for (int p = 0; p < kPinsPerPort; ++p) names[port * kPinsPerPort + p] = make_name(port, p, "_SEL");
    return names;
}();
// The names of port 0 come first, then those of port 1; the register table must use the same port
// * N + r index.
template <size_t N>
constexpr auto port_names(const PortRegister (&table)[N]) {
    std::array<Name, kPorts * N> names{};
    for (int port = 0; port < kPorts; ++port)
        for (size_t r = 0; r < N; ++r) names[port * N + r] = make_name(port, -1, table[r].suffix);
    return names;
}
constexpr auto kPortNames = port_names(kPortRegisters);
constexpr auto kIrqNames = port_names(kIrqRegisters);

// The 3 counts CTRL0 to CTRL2. A size too small fails to compile, while one too large would leave
// an empty entry at the end.
constexpr auto kRegisters = [] {
    std::array<RegisterDef, kPinCount + kPorts*(kPortRegisterCount + kIrqRegisterCount) + 3> regs{};
    size_t n = 0;
    for (int port = 0; port < kPorts; ++port)
        for (int p = 0; p < kPinsPerPort; ++p)
            regs[n++] = {sel_offset(port, p), kSelNames[port * kPinsPerPort + p].text, 0, sel::SEL.mask(),
                         sel::kFields};
    for (int port = 0; port < kPorts; ++port)
        for (size_t r = 0; r < kPortRegisterCount; ++r) {
            const PortRegister& pr = kPortRegisters[r];
            regs[n++] = {port_block(port) + pr.offset, kPortNames[port * kPortRegisterCount + r].text, pr.reset,
                         pr.write_mask, pin_bits::kFields};
        }
    for (int port = 0; port < kPorts; ++port)
        for (size_t r = 0; r < kIrqRegisterCount; ++r) {
            const PortRegister& ir = kIrqRegisters[r];
            regs[n++] = {irq::block(port) + ir.offset, kIrqNames[port * kIrqRegisterCount + r].text, ir.reset,
                         ir.write_mask, pin_bits::kFields};
        }
    regs[n++] = {CTRL0, "CTRL0", 0, 0xFFFFFFFF};
    regs[n++] = {CTRL1, "CTRL1", 0, 0xFFFFFFFF, ctrl1::kFields};
    regs[n++] = {CTRL2, "CTRL2", 0, 0xFFFFFFFF};
    return regs;
}();
static_assert(layout_fits(kRegisters, kSize));
// on_write tells the blocks apart only by comparing offsets with these bounds, so the order must
// hold.
static_assert(port_block(kPorts - 1) + FIE < port_block(kPorts) && port_block(kPorts) <= irq::block(0) &&
                  irq::block(kPorts - 1) + irq::ICLR < irq::block(kPorts) && irq::block(kPorts) <= CTRL0,
              "port blocks, then interrupt status blocks, end before the control registers");
constexpr bool is_irq_enable(uint32_t in_block) {
    return in_block == HIE || in_block == LIE || in_block == RIE || in_block == FIE;
}

// Finds the signal's first row in the pin table; a signal without a row throws.
const chip::PinFunction& function(chip::Signal s) {
    for (const auto& f : chip::kPinFunctions)
        if (f.signal == s) return f;
    throw std::logic_error("signal without a pin");
}
}  // namespace

// The nets must exist before reset() runs, since it drives each of them. It also sets interrupt
// lines, so the NVIC model has to be built before this one.
GpioModel::GpioModel(SimContext ctx, ClockControlModel& clock, NvicModel& nvic)
    : Peripheral(ctx, "GPIO", chip::kGpioBase, kSize, kRegisters), clock_(clock), nvic_(nvic) {
    for (int port = 0; port < kPorts; ++port)
        for (int p = 0; p < kPinsPerPort; ++p) {
            auto& net = nets_[index(port, p)];
            net = std::make_unique<Net>(fmt::format("P{}{}", port, p));
            // The watcher keeps this pointer, so the model must stay at its address while its nets
            // live.
            net->watch([this, port, p](bool high) { input_changed(port, p, high); });
        }
    reset();
}

void GpioModel::reset() {
    Peripheral::reset();
    edges_.fill(0);
    // The enables go to zero before any pin is driven again, so level changes made by the reset
    // itself are not latched as edges.
    irq_enabled_.fill(0);
    signal_levels_.fill(false);
    // A UART line idles at mark.
    signal_levels_[static_cast<int>(chip::Signal::Uart1Txd)] = true;
    update_routes();
    for (int port = 0; port < kPorts; ++port) {
        update_port(port);
        update_irq(port);
    }
}

Net& GpioModel::pin(int port, int p) {
    if (port < 0 || port >= kPorts || p < 0 || p >= kPinsPerPort)
        throw std::out_of_range(fmt::format("no pin P{}{}", port, p));
    return *nets_[index(port, p)];
}

// The other overload only looks the net up, so casting const away changes nothing.
const Net& GpioModel::pin(int port, int p) const { return const_cast<GpioModel*>(this)->pin(port, p); }

uint32_t GpioModel::port_reg(int port, uint32_t reg) const { return stored(port_block(port) + reg); }

// Needs a row that matches both the pin and its SEL value; null means the pin has no such
// function.
const chip::PinFunction* GpioModel::function_of(int port, int p) const {
    uint32_t sel = stored(sel_offset(port, p));
    for (const auto& f : chip::kPinFunctions)
        if (f.at == chip::PortPin{port, p} && f.sel == sel) return &f;
    return nullptr;
}

// A signal reaches its pin when SEL picks it, the pin is digital and, for an output, DIR is 0. An
// input function is routed whatever DIR says.
bool GpioModel::routes(const chip::PinFunction& f) const {
    if (stored(sel_offset(f.at.port, f.at.pin)) != f.sel) return false;
    if ((port_reg(f.at.port, ADS) >> f.at.pin) & 1) return false;
    return !f.output || !((port_reg(f.at.port, DIR) >> f.at.pin) & 1);
}

static_assert(std::size(chip::kPinFunctions) <= 8, "routed_ holds a bit per signal");

// Reads SEL, ADS and DIR through routes(), so it must run after a change to any of these.
void GpioModel::update_routes() {
    routed_ = 0;
    for (const auto& f : chip::kPinFunctions)
        if (routes(f)) routed_ |= signal_bit(f.signal);
}

// The level is kept even while the signal is not routed, so a later SEL or DIR write puts the
// current level on the pin.
void GpioModel::set_signal_output(chip::Signal s, bool high) {
    signal_levels_[static_cast<int>(s)] = high;
    const chip::PinFunction& f = function(s);
    update_pin(f.at.port, f.at.pin);
}

// An unrouted input reads as the level the caller names as idle, not as whatever the pin happens
// to carry.
bool GpioModel::signal_input(chip::Signal s, bool idle) const {
    if (!routed(s)) return idle;
    const chip::PinFunction& f = function(s);
    return pin(f.at.port, f.at.pin).level();
}

// Gives the net even when the pin is set to something else; callers that care ask routed() first.
Net& GpioModel::signal_net(chip::Signal s) {
    const chip::PinFunction& f = function(s);
    return pin(f.at.port, f.at.pin);
}

// This is what the port itself last drove, without the pulls and without other drivers on the net.
Drive GpioModel::output_drive(int port, int p) const { return pins_[index(port, p)].output; }

// Works out three separate drives from the registers: the output, the pull-up and the pull-down.
// An analog pin leaves all three off.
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
        // SEL 0 is the plain port, driven from OUT. Otherwise only an output function drives; an
        // input function leaves the pin released even when DIR says output.
        if (sel == 0) {
            drives = output;
            level = (port_reg(port, OUT) >> p) & 1;
        } else if (const chip::PinFunction* f = function_of(port, p); f && f->output) {
            drives = output;
            level = signal_levels_[static_cast<int>(f->signal)];
        }
        // With open drain a 1 releases the pin, so only a pull or another driver can raise it; a 0
        // still drives low.
        if (drives) out = open_drain ? (level ? Drive::off() : Drive::strong(false)) : Drive::strong(level);
    }
    Net& net = *nets_[index(port, p)];
    // Only changes reach the net: resolving it is not free.
    if (!(st.pull_up == up)) net.drive(&st.pull_up_id, st.pull_up = up);
    if (!(st.pull_down == down)) net.drive(&st.pull_down_id, st.pull_down = down);
    // The new drive is stored before the net is called, so a watcher that leads back here finds it
    // already in place. The field's address tells the net which driver is changing.
    if (!(st.output == out)) net.drive(&st.output_id, st.output = out);
}

void GpioModel::update_port(int port) {
    for (int p = 0; p < kPinsPerPort; ++p) update_pin(port, p);
}

// Analog pins read as 0 whatever their net carries.
uint32_t GpioModel::input_levels(int port) const {
    uint32_t analog = port_reg(port, ADS);
    uint32_t v = 0;
    for (int p = 0; p < kPinsPerPort; ++p)
        if (!((analog >> p) & 1) && nets_[index(port, p)]->level()) v |= 1u << p;
    return v;
}

uint32_t GpioModel::levels_holding(int port) const {
    uint32_t in = input_levels(port);
    // Analog pins come as 0 in the input word and would look low to LIE without this mask. With in
    // 0b01, HIE 0b01 and LIE 0b10 the result is 0b11; if pin 1 is analog, it is 0b01.
    uint32_t digital = ~port_reg(port, ADS) & pin_bits::kAllPins;
    return (port_reg(port, HIE) & in) | (port_reg(port, LIE) & ~in & digital);
}

// Edges stay until ICLR clears them, while a level counts just as long as it lasts.
uint32_t GpioModel::irq_status(int port) const { return edges_[port] | levels_holding(port); }

// Called at the moment the pin's level changes, so an edge has the time of the change.
void GpioModel::input_changed(int port, int p, bool high) {
    // The union includes RIE and FIE, so with no enable set there is no edge to latch.
    if (!irq_enabled_[port]) return;
    uint32_t bit = 1u << p;
    if (port_reg(port, ADS) & bit) return;  // an analog pin's digital input is off
    edges_[port] |= port_reg(port, high ? RIE : FIE) & bit;
    update_irq(port);
}

// An edge whose pin has since lost all its enables still shows in STAT but no longer raises the
// line: edges 0x4 with enables 0x1 give a low line.
void GpioModel::update_irq(int port) {
    // Most ports enable no interrupt: their line stays low without reading the pins.
    const uint32_t enabled = irq_enabled_[port];
    nvic_.set_line(chip::kPort0Irq + port, enabled && (irq_status(port) & enabled) != 0);
}

// Looks without the clock gate check. The offset may point inside a word: IN + 1 gives a shift of
// 8, so the result starts at bit 8.
uint32_t GpioModel::peek(uint32_t offset) const {
    uint32_t word = offset & ~3u;
    uint32_t shift = 8 * (offset & 3);
    for (int port = 0; port < kPorts; ++port) {
        if (word == port_block(port) + IN) return input_levels(port) >> shift;
        if (word == irq::block(port) + irq::STAT) return irq_status(port) >> shift;
    }
    return Peripheral::peek(offset);
}

uint32_t GpioModel::on_read(const RegisterDef& reg, uint32_t value) {
    if (!clock_.check_gate(chip::clk::peri_clken::GPIO, "GPIO")) return 0;
    for (int port = 0; port < kPorts; ++port) {
        if (reg.offset == port_block(port) + IN) return input_levels(port);
        if (reg.offset == irq::block(port) + irq::STAT) return irq_status(port);
    }
    return value;
}

// The new value is already stored when this runs, so a write without the peripheral clock is
// undone by putting the old one back.
void GpioModel::on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t lanes) {
    if (!clock_.check_gate(chip::clk::peri_clken::GPIO, "GPIO")) {
        set_stored(reg.offset, old_value);
        return;
    }
    if (reg.offset < port_block(0)) {
        // Each pin has one SEL word: offset 0x0C is word 3, which is pin 3 of port 0.
        int n = static_cast<int>(reg.offset / 4);
        int port = n / kSelWordsPerPort, p = n % kSelWordsPerPort;
        uint32_t sel = stored(reg.offset);
        if (sel != 0 && !function_of(port, p))
            fault(fmt::format("P{}{} set to function {}, a function this pin does not have", port, p, sel));
        // Routes come first, because driving the pin can call watchers, and those may ask whether
        // a signal is routed.
        update_routes();
        update_pin(port, p);
        return;
    }
    if (reg.offset < irq::block(0)) {
        int port = static_cast<int>((reg.offset - port_block(0)) / kPortBlockSize);
        uint32_t in_block = reg.offset - port_block(port);
        if (is_irq_enable(in_block)) {
            // The union is rebuilt from all four registers, since a bit cleared in one may still
            // be set in another.
            irq_enabled_[port] = port_reg(port, HIE) | port_reg(port, LIE) | port_reg(port, RIE) | port_reg(port, FIE);
        } else {
            if (in_block == DIR || in_block == ADS) update_routes();
            // Only pins whose bit changed can change their drive.
            uint32_t changed = old_value ^ stored(reg.offset);
            // Old 0x0F and new 0x0D differ in 0x02, so just pin 1 is updated.
            for (int p = 0; p < kPinsPerPort; ++p)
                if ((changed >> p) & 1) update_pin(port, p);
        }
        // An enable, or a pin turning analog, changes which levels count.
        update_irq(port);
        return;
    }
    if (reg.offset < CTRL0) {
        int port = static_cast<int>((reg.offset - irq::block(0)) / kPortBlockSize);
        // With edges 0x05, a full write of 0xFE clears bit 0 and leaves 0x04.
        if (reg.offset == irq::block(port) + irq::ICLR) {
            // A 0 written to a pin's bit clears its edge; lanes not written count as 1.
            edges_[port] &= ~(~written & lanes & pin_bits::kAllPins);
            // The line stays high if another enabled edge or a held level remains.
            update_irq(port);
        }
    }
}

}  // namespace hc32sim
