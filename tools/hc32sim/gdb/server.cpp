/*
 * Alternates between answering GDB while the core is halted and running the module while GDB lets
 * it go. run_until() drives this through state_: serve() handles packets until one resumes the
 * core, then the module steps or runs, and a stop is reported and leads back to serve(). Every
 * lost connection ends in detach(), whose client_ of -1 ends the loops that receive, send and
 * serve, after which the module runs on without a debugger. The stub decides what a packet means;
 * this layer handles acknowledgement, resending and sockets.
 */
#include "gdb/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace hc32sim::gdb {

std::optional<Endpoint> parse_endpoint(std::string_view text) {
    Endpoint e;
    const size_t colon = text.rfind(':');
    // Without a colon the whole text is the port and the address keeps its loopback default.
    std::string_view port = text;
    if (colon != std::string_view::npos) {
        e.address = std::string(text.substr(0, colon));
        in_addr probe{};
        if (inet_pton(AF_INET, e.address.c_str(), &probe) != 1) return std::nullopt;
        port = text.substr(colon + 1);
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The number must use up all the text: "3333x" is refused, and so is 65536, while 0 is
    // accepted and asks for a free port.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
    e.port = uint16_t(value);
    return e;
}

Server::Server(const Endpoint& where, bool wait, RadioModule& node, std::function<void()> reset, bool name_it)
    : node_(node), stub_(node, std::move(reset)), wait_(wait) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(where.port);
    if (inet_pton(AF_INET, where.address.c_str(), &a.sin_addr) != 1)
        throw std::runtime_error(fmt::format("--gdb: '{}' is not an IPv4 address", where.address));
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 1) != 0) {
        // The reason is copied before close(), which may change errno.
        const std::string why = std::strerror(errno);
        if (listener_ >= 0) close(listener_);
        throw std::runtime_error(fmt::format("--gdb: cannot listen on {}:{}: {}", where.address, where.port, why));
    }
    // With port 0 the system picks the port at bind(), so the actual one is read back for port()
    // and the message.
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    std::fprintf(stderr, "hc32sim: gdb server %s%slistening on %s:%u\n", name_it ? "for " : "",
                 name_it ? (node.name() + " ").c_str() : "", where.address.c_str(), unsigned(port_));
}

Server::~Server() {
    // A halted core has already sent its stop reply, so GDB expects an exit notice only when a
    // continue or step is still unanswered.
    if (client_ >= 0 && state_ != State::Halted) send({"W00"});  // the run is over
    if (client_ >= 0) close(client_);
    if (listener_ >= 0) close(listener_);
}

bool Server::accept(bool block) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, block ? -1 : 0) <= 0) return false;
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ < 0) return false;
    int yes = 1;
    // The protocol trades many tiny packets, which Nagle's algorithm would otherwise hold back.
    setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    node_.module().cpu().attach_debugger(true);
    // A fresh connection starts out halted, so run_until() goes to serve() before the core moves
    // again.
    state_ = State::Halted;
    return true;
}

void Server::detach() {
    node_.module().cpu().attach_debugger(false);
    close(client_);
    client_ = -1;
    close(listener_);
    listener_ = -1;
}

