// The GDB remote protocol's framing: `$data#cc` packets with a modulo-256
// checksum, `+`/`-` acknowledgements, the bare 0x03 that interrupts a
// running target, and the 0x7d escape of binary data. Nothing here knows a
// command; the stub (stub.hpp) answers the packets this layer delivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hc32sim::gdb {

// The largest packet either side sends (offered to GDB as PacketSize).
constexpr size_t kMaxPacket = 0x4000;

struct Inbound {
    enum class Kind : uint8_t {
        Packet,     // `data` holds the payload, checksum verified
        Interrupt,  // 0x03 outside a packet
        Corrupt,    // bad checksum or longer than kMaxPacket: answer `-`
        Resend,     // GDB's `-`: send the last packet again
    };
    Kind kind;
    std::string data;
};

// Cuts the byte stream from GDB into packets. Bytes outside a packet other
// than acknowledgements and 0x03 are dropped, as the protocol allows.
class PacketReader {
public:
    void feed(std::string_view bytes) { buffer_ += bytes; }
    std::optional<Inbound> next();

private:
    std::string buffer_;
};

// `$payload#cc`, with `#`, `$`, `}` and `*` escaped.
std::string frame(std::string_view payload);
// Undoes the 0x7d escape of X packet data; false if it ends inside an escape.
bool unescape(std::string_view in, std::string& out);

std::string to_hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view hex);
// A hex number of at most eight digits, the whole text.
std::optional<uint32_t> hex_number(std::string_view text);
// A 32-bit value as eight hex digits, target (little-endian) byte order.
std::string le_hex(uint32_t value);
std::optional<uint32_t> from_le_hex(std::string_view hex);

}  // namespace hc32sim::gdb
