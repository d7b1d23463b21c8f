// The SPI master (M0P_SPI). A DATA write starts one byte transfer of
// 8 x divider PCLK cycles; the device on the bus gets the byte at the start
// (full duplex) and SPIF sets at the end. With pin tracing on, SCK, MOSI and
// MISO also move bit by bit so a waveform of them decodes as SPI.
#pragma once

#include "hc32sim/peripheral.hpp"
#include "hc32sim/spi_device.hpp"

namespace hc32sim {

class ClockControlModel;
class GpioModel;

class SpiModel : public Peripheral {
public:
    SpiModel(SimContext ctx, ClockControlModel& clock, GpioModel& gpio);

    void reset() override;

    void attach(SpiDevice* device) { device_ = device; }
    void set_trace_pins(bool on) { trace_pins_ = on; }
    // Fault injection: SPIF never sets, so no transfer ever completes.
    void set_spif_stuck(bool stuck) { spif_stuck_ = stuck; }

    bool busy() const { return busy_; }
    // Duration of one byte at the current rate code and PCLK.
    SimTime byte_time() const;
    uint64_t bytes_transferred() const { return bytes_; }

    PollHint poll_hint(uint32_t offset) const override;
    uint32_t peek(uint32_t offset) const override;

protected:
    void on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written,
                  uint32_t lanes) override;
    uint32_t on_read(const RegisterDef& reg, uint32_t stored) override;

private:
    void start_transfer(uint8_t mosi);
    void complete_transfer();
    void schedule_bit_edges(uint32_t half_bit_pclk, uint8_t mosi, uint8_t miso, bool drive_miso);
    void drive_idle_clock();
    // PCLK cycles per bit from the rate code; 0 for the undefined code 7.
    uint32_t divider() const;
    bool cpol() const;
    bool cpha() const;

    ClockControlModel& clock_;
    GpioModel& gpio_;
    SpiDevice* device_ = nullptr;
    bool trace_pins_ = false;
    bool spif_stuck_ = false;
    bool busy_ = false;
    SimTime done_at_ = kNever;
    uint8_t rx_shift_ = 0;   // byte arriving in the running transfer
    uint8_t rx_data_ = 0;    // byte received in the last completed transfer
    uint64_t bytes_ = 0;
    std::vector<Scheduler::EventId> events_;
    char miso_driver_id_ = 0;  // the radio's SDO output, as a driver of the MISO pin
};

}  // namespace hc32sim
