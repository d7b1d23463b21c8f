// UART1 in mode 1 (8N1), clocked by base timer 1: one bit lasts 32 timer
// overflows (16 with DBAUD). A frame goes out on TXD bit by bit; RXD is
// sampled in the middle of each bit at this UART's own bit time, so a sender
// at another baud rate arrives corrupted. There is one receive register: a
// byte that completes while RI is still set is lost. The interrupt line is
// high while RI with RIEN or TI with TIEN is set.
#pragma once

#include "hc32sim/chip_map.hpp"
#include "hc32sim/peripheral.hpp"
#include "hc32sim/serial_line.hpp"

namespace hc32sim {

class BaseTimerModel;
class ClockControlModel;
class GpioModel;
class NvicModel;

class UartModel : public Peripheral {
public:
    struct Wiring {
        uint32_t base;
        Field gate;  // its PERI_CLKEN field
        int irq;
        chip::Signal txd;
        chip::Signal rxd;
    };
    UartModel(SimContext ctx, ClockControlModel& clock, GpioModel& gpio, NvicModel& nvic, BaseTimerModel& timer,
              std::string name, Wiring wiring);

    void reset() override;

    // PCLK cycles of one bit; 0 when the UART is not clocked.
    uint64_t pclk_cycles_per_bit() const;
    // Duration of `n` bits at the current clocking; 0 when not clocked.
    SimTime bits_time(uint64_t n) const;
    bool transmitting() const { return tx_busy_; }
    uint64_t lost_bytes() const { return lost_; }

    PollHint poll_hint(uint32_t offset) const override;
    uint32_t peek(uint32_t offset) const override;

protected:
    void on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t lanes) override;
    uint32_t on_read(const RegisterDef& reg, uint32_t stored) override;

private:
    bool clocked() const;
    void start_pending_transmit();
    void transmit_done();
    void byte_received(const FrameReceiver::Frame& f);
    void set_flags(uint32_t bits);
    void update_irq();
    bool mode1(bool report);

    ClockControlModel& clock_;
    GpioModel& gpio_;
    NvicModel& nvic_;
    BaseTimerModel& timer_;
    Wiring wiring_;
    FrameSender sender_;
    FrameReceiver receiver_;
    bool tx_busy_ = false;
    bool tx_pending_ = false;
    uint8_t tx_byte_ = 0;
    uint8_t rx_byte_ = 0;
    uint64_t lost_ = 0;
};

}  // namespace hc32sim