std::string Server::run_until(SimTime t) {
    Module& m = node_.module();
    // A wait for GDB applies to the first run alone; later runs just look whether somebody is
    // connecting.
    if (listener_ >= 0 && client_ < 0) accept(wait_ && first_run_);
    first_run_ = false;
    for (;;) {
        // Each `continue` below comes back here, so after a stop GDB is served before any further
        // emulated time passes.
        if (client_ >= 0 && state_ == State::Halted) serve();
        // Checked right after serve(), where a kill packet is handled, so that the module does not
        // run once more.
        if (killed_) return "killed by the debugger";
        if (client_ >= 0 && state_ == State::Stepping) {
            const CpuStop s = m.cpu().step();
            send(stub_.stopped({s, s == CpuStop::Fault ? m.fault_message() : std::string()}));
            state_ = State::Halted;
            continue;
        }
        if (m.now() >= t) return {};
        const RunResult r = m.run_until(t);
        // These stops are reported to GDB instead of ending the run; without a client, a failed
        // result is returned to the caller below.
        if (client_ >= 0 && (r.stop == CpuStop::DebugHalt || r.stop == CpuStop::Breakpoint || !r.ok())) {
            send(stub_.stopped(r));
            state_ = State::Halted;
            continue;
        }
        if (!r.ok()) return r.message.empty() ? "stopped" : r.message;
        // The socket is polled after the module has reached `t`, so an interrupt takes effect at
        // the end of the current slice of the run.
        if (client_ >= 0 && interrupt_arrived()) {
            send(stub_.interrupted());
            state_ = State::Halted;
            continue;
        }
        if (listener_ >= 0 && client_ < 0 && accept(false)) continue;  // halts where the core is now
        return {};
    }
}

void Server::serve() {
    while (client_ >= 0) {
        std::optional<Inbound> in = receive(true);
        if (!in) break;  // gone: as if detached
        switch (in->kind) {
            case Inbound::Kind::Interrupt:
                continue;  // halted already
            case Inbound::Kind::Resend:
                send_raw(last_sent_);
                continue;
            case Inbound::Kind::Corrupt:
                // Asks GDB to send the packet again. Once acknowledgements are off, neither `-`
                // nor `+` may be sent.
                if (!no_ack_) send_raw("-");
                continue;
            case Inbound::Kind::Packet:
                break;
        }
        if (!no_ack_) send_raw("+");
        const Reply reply = stub_.handle(in->data);
        send(reply.packets);
        // Set after the reply is out: the request that turns acknowledgements off is itself still
        // acknowledged.
        if (reply.no_ack_from_now) no_ack_ = true;
        switch (reply.resume) {
            case Resume::None:
                continue;
            case Resume::Continue:
                state_ = State::Running;
                return;
            case Resume::Step:
                state_ = State::Stepping;
                return;
            case Resume::Detach:
                detach();
                return;
            case Resume::Kill:
                killed_ = true;
                detach();
                return;
        }
    }
}

bool Server::interrupt_arrived() {
    // Takes in everything that has arrived, so several interrupts in a row cause one stop.
    bool interrupt = false;
    while (std::optional<Inbound> in = receive(false)) interrupt |= in->kind == Inbound::Kind::Interrupt;
    return interrupt;
}

std::optional<Inbound> Server::receive(bool block) {
    for (;;) {
        // Packets already buffered come first; a blocking poll() would otherwise wait for bytes
        // while a complete packet lies ready.
        if (std::optional<Inbound> in = reader_.next()) return in;
        if (client_ < 0) return std::nullopt;
        pollfd p{client_, POLLIN, 0};
        if (poll(&p, 1, block ? -1 : 0) <= 0) {
            if (block && errno == EINTR) continue;
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t n = recv(client_, buffer, sizeof buffer, 0);
        // Zero means that GDB closed the connection, a negative value that it failed; both count
        // as a detach.
        if (n <= 0) {
            detach();
            return std::nullopt;
        }
        reader_.feed(std::string_view(buffer, size_t(n)));
    }
}

void Server::send(const std::vector<std::string>& packets) {
    for (const std::string& p : packets) {
        // Kept in framed form so that a `-` from GDB can be answered with the same bytes; each
        // packet replaces the one before.
        last_sent_ = frame(p);
        send_raw(last_sent_);
    }
}

void Server::send_raw(std::string_view bytes) {
    while (client_ >= 0 && !bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
        // would end the process. The call may take part of the bytes, hence the loop.
        const ssize_t n = ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            detach();
            return;
        }
        bytes.remove_prefix(size_t(n));
    }
}

}  // namespace hc32sim::gdb
