// The GDB server of one module: a TCP listener on the loopback interface
// (another address only when named), the stub's packets over it, and the
// module's running while GDB lets it run. Virtual time stands still
// whenever the core is halted: the server blocks the module's run (and so
// the whole world it runs in) until GDB resumes it.
//
// Life of a session: with `wait`, the first run blocks until GDB connects,
// before the first instruction; without it the module runs and the server
// halts it when GDB connects. Detach (D), or a client that disconnects,
// drops every breakpoint and lets the run go on to its end without a
// debugger (the port is closed: no second client). Kill (k) ends the
// module's run. A run that ends while GDB waits on a continue tells it the
// program exited (W00).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gdb/packets.hpp"
#include "gdb/stub.hpp"

namespace hc32sim::gdb {

struct Endpoint {
    std::string address = "127.0.0.1";
    uint16_t port = 0;  // 0: a free port, chosen when listening
};
// "[ADDR:]PORT" with an IPv4 address; nullopt if it is not one.
std::optional<Endpoint> parse_endpoint(std::string_view text);

class Server {
public:
    // Listens at `where` and says so on stderr ("gdb server [for NAME]
    // listening on ADDR:PORT"); throws std::runtime_error with one line
    // when the address cannot be used (a port in use).
    Server(const Endpoint& where, bool wait, RadioModule& node, std::function<void()> reset, bool name_it);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    uint16_t port() const { return port_; }

    // Runs the module up to `t`, or as far as GDB lets it. Returns an empty
    // string, or why the module stopped (a fault, a kill).
    std::string run_until(SimTime t);

private:
    enum class State : uint8_t { Halted, Running, Stepping };

    bool accept(bool block);
    void serve();  // answers packets until GDB resumes, detaches or goes
    bool interrupt_arrived();
    std::optional<Inbound> receive(bool block);
    void send(const std::vector<std::string>& packets);
    void send_raw(std::string_view bytes);
    void detach();

    RadioModule& node_;
    Stub stub_;
    bool wait_;
    bool first_run_ = true;
    int listener_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
    State state_ = State::Halted;
    bool no_ack_ = false;
    bool killed_ = false;
    PacketReader reader_;
    std::string last_sent_;
};

}  // namespace hc32sim::gdb
