// Value Change Dump of chosen board nets (SPI and UART lines at bit level,
// LEDs, button, radio pins), stamped with the scheduler's time. GTKWave and
// PulseView open it; sigrok-cli decodes it with the VCD $var names as
// channel names, e.g. -P uart:baudrate=9600:rx=uart_tx.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hc32sim/net.hpp"
#include "hc32sim/time.hpp"

namespace hc32sim {

class VcdWriter {
public:
    // `timescale` must be 1, 10 or 100 of ps, ns, us, ms or s. Throws
    // std::runtime_error when the file cannot be written.
    VcdWriter(Scheduler& scheduler, const std::string& path, SimTime timescale = 100 * kNanosecond);
    ~VcdWriter();
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    // Adds a signal, before start(). `name` defaults to the net's name.
    void watch(Net& net, std::string name = {});
    // Writes the header and the levels now; changes are written from here on.
    void start();
    // Writes the end time and closes the file (also done by the destructor).
    void finish();

    SimTime timescale() const { return timescale_; }

private:
    struct State;
    std::shared_ptr<State> state_;
    SimTime timescale_;
};

// The VCD $timescale text for a time unit ("100 ns"); throws std::invalid_argument otherwise.
std::string vcd_timescale(SimTime timescale);

}  // namespace hc32sim
