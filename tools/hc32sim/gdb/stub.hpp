// The GDB remote protocol's commands on one emulated module, as answers to
// packet payloads (packets.hpp does the framing). The stub never runs the
// core itself: a resume command returns what to do, and the server
// (server.hpp) runs the module and asks for the stop reply afterwards, so
// a test can drive every command without a socket.
//
// What it serves: qSupported (PacketSize, target description and memory
// map, swbreak/hwbreak, no-ack mode, vCont), ?, g/G/p/P, m/M/X, Z0-Z4 and
// z0-z4, c/s/C/S, vCont?, vCont, D, k, qAttached, H, qC, qfThreadInfo/
// qsThreadInfo, T, QStartNoAckMode and qRcmd (monitor). Anything else gets
// the empty reply that means "not supported"; malformed packets get E01,
// unreadable memory E14, bad registers or values E16.
//
// Memory: flash, information flash and RAM as the core sees them. A read
// of a peripheral register shows the value the model holds, without the
// side effects a read by the core has (no FIFO is popped, no flag cleared),
// so looking never changes the run; a write goes through the bus as the
// core's would. Addresses no memory or register covers are errors.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hc32sim/module.hpp"
#include "hc32sim/radio_module.hpp"

namespace hc32sim::gdb {

enum class Resume : uint8_t { None, Continue, Step, Detach, Kill };

struct Reply {
    std::vector<std::string> packets;  // payloads in order; none for k
    Resume resume = Resume::None;
    bool no_ack_from_now = false;  // QStartNoAckMode: after this reply's ack
};

class Stub {
public:
    // `reset` resets the module as its power-on would (monitor reset).
    Stub(RadioModule& node, std::function<void()> reset);

    Reply handle(std::string_view packet);

    // Why the core stopped, as the stop reply to send now (and to '?'
    // later); a fault adds its message as console output before it.
    std::vector<std::string> stopped(const RunResult& r);
    // The reply to Ctrl-C.
    std::vector<std::string> interrupted();

private:
    std::string stop_packet(unsigned signal, const std::string& reason);
    std::string read_registers();
    Reply write_registers(std::string_view hex);
    std::optional<uint32_t> read_register(uint32_t number);
    bool write_register(uint32_t number, uint32_t value);
    std::string read_memory(uint32_t address, uint32_t length);
    bool write_memory(uint32_t address, std::string_view bytes);
    Reply breakpoint(std::string_view packet);
    Reply monitor(const std::string& command);
    std::string xfer(std::string_view document, std::string_view range);

    RadioModule& node_;
    Module& module_;
    std::function<void()> reset_;
    std::string last_stop_;
    std::vector<uint32_t> hardware_breakpoints_;  // Z1 addresses: their halts say hwbreak
};

}  // namespace hc32sim::gdb
