/*
 * Incoming bytes pile up in the reader's buffer until next() can cut a complete item from its
 * front; an incomplete packet stays there for the next feed(). Callers repeat next() until it
 * returns nullopt, since one feed may hold several items. Outgoing payloads are escaped first and
 * then summed by frame(), and the remaining functions convert between hex text and bytes or 32-bit
 * values.
 */
#include "gdb/packets.hpp"

#include <fmt/format.h>

namespace hc32sim::gdb {

namespace {

constexpr char kEscape = 0x7d;
constexpr char kInterrupt = 0x03;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The cast to uint8_t keeps bytes from 0x80 up from counting as negative where char is signed.
// "OK" gives 0x4f + 0x4b = 0x9a.
uint8_t checksum(std::string_view data) {
    unsigned sum = 0;
    for (char c : data) sum += uint8_t(c);
    return uint8_t(sum);
}

}  // namespace

std::optional<Inbound> PacketReader::next() {
    for (;;) {
        // A `+` is not searched for, so acknowledgements are skipped along with stray bytes.
        size_t start = buffer_.find_first_of(std::string_view("$\x03-", 3));
        if (start == std::string::npos) {
            buffer_.clear();
            return std::nullopt;
        }
        const char c = buffer_[start];
        if (c != '$') {
            buffer_.erase(0, start + 1);
            return Inbound{c == kInterrupt ? Inbound::Kind::Interrupt : Inbound::Kind::Resend, {}};
        }
        size_t end = buffer_.find('#', start + 1);
        if (end == std::string::npos) {
            // The 3 allows for the `$`, the `#` and one checksum digit beyond the payload limit.
            if (buffer_.size() - start > kMaxPacket + 3) {
                buffer_.clear();  // no end in sight: drop it rather than grow
                return Inbound{Inbound::Kind::Corrupt, {}};
            }
            buffer_.erase(0, start);
            return std::nullopt;
        }
        // The `#` is here but its two digits are not both in yet, so the packet waits from its `$`
        // on.
        if (end + 3 > buffer_.size()) {
            buffer_.erase(0, start);
            return std::nullopt;
        }
        std::string data = buffer_.substr(start + 1, end - start - 1);
        const int hi = hex_digit(buffer_[end + 1]), lo = hex_digit(buffer_[end + 2]);
        // The packet is removed before it is judged, so a corrupt one cannot be found again by the
        // next call.
        buffer_.erase(0, end + 3);
        if (hi < 0 || lo < 0 || uint8_t(hi * 16 + lo) != checksum(data) || data.size() > kMaxPacket)
            return Inbound{Inbound::Kind::Corrupt, {}};
        return Inbound{Inbound::Kind::Packet, std::move(data)};
    }
}

std::string frame(std::string_view payload) {
    std::string body;
    body.reserve(payload.size() + 4);
    for (char c : payload) {
        // GDB takes a bare `*` in a reply as run-length encoding, so it is escaped too. A `}`
        // (0x7d) goes out as 0x7d 0x5d.
        if (c == '#' || c == '$' || c == kEscape || c == '*') {
            body += kEscape;
            body += char(c ^ 0x20);
        } else {
            body += c;
        }
    }
    // The checksum covers the escaped body, the bytes as they travel.
    return fmt::format("${}#{:02x}", body, checksum(body));
}

bool unescape(std::string_view in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != kEscape) {
            out += in[i];
            continue;
        }
        if (++i == in.size()) return false;
        out += char(in[i] ^ 0x20);
    }
    return true;
}

std::string to_hex(std::string_view bytes) {
    std::string out;
    out.reserve(2 * bytes.size());
    for (char c : bytes) out += fmt::format("{:02x}", uint8_t(c));
    return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += char(hi * 16 + lo);
    }
    return out;
}

std::optional<uint32_t> hex_number(std::string_view text) {
    // Eight digits fill 32 bits exactly, so the shift below never loses a digit.
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : text) {
        const int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        v = v << 4 | uint32_t(d);
    }
    return v;
}

std::string le_hex(uint32_t value) {
    return fmt::format("{:02x}{:02x}{:02x}{:02x}", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF,
                       value >> 24);
}

std::optional<uint32_t> from_le_hex(std::string_view hex) {
    if (hex.size() != 8) return std::nullopt;
    std::optional<std::string> bytes = from_hex(hex);
    if (!bytes) return std::nullopt;
    uint32_t v = 0;
    // Starting from the last byte makes it the most significant: "78563412" gives 0x12345678.
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t((*bytes)[size_t(i)]);
    return v;
}

}  // namespace hc32sim::gdb
