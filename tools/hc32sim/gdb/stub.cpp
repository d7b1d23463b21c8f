/*
 * Decodes one packet payload at a time, acts on the module, and returns the packets to send along
 * with how the core should go on. A continue or step gets no answer from handle(); its reply comes
 * later from stopped() or interrupted(), once the core has halted. Both store that reply in
 * last_stop_, which `?` repeats. Registers go through one table that also generates the target
 * description, and memory requests try the core's memory before falling back to peripheral
 * registers. Hardware breakpoints are remembered so that a hit can be reported as the kind GDB
 * asked for.
 */
#include "gdb/stub.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include <fmt/format.h>

#include "front/arguments.hpp"
#include "gdb/packets.hpp"
#include "hc32sim/flash_controller.hpp"

namespace hc32sim::gdb {

namespace {

// GDB's signal numbers.
constexpr unsigned kSigInt = 2, kSigIll = 4, kSigTrap = 5, kSigBus = 10, kSigSegv = 11;

// Remote register numbers: r0-r15 are 0-15, then the M-profile xpsr at 25
// and the system feature's registers after it (the numbers target.xml
// gives them); g and G carry them in this order with no gap.
struct RegisterSlot {
    uint32_t number;
    const char* name;
    std::optional<SystemReg> system;  // none: core register `number`
};
// This order is the layout of `g` and `G`: 21 slots of eight hex digits make 168 characters.
// target_xml() lists the same slots, so adding or moving a row changes both together, but
// kCoreSlots must still count the rows of the first feature.
constexpr RegisterSlot kSlots[] = {
    {0, "r0", {}},
    {1, "r1", {}},
    {2, "r2", {}},
    {3, "r3", {}},
    {4, "r4", {}},
    {5, "r5", {}},
    {6, "r6", {}},
    {7, "r7", {}},
    {8, "r8", {}},
    {9, "r9", {}},
    {10, "r10", {}},
    {11, "r11", {}},
    {12, "r12", {}},
    {13, "sp", {}},
    {14, "lr", {}},
    {15, "pc", {}},
    {25, "xpsr", SystemReg::Xpsr},
    {26, "msp", SystemReg::Msp},
    {27, "psp", SystemReg::Psp},
    {28, "primask", SystemReg::Primask},
    {29, "control", SystemReg::Control},
};
constexpr size_t kCoreSlots = 17;  // r0-pc and xpsr: the m-profile feature
// The EPSR's Thumb bit. The core keeps Thumb state apart from the xPSR it
// reports, and a Cortex-M0+ runs in Thumb state only (leaving it faults), so
// GDB is shown the bit set, as a probe reads it from the chip.
constexpr uint32_t kXpsrThumb = 1u << 24;

std::string target_xml() {
    std::string core, system;
    for (size_t i = 0; i < std::size(kSlots); ++i) {
        const RegisterSlot& s = kSlots[i];
        const char* type = s.number == 13 ? " type=\"data_ptr\"" : s.number == 15 ? " type=\"code_ptr\"" : "";
        // MSP and PSP are typed as data pointers like sp, so GDB shows them as addresses.
        const bool stack = s.system == SystemReg::Msp || s.system == SystemReg::Psp;
        (i < kCoreSlots ? core : system) +=
            fmt::format("    <reg name=\"{}\" bitsize=\"32\" regnum=\"{}\"{}{}/>\n", s.name, s.number,
                        stack ? " type=\"data_ptr\"" : type, i < kCoreSlots ? "" : " group=\"system\"");
    }
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
           "  <architecture>arm</architecture>\n  <feature name=\"org.gnu.gdb.arm.m-profile\">\n" +
           core + "  </feature>\n  <feature name=\"org.gnu.gdb.arm.m-system\">\n" + system +
           "  </feature>\n</target>\n";
}

// Flash as flash, so that GDB uses hardware breakpoints there (the stub
// never writes one into the code); the peripherals and the system space
// as "ram", or GDB would refuse to read them at all.
std::string memory_map() {
    struct Region {
        const char* type;
        uint32_t start, length;
    };
    const Region regions[] = {{"flash", kFlashBase, kFlashSize},
                              {"rom", kInfoFlashBase, kInfoFlashSize},
                              {"ram", kRamBase, kRamSize},
                              {"ram", 0x40000000, 0x20000000},
                              {"ram", 0xE0000000, 0x00100000}};
    std::string out =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map "
        "V1.0//EN\" \"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n<memory-map>\n";
    for (const Region& r : regions) {
        // GDB needs the erase block size of a flash region, so this type carries a property that
        // the others do without.
        if (std::string_view(r.type) == "flash")
            out += fmt::format(
                "  <memory type=\"flash\" start=\"{:#x}\" length=\"{:#x}\">\n    <property "
                "name=\"blocksize\">{:#x}</property>\n  </memory>\n",
                r.start, r.length, flash::kSectorSize);
        else
            out += fmt::format("  <memory type=\"{}\" start=\"{:#x}\" length=\"{:#x}\"/>\n", r.type, r.start, r.length);
    }
    return out + "</memory-map>\n";
}

const char* state_name(si446x::State s) {
    constexpr const char* kNames[] = {"no change", "sleep",   "spi active", "ready", "ready2",
                                      "tx tune",   "rx tune", "tx",         "rx"};
    // The enumerator is the index into the names; a value of 9 or more has none and gives "?".
    return unsigned(s) < std::size(kNames) ? kNames[unsigned(s)] : "?";
}

// "a,b" as two hex numbers.
std::optional<std::pair<uint32_t, uint32_t>> two_numbers(std::string_view text) {
    // "20000000,4" gives 0x20000000 and 4. An empty side or a second comma fails in hex_number(),
    // so the caller gets nullopt instead of half a pair.
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto a = hex_number(text.substr(0, comma)), b = hex_number(text.substr(comma + 1));
    if (!a || !b) return std::nullopt;
    return std::pair{*a, *b};
}

// Monitor text with \n, \r, \t, \\ and \xNN escapes, as serial bytes.
std::optional<std::string> unescape_text(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash at the very end has nothing to escape, so the whole text is refused.
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case '\\':
                out += '\\';
                break;
            case 'x': {
                // Here `i` is at the `x`, and two digits must follow it. In `\x41` the `x` is at 1
                // and the size is 4, so 3 < 4 holds; `i` then moves to the last digit and the
                // loop's increment steps past it.
                std::optional<std::string> b = i + 2 < text.size() ? from_hex(text.substr(i + 1, 2)) : std::nullopt;
                if (!b) return std::nullopt;
                out += *b;
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

Reply one(std::string packet) { return Reply{{std::move(packet)}}; }
// An empty reply is how the protocol says that a request is not supported, which makes it
// different from an error.
Reply empty() { return one(""); }
Reply error(unsigned code) { return one(fmt::format("E{:02x}", code)); }
constexpr unsigned kMalformed = 0x01, kNoMemory = 0x14, kInvalid = 0x16;

}  // namespace

Stub::Stub(RadioModule& node, std::function<void()> reset)
    : node_(node), module_(node.module()), reset_(std::move(reset)) {}

// The registers are named by hex number, 0d for SP and 0f for PC, with values in target byte
// order: signal 5 with SP at 0x20001000 starts "T050d:00100020;". A reason passed in has to end
// with its own semicolon.
std::string Stub::stop_packet(unsigned signal, const std::string& reason) {
    // With SP and PC in the reply GDB need not read them first.
    return fmt::format("T{:02x}0d:{};0f:{};thread:1;{}", signal, le_hex(module_.cpu().reg(13)),
                       le_hex(module_.cpu().pc() & ~1u), reason);
}

std::vector<std::string> Stub::stopped(const RunResult& r) {
    std::vector<std::string> out;
    Cpu& cpu = module_.cpu();
    if (r.stop == CpuStop::Fault) {
        const std::string& m = r.message;
        // The signal is picked from the wording of the fault message, and the first match wins:
        // "unaligned" gives a bus error, "instruction" without "fetch" an illegal instruction,
        // anything else a segmentation fault. Rewording those messages in the core can change what
        // GDB reports.
        const unsigned signal = m.find("unaligned") != std::string::npos ? kSigBus
                                : m.find("instruction") != std::string::npos && m.find("fetch") == std::string::npos
                                    ? kSigIll
                                    : kSigSegv;
        // Console output has to come before the stop reply, since GDB stops waiting for output
        // once it has the reply.
        out.push_back("O" + to_hex(m + "\n"));
        last_stop_ = stop_packet(signal, "");
    } else if (r.stop == CpuStop::Breakpoint) {
        last_stop_ = stop_packet(kSigTrap, "swbreak:;");  // a BKPT in the code
    } else if (r.stop == CpuStop::DebugHalt) {
        const DebugHalt& h = cpu.debug_halt();
        std::string reason;
        if (h.kind == DebugHalt::Kind::Breakpoint) {
            // Both kinds are set through the same core call, so this list is what tells them
            // apart. Its entries have bit 0 cleared, and h.pc is compared with them as it is.
            const bool hw = std::find(hardware_breakpoints_.begin(), hardware_breakpoints_.end(), h.pc) !=
                            hardware_breakpoints_.end();
            reason = hw ? "hwbreak:;" : "swbreak:;";
        } else if (h.kind == DebugHalt::Kind::Watchpoint) {
            // GDB's names for write, read and access watchpoints. The address after the name is
            // plain hex, most significant digit first, unlike the register values in the same
            // packet.
            const char* kind = h.watch == WatchKind::Write ? "watch" : h.watch == WatchKind::Read ? "rwatch" : "awatch";
            reason = fmt::format("{}:{:x};", kind, h.data_address);
        }
        last_stop_ = stop_packet(kSigTrap, reason);
    } else {
        // Any other stop, such as a finished step, is a plain trap without a reason.
        last_stop_ = stop_packet(kSigTrap, "");
    }
    out.push_back(last_stop_);
    return out;
}

std::vector<std::string> Stub::interrupted() {
    last_stop_ = stop_packet(kSigInt, "");
    return {last_stop_};
}

Reply Stub::handle(std::string_view p) {
    // Past this check p[0] exists, which the substr() and the switch rely on. Letters without a
    // case fall through to the comparisons by name further down.
    if (p.empty()) return empty();
    const std::string_view args = p.substr(1);
    switch (p[0]) {
        case '?':
            return one(last_stop_.empty() ? stop_packet(kSigTrap, "") : last_stop_);  // halted at reset
        case 'g':
            return one(read_registers());
        case 'G':
            return write_registers(args);
        case 'p': {
            auto n = hex_number(args);
            if (!n) return error(kMalformed);
            auto v = read_register(*n);
            return v ? one(le_hex(*v)) : error(kInvalid);
        }
        case 'P': {
            size_t eq = args.find('=');
            // Without an `=` the position is npos and this takes the whole text; the missing value
            // then makes the packet malformed.
            auto n = hex_number(args.substr(0, eq));
            auto v = eq == std::string_view::npos ? std::nullopt : from_le_hex(args.substr(eq + 1));
            if (!n || !v) return error(kMalformed);
            return write_register(*n, *v) ? one("OK") : error(kInvalid);
        }
        case 'm': {
            auto al = two_numbers(args);
            if (!al) return error(kMalformed);
            // Each byte takes two hex digits, so 0x2000 bytes fill a packet of 0x4000.
            if (al->second > kMaxPacket / 2) al->second = kMaxPacket / 2;  // GDB asks again for the rest
            std::string bytes = read_memory(al->first, al->second);
            // A range that becomes unreadable partway returns the bytes before that point; an
            // error is sent when not even the first byte could be read.
            return bytes.empty() && al->second ? error(kNoMemory) : one(to_hex(bytes));
        }
        case 'M':
        case 'X': {
            size_t colon = args.find(':');
            auto al = two_numbers(args.substr(0, colon));
            if (colon == std::string_view::npos || !al) return error(kMalformed);
            std::string bytes;
            const std::string_view data = args.substr(colon + 1);
            // M carries hex digits and X raw bytes with escapes. Both end up in `bytes`, so the
            // length check that follows counts decoded bytes.
            if (p[0] == 'M') {
                auto b = from_hex(data);
                if (!b) return error(kMalformed);
                bytes = std::move(*b);
            } else if (!unescape(data, bytes)) {
                return error(kMalformed);
            }
            if (bytes.size() != al->second) return error(kMalformed);
            return write_memory(al->first, bytes) ? one("OK") : error(kNoMemory);
        }
        case 'Z':
        case 'z':
            return breakpoint(p);
        case 'c':
        case 's':
        case 'C':
        case 'S': {
            // An address to resume at may follow (after the signal for C and S, which is ignored).
            std::string_view at = args;
            // "C05;8000" resumes at 0x8000, while "C05" leaves the address empty and the PC as it
            // is.
            if (p[0] == 'C' || p[0] == 'S') {
                size_t semi = args.find(';');
                at = semi == std::string_view::npos ? std::string_view() : args.substr(semi + 1);
            }
            if (!at.empty()) {
                auto a = hex_number(at);
                if (!a) return error(kMalformed);
                module_.cpu().set_reg(15, *a & ~1u);
            }
            // No packet goes out now: GDB would take it for the stop reply, which is due when the
            // core halts again.
            return Reply{{}, p[0] == 'c' || p[0] == 'C' ? Resume::Continue : Resume::Step};
        }
        case 'D':
            return Reply{{"OK"}, Resume::Detach};
        case 'k':
            return Reply{{}, Resume::Kill};
        case 'H':
            // There is a single thread, so any choice of thread is accepted without being stored.
            return one("OK");
        case 'T':
            return one("OK");  // thread 1 is alive
        default:
            break;
    }
    // GDB uses vCont only if both the continue and the step actions are offered, with and without
    // a signal.
    if (p == "vCont?") return one("vCont;c;C;s;S");
    if (p.starts_with("vCont;")) {
        // One thread: the first action decides (`s:1;c` steps).
        const char action = p.size() > 6 ? p[6] : '\0';
        // "vCont;" is six characters long, so index 6 is the letter of the first action.
        if (action == 'c' || action == 'C') return Reply{{}, Resume::Continue};
        if (action == 's' || action == 'S') return Reply{{}, Resume::Step};
        return error(kMalformed);
    }
    if (p.starts_with("qSupported"))
        return one(
            fmt::format("PacketSize={:x};qXfer:features:read+;qXfer:memory-map:read+;swbreak+;hwbreak+;"
                        "QStartNoAckMode+;vContSupported+",
                        kMaxPacket));
    // The last field tells the server to stop acknowledging once this OK has been sent.
    if (p == "QStartNoAckMode") return Reply{{"OK"}, Resume::None, true};
    // What remains after the prefix is the "offset,length" that xfer() parses.
    if (p.starts_with("qXfer:features:read:target.xml:"))
        return one(xfer(target_xml(), p.substr(std::string_view("qXfer:features:read:target.xml:").size())));
    if (p.starts_with("qXfer:memory-map:read::"))
        return one(xfer(memory_map(), p.substr(std::string_view("qXfer:memory-map:read::").size())));
    // "1" means attached to something that already existed, so GDB detaches when it quits and does
    // not kill the target.
    if (p == "qAttached") return one("1");
    if (p == "qC") return one("QC1");
    // The thread list comes in parts: "m1" names thread 1, and the "l" for the next query ends the
    // list.
    if (p == "qfThreadInfo") return one("m1");
    if (p == "qsThreadInfo") return one("l");
    if (p.starts_with("qRcmd,")) {
        auto command = from_hex(p.substr(6));
        if (!command) return error(kMalformed);
        return monitor(*command);
    }
    return empty();
}

std::string Stub::xfer(std::string_view document, std::string_view range) {
    auto ol = two_numbers(range);
    if (!ol) return "E01";
    // An offset at or past the end gets an empty last part. This also keeps the subtraction below
    // from wrapping.
    if (ol->first >= document.size()) return "l";
    // One byte of the packet is kept for the leading letter: `m` if more follows, `l` for the last
    // part. For a document of 1000 bytes, "0,200" returns 512 bytes with `m`, and "200,200" the
    // remaining 488 with `l`.
    const size_t length = std::min<size_t>({ol->second, kMaxPacket - 1, document.size() - ol->first});
    const bool last = ol->first + length >= document.size();
    return (last ? "l" : "m") + std::string(document.substr(ol->first, length));
}

std::optional<uint32_t> Stub::read_register(uint32_t number) {
    for (const RegisterSlot& s : kSlots) {
        if (s.number != number) continue;
        if (s.system == SystemReg::Xpsr) return module_.cpu().system_reg(*s.system) | kXpsrThumb;
        if (s.system) return module_.cpu().system_reg(*s.system);
        // The PC is reported with bit 0 cleared, as in the stop reply, so GDB sees the same
        // address in both.
        return number == 15 ? module_.cpu().pc() & ~1u : module_.cpu().reg(number);
    }
    return std::nullopt;
}

bool Stub::write_register(uint32_t number, uint32_t value) {
    for (const RegisterSlot& s : kSlots) {
        if (s.number != number) continue;
        // A slot with a system register goes through set_system_reg(); `number` is GDB's numbering
        // there and would mean nothing as a core register.
        if (s.system) module_.cpu().set_system_reg(*s.system, value);
        else module_.cpu().set_reg(number, number == 15 ? value & ~1u : value);
        return true;
    }
    return false;
}

std::string Stub::read_registers() {
    std::string out;
    // The dereference holds because each number comes from kSlots, the table that read_register()
    // searches.
    for (const RegisterSlot& s : kSlots) out += le_hex(*read_register(s.number));
    return out;
}

Reply Stub::write_registers(std::string_view hex) {
    if (hex.size() != 8 * std::size(kSlots)) return error(kMalformed);
    uint32_t values[std::size(kSlots)];
    for (size_t i = 0; i < std::size(kSlots); ++i) {
        auto v = from_le_hex(hex.substr(8 * i, 8));
        if (!v) return error(kMalformed);
        values[i] = *v;
    }
    // Writing starts after all values have been parsed, so a malformed packet leaves every
    // register as it was.
    for (size_t i = 0; i < std::size(kSlots); ++i) write_register(kSlots[i].number, values[i]);
    return one("OK");
}

std::string Stub::read_memory(uint32_t address, uint32_t length) {
    std::string out;
    // Reading byte by byte finds exactly where the readable range ends, and lets one request cross
    // from memory into registers. The result may be shorter than `length`.
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t a = address + i;
        if (a < address) break;  // wrapped
        uint8_t byte = 0;
        try {
            module_.cpu().read_memory(a, &byte, 1);
        } catch (const std::out_of_range&) {
            uint32_t offset = 0;
            Peripheral* p = module_.bus().find(a, &offset);
            // Registers are looked up by the word that holds the byte: offset 0x12 looks for the
            // register at 0x10. An address without one ends the read.
            if (!p || !p->find(offset & ~3u)) break;
            byte = uint8_t(p->peek(offset));
        }
        out += char(byte);
    }
    return out;
}

bool Stub::write_memory(uint32_t address, std::string_view bytes) {
    if (bytes.empty()) return true;  // GDB's probe for X
    // The test uses the last byte's address, so a block may end exactly at the top: four bytes at
    // 0xFFFFFFFC pass, while a fifth would wrap to 0 and is refused.
    if (address + uint32_t(bytes.size() - 1) < address) return false;
    // An out_of_range from the core's memory is not yet a failure; it sends the write on to the
    // peripheral registers below.
    try {
        module_.cpu().write_memory(address, bytes.data(), bytes.size());
        return true;
    } catch (const std::out_of_range&) {
    }
    // Registers, every byte one the model has: checked before any is written.
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint32_t offset = 0;
        Peripheral* p = module_.bus().find(address + uint32_t(i), &offset);
        if (!p || !p->find(offset & ~3u)) return false;
    }
    size_t i = 0;
    while (i < bytes.size()) {
        const uint32_t a = address + uint32_t(i);
        // Takes the widest aligned access that fits, so an aligned 32-bit register is written in
        // one go and not as four separate bytes. Six bytes at 0x40000002 become a halfword there
        // and a word at 0x40000004.
        const unsigned width = (a % 4 == 0 && bytes.size() - i >= 4)   ? 4
                               : (a % 2 == 0 && bytes.size() - i >= 2) ? 2
                                                                       : 1;
        uint32_t v = 0;
        // The first byte is the lowest: 78 56 34 12 becomes 0x12345678.
        for (unsigned b = 0; b < width; ++b) v |= uint32_t(uint8_t(bytes[i + b])) << (8 * b);
        module_.bus().write(a, width, v);
        i += width;
    }
    return true;
}

Reply Stub::breakpoint(std::string_view p) {
    // Z<type>,<address>,<kind or length>, conditions after a ';' ignored.
    const bool on = p[0] == 'Z';
    // A type digit above 4 is answered as unsupported, other bad forms as malformed. In
    // "Z0,8000,2" the type is at index 1 and its comma at index 2.
    if (p.size() < 3 || p[2] != ',' || p[1] < '0' || p[1] > '4')
        return p.size() >= 2 && p[1] > '4' ? empty() : error(kMalformed);
    std::string_view rest = p.substr(3);
    // Without a `;` find() returns npos and the text stays whole.
    rest = rest.substr(0, rest.find(';'));
    auto ak = two_numbers(rest);
    if (!ak) return error(kMalformed);
    Cpu& cpu = module_.cpu();
    const auto [address, length] = *ak;
    bool done = false;
    switch (p[1]) {
        case '0':
        case '1':
            done = cpu.set_breakpoint(address, on);
            if (done && p[1] == '1') {
                auto& hw = hardware_breakpoints_;
                // The old entry is removed first in either case, so setting the same breakpoint
                // twice leaves one entry and clearing it leaves none.
                hw.erase(std::remove(hw.begin(), hw.end(), address & ~1u), hw.end());
                if (on) hw.push_back(address & ~1u);
            }
            break;
        case '2':
            done = cpu.set_watchpoint(address, length, WatchKind::Write, on);
            break;
        case '3':
            done = cpu.set_watchpoint(address, length, WatchKind::Read, on);
            break;
        case '4':
            done = cpu.set_watchpoint(address, length, WatchKind::Access, on);
            break;
    }
    // A breakpoint or watchpoint that the core does not accept leaves `done` false and is reported
    // to GDB as an error.
    return done ? one("OK") : error(kInvalid);
}

Reply Stub::monitor(const std::string& line) {
    // The command word ends at the first space; everything after it, further spaces included,
    // belongs to the argument, which matters for the text of `serial`.
    const size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    std::string text;
    bool ok = true;
    if (word == "time") {
        text = fmt::format("{:.6f} s emulated, {} core cycles\n", double(module_.now()) / double(kSecond),
                           module_.clock().cycles());
    } else if (word == "reset") {
        reset_();
        // Built after reset_() has run, so that SP and PC are those of the reset core and a later
        // `?` does not repeat the stop from before it.
        last_stop_ = stop_packet(kSigTrap, "");
        text = fmt::format("reset: halted at {}\n", module_.cpu().describe(module_.cpu().pc()));
    } else if (word == "press") {
        std::optional<front::Press> press = front::parse_press(rest);
        if (press) {
            // The parsed time is relative, so the present emulated time is added to it.
            module_.board().button().press(module_.now() + press->at, press->hold);
            text = fmt::format("button pressed {:.6f} s from now for {:.6f} s\n", double(press->at) / double(kSecond),
                               double(press->hold) / double(kSecond));
        } else {
            ok = false;
            text = "press TIME[:HOLD]: TIME from now and HOLD as in --press, e.g. 0s or 10ms:2s\n";
        }
    } else if (word == "serial") {
        std::optional<std::string> bytes = unescape_text(rest);
        // Text without any bytes is refused like a bad escape, and both get the usage line.
        if (bytes && !bytes->empty()) {
            std::vector<uint8_t> data(bytes->begin(), bytes->end());
            module_.board().serial().send_at(module_.now(), data);
            text = fmt::format("{} bytes into the serial port from now\n", data.size());
        } else {
            ok = false;
            text = "serial TEXT: the bytes to send, with \\n, \\r, \\t, \\\\ and \\xNN escapes\n";
        }
    } else if (word == "radio") {
        const Si4463& r = node_.radio();
        text = fmt::format("radio {}: state {}, channel {}, carrier {} Hz\n", node_.name(), state_name(r.state()),
                           r.channel(), r.settings().carrier_hz(r.channel()));
    } else {
        ok = false;
        text = fmt::format("unknown monitor command '{}' (time, reset, press TIME[:HOLD], serial TEXT, radio)\n", word);
    }
    // The text travels as console output in a packet of its own; the OK or E01 after it is what
    // ends the command for GDB, so it has to come last.
    Reply reply{{"O" + to_hex(text)}};
    reply.packets.push_back(ok ? "OK" : "E01");
    return reply;
}

}  // namespace hc32sim::gdb
