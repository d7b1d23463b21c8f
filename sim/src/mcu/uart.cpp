/*
 * Models a serial port whose bit time comes from the base timer's overflows. A byte written to
 * SBUF waits until the gate is open and the timer runs; the sender then drives it onto the
 * transmit pin and ends by setting TI. Changes on the receive pin go to the frame receiver, which
 * hands back a byte that sets RI. Both directions meet in the stored ISR and SCON, and update_irq
 * must follow each change to either.
 */
#include "hc32sim/uart.hpp"

#include <algorithm>
#include <fmt/core.h>

#include "hc32sim/base_timer.hpp"
#include "hc32sim/clock_control.hpp"
#include "hc32sim/gpio.hpp"
#include "hc32sim/system_control.hpp"

namespace hc32sim {

namespace {
using namespace chip::uart;

// A write mask of 0 keeps the stored value fixed against bus writes, yet on_write still sees the
// written word; that is how ICR can act while its own stored value stays put.
constexpr RegisterDef kRegisters[] = {
    // Written: the byte to send. Read: the received byte, kept by the model.
    {SBUF, "SBUF", 0, sbuf::SBUF.mask(), sbuf::kFields},
    {SCON, "SCON", 0,
     mask_of({scon::RIEN, scon::TIEN, scon::RB8, scon::TB8, scon::REN, scon::SM2, scon::SM, scon::DBAUD}),
     scon::kFields},
    {SADDR, "SADDR", 0, 0xFF},
    {SADEN, "SADEN", 0, 0xFF},
    // Flags are set by the model and cleared through ICR only.
    {ISR, "ISR", 0, 0, isr::kFields},
    {ICR, "ICR", icr::kReadValue, 0, icr::kFields},
};
static_assert(layout_fits(kRegisters, kSize));
constexpr uint32_t kFlags = mask_of({isr::RI, isr::TI, isr::FE});
}  // namespace

UartModel::UartModel(SimContext ctx, ClockControlModel& clock, GpioModel& gpio, NvicModel& nvic, BaseTimerModel& timer,
                     std::string name, Wiring wiring)
    : Peripheral(ctx, std::move(name), wiring.base, kSize, kRegisters),
      clock_(clock),
      gpio_(gpio),
      nvic_(nvic),
      timer_(timer),
      wiring_(wiring),
      sender_(ctx.scheduler, [this](bool high) { gpio_.set_signal_output(wiring_.txd, high); }),
      receiver_(
          ctx.scheduler, [this] { return gpio_.signal_input(wiring_.rxd, true); },
          [this](const FrameReceiver::Frame& f) { byte_received(f); }) {
    // Edges count only while REN is set, the signal is routed and mode 1 is chosen. The mode test
    // stays silent, so edges in another mode raise no fault.
    gpio_.signal_net(wiring_.rxd).watch([this](bool high) {
        if (scon::REN.get(stored(SCON)) && gpio_.routed(wiring_.rxd) && mode1(false))
            receiver_.line_changed(high, bits_time(1));
    });
    clock_.on_change([this] { start_pending_transmit(); });
    timer_.on_change([this] { start_pending_transmit(); });
    // The base constructor ran Peripheral::reset alone, so the model's own state and the high idle
    // level of the transmit pin are set here.
    reset();
}

void UartModel::reset() {
    sender_.cancel();
    receiver_.cancel();
    Peripheral::reset();
    tx_busy_ = tx_pending_ = false;
    tx_byte_ = rx_byte_ = 0;
    lost_ = 0;
    update_irq();
    gpio_.set_signal_output(wiring_.txd, true);
}

bool UartModel::clocked() const { return clock_.gate_open(wiring_.gate) && timer_.pclk_cycles_per_overflow() > 0; }

// DBAUD halves the overflows per bit and so doubles the rate: at 13 cycles per overflow a bit
// lasts 13 * kOverflowsPerBit cycles, or half that with DBAUD set. The result is 0 when no clock
// runs.
uint64_t UartModel::pclk_cycles_per_bit() const {
    if (!clocked()) return 0;
    uint64_t overflows = scon::DBAUD.get(stored(SCON)) ? kOverflowsPerBit / 2 : kOverflowsPerBit;
    return overflows * timer_.pclk_cycles_per_overflow();
}

SimTime UartModel::bits_time(uint64_t n) const {
    uint64_t cycles = pclk_cycles_per_bit();
    return cycles ? periods(n * cycles, ctx_.clock.pclk_hz()) : 0;
}

bool UartModel::mode1(bool report) {
    uint32_t mode = scon::SM.get(stored(SCON));
    if (mode == scon::kMode1) return true;
    if (report) fault(fmt::format("mode {} is not modelled (only mode 1, 8N1)", mode));
    return false;
}

void UartModel::start_pending_transmit() {
    if (!tx_pending_ || !clocked()) return;
    tx_pending_ = false;
    // The bit times are fixed when the frame starts.
    uint64_t cycles = pclk_cycles_per_bit();
    uint32_t pclk = ctx_.clock.pclk_hz();
    // Times are computed as k whole bits from the frame's start, so rounding does not add up from
    // bit to bit. The captures are copies, so later clock changes leave the frame alone.
    sender_.send(
        ctx_.scheduler.now(), [cycles, pclk](int k) { return periods(k * cycles, pclk); }, tx_byte_,
        [this] { transmit_done(); });
}

void UartModel::transmit_done() {
    tx_busy_ = false;
    set_flags(isr::TI.mask());
}

void UartModel::byte_received(const FrameReceiver::Frame& f) {
    uint32_t flags = stored(ISR);
    if (!f.stop_ok) flags |= isr::FE.mask();
    if (isr::RI.get(flags)) {
        ++lost_;  // one receive register: the older byte stays
    } else {
        rx_byte_ = f.byte;
        flags |= isr::RI.mask();
    }
    set_stored(ISR, flags);
    update_irq();
}

void UartModel::set_flags(uint32_t bits) {
    set_stored(ISR, stored(ISR) | bits);
    update_irq();
}

// The line is a level: RI with RIEN, or TI with TIEN. FE has no enable of
// its own and raises nothing (ASSUMED, docs/chip-facts.md).
void UartModel::update_irq() {
    uint32_t flags = stored(ISR), control = stored(SCON);
    nvic_.set_line(wiring_.irq,
                   (isr::RI.get(flags) && scon::RIEN.get(control)) || (isr::TI.get(flags) && scon::TIEN.get(control)));
}

uint32_t UartModel::peek(uint32_t offset) const {
    if ((offset & ~3u) == SBUF) return static_cast<uint32_t>(rx_byte_) >> (8 * (offset & 3));
    return Peripheral::peek(offset);
}

PollHint UartModel::poll_hint(uint32_t offset) const {
    if (offset != ISR) return {};
    SimTime until = std::min(receiver_.completion_time(), ctx_.scheduler.next_event_time());
    // A waiting byte has no end time yet, so the sender is asked once its frame has started.
    if (tx_busy_ && !tx_pending_) until = std::min(until, sender_.end_time());
    return {PollHint::Kind::Stable, until, 0};
}

uint32_t UartModel::on_read(const RegisterDef& reg, uint32_t value) {
    if (!clock_.check_gate(wiring_.gate, name().c_str())) return 0;
    // Reading SBUF leaves RI set; firmware has to clear it through ICR before another byte can be
    // kept.
    return reg.offset == SBUF ? rx_byte_ : value;
}

void UartModel::on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t lanes) {
    if (!clock_.check_gate(wiring_.gate, name().c_str())) {
        // bus_write has already stored the new value, so a closed gate needs the old one put back.
        set_stored(reg.offset, old_value);
        return;
    }
    switch (reg.offset) {
        case SBUF:
            if (!(lanes & sbuf::SBUF.mask()) || !mode1(true)) break;
            // tx_busy_ covers a byte still waiting for the clock as well as one on the line; a
            // second byte is dropped in both cases.
            if (tx_busy_) {
                fault(
                    fmt::format("SBUF written with {:#04x} while a frame is still going out", sbuf::SBUF.get(written)));
                break;
            }
            tx_byte_ = static_cast<uint8_t>(written);
            tx_busy_ = tx_pending_ = true;
            start_pending_transmit();
            break;
        case SCON:
            if (!scon::REN.get(stored(SCON))) receiver_.cancel();
            update_irq();
            break;
        case ICR: {
            // A 0 written to a flag's bit clears it; lanes not written count as 1.
            uint32_t cleared = ~written & lanes & kFlags;
            set_stored(ISR, stored(ISR) & ~cleared);
            update_irq();
            break;
        }
        default:
            break;
    }
}

}  // namespace hc32sim
