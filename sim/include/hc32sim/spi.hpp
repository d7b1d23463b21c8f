// The SPI master (M0P_SPI). A DATA write starts one byte transfer of
// 8 x divider PCLK cycles; SPIF sets at the end. The device on the bus is
// clocked on the edges of that byte as its own mode samples and shifts them,
// with the chip select it had at each edge: the bits are worked out from the
// edge times when the transfer ends or the device's select changes, so a
// byte costs no events of its own. With pin tracing on, SCK, MOSI and MISO
// also move edge by edge (the device clocked at each edge) so a waveform of
// them decodes as SPI.
#pragma once

#include <optional>

#include "hc32sim/peripheral.hpp"
#include "hc32sim/spi_device.hpp"

namespace hc32sim {

class ClockControlModel;
class GpioModel;

class SpiModel : public Peripheral, public SpiMaster {
public:
    SpiModel(SimContext ctx, ClockControlModel& clock, GpioModel& gpio);

    void reset() override;

    void attach(SpiDevice* device);
    void set_trace_pins(bool on) { trace_pins_ = on; }
    // Fault injection: SPIF never sets, so no transfer ever completes.
    void set_spif_stuck(bool stuck) { spif_stuck_ = stuck; }

    bool busy() const { return busy_; }
    // Duration of one byte at the current rate code and PCLK.
    SimTime byte_time() const;
    uint64_t bytes_transferred() const { return bytes_; }

    PollHint poll_hint(uint32_t offset) const override;
    uint32_t peek(uint32_t offset) const override;

    // SpiMaster.
    void select_changing() override;

protected:
    void on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t lanes) override;
    uint32_t on_read(const RegisterDef& reg, uint32_t stored) override;

private:
    // The byte on the wire. Its 16 SCK edges are numbered 0..15 (even:
    // leading); edge k lies k (CPHA 1) or k + 1 (CPHA 0) half periods after
    // the start, and MOSI takes bit i at 2i half periods.
    struct Transfer {
        SimTime start = 0;
        uint32_t half_pclk = 0;  // PCLK cycles per half SCK period
        uint32_t pclk_hz = 0;
        bool cpol = false, cpha = false;
        bool clocked = false;  // SCK reaches its pin
        uint8_t mosi = 0;      // the bits the device can see on MOSI
        bool mosi_before = false;
        unsigned edges_done = 0;
        uint8_t miso = 0;  // the bits the master has sampled
    };
    // The device's shift register, as far as this master has clocked it.
    struct DeviceShift {
        bool selected = false;
        unsigned bits_in = 0;
        uint8_t in = 0;
        bool loaded = false;  // an answer byte is being shifted out
        std::optional<uint8_t> out;
        unsigned out_bit = 0;
        bool sampled = false;  // a bit came in since the last shift
    };

    void start_transfer(uint8_t mosi);
    void complete_transfer();
    SimTime edge_time(unsigned edge) const;
    // Clocks the device through the edges before `until`.
    void clock_edges(unsigned until);
    void clock_edge(unsigned edge);
    // All 16 edges of a byte at once where that is exact; false: edge by edge.
    bool exchange_whole_byte();
    bool device_sdo();
    void schedule_bit_edges();
    void drive_traced_miso();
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
    Transfer transfer_;
    DeviceShift shift_;
    bool mosi_level_ = false;  // MOSI keeps the last bit sent
    uint8_t rx_data_ = 0;      // byte received in the last completed transfer
    uint64_t bytes_ = 0;
    std::vector<Scheduler::EventId> events_;
    char miso_driver_id_ = 0;  // the device's SDO output, as a driver of the MISO pin
};

}  // namespace hc32sim
