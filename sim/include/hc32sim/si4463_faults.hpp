// Faults seen on real Si4463 modules, as layers around the model, which
// itself only does what a working chip does. Each is switched on per test.
//
//  - Si4463SpiFaults sits between the SPI master and the chip: MISO stuck at
//    one value, and a command processor that hangs (CTS never rises, or stops
//    rising after some commands).
//  - Si4463ChipFaults acts where the chip itself would fail: a dip of its
//    supply, and a transmit chain that never clocks the packet out.
#pragma once

#include <cstdint>
#include <optional>

#include "hc32sim/si4463.hpp"
#include "hc32sim/spi_device.hpp"

namespace hc32sim {

// While the command processor hangs, every READ_CMD_BUFF reads busy and
// command frames never reach the chip (a hung processor hears nothing);
// FIFO and fast response frames still pass, as they bypass it, and with the
// chip unpowered its floating SDO shows through. The layer tells frames and
// power-on resets from the chip's own counters, so it needs no pins; the
// CTS GPIO modes go on showing the chip's own CTS.
class Si4463SpiFaults : public SpiDevice {
public:
    explicit Si4463SpiFaults(Si4463& chip);

    std::optional<uint8_t> byte_out() override;
    void byte_in(uint8_t mosi) override;
    void clocked_at(uint32_t sck_hz) override { chip_.clocked_at(sck_hz); }
    bool selected() const override { return chip_.selected(); }
    void attach_master(SpiMaster* master) override { chip_.attach_master(master); }

    // Every byte answers `value`; nullopt gives the chip's own answers back.
    void miso_stuck(std::optional<uint8_t> value) { miso_stuck_ = value; }
    // CTS never rises, through any number of shutdown pulses (a dead chip).
    void cts_never(bool on) { cts_never_ = on; }
    // The command after the next `commands` hangs the chip until its next
    // power-on reset (a shutdown pulse clears it).
    void cts_stop_after(unsigned commands) { commands_before_hang_ = commands; }

private:
    enum class Route : uint8_t { Through, Poll, Swallowed };
    Route route_frame(uint8_t first_byte);
    bool hung();

    Si4463& chip_;
    uint64_t frame_;  // the chip's frame count when the current frame began
    Route route_ = Route::Through;
    bool first_byte_ = false;  // the frame's first byte is still to come in
    std::optional<uint8_t> miso_stuck_;
    bool cts_never_ = false;
    std::optional<unsigned> commands_before_hang_;
    std::optional<uint64_t> hung_since_reset_;  // the chip's reset count when it hung
};

class Si4463ChipFaults {
public:
    explicit Si4463ChipFaults(Si4463& chip) : chip_(chip) {}
    ~Si4463ChipFaults();  // a working transmit chain again
    Si4463ChipFaults(const Si4463ChipFaults&) = delete;
    Si4463ChipFaults& operator=(const Si4463ChipFaults&) = delete;

    // A supply dip: the chip loses its configuration and runs its power-on
    // reset again into boot mode; SDN is unchanged.
    void brown_out();
    // A started transmission never completes: the carrier stays on (jamming
    // the channel), no byte leaves the FIFO and PACKET_SENT never comes, until
    // a state change or SDN ends it.
    void tx_never_completes(bool on);

private:
    // A modulator that never asks for the packet's first byte.
    struct StuckModulator : Si4463::Modulator {
        SimTime byte_due(SimTime) const override { return kNever; }
    };

    Si4463& chip_;
    StuckModulator stuck_;
};

}  // namespace hc32sim
