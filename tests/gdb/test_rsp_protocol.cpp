// The GDB remote protocol without a socket: the framing layer on hand-made
// byte streams, and the stub's answers to hand-written packets, bad ones
// above all, on a module with a shipped image.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "gdb/packets.hpp"
#include "gdb/stub.hpp"
#include "hc32sim/chip_map.hpp"

namespace hc32sim::gdb {
namespace {

using Kind = Inbound::Kind;

// Each stream goes in with one feed, then next() is called once per expected item and once more,
// so an item too many fails as surely as one missing. The two digits after '#' are the sum of the
// bytes between '$' and '#', modulo 256: for "qC", 0x71 + 0x43 = 0xb4.
TEST(RspFraming, ReaderDeliversPacketsInterruptsAndComplaints) {
    struct Case {
        const char* what;
        std::string stream;
        std::vector<Inbound> expected;
    };
    // No '#' follows, so only the length can end this packet: it runs 8 bytes past kMaxPacket.
    const std::string overlong = "$" + std::string(kMaxPacket + 8, 'a');
    const Case cases[] = {
        {"a packet with its ack before it", "+$g#67", {{Kind::Packet, "g"}}},
        {"checksum in capitals", "$qC#B4", {{Kind::Packet, "qC"}}},
        {"bad checksum", "$g#68", {{Kind::Corrupt, ""}}},
        {"checksum not hex", "$g#zz$?#3f", {{Kind::Corrupt, ""}, {Kind::Packet, "?"}}},
        {"interrupt between packets",
         "$c#63\x03$?#3f",
         {{Kind::Packet, "c"}, {Kind::Interrupt, ""}, {Kind::Packet, "?"}}},
        {"resend request", "-", {{Kind::Resend, ""}}},
        {"noise before a packet", "xyz$?#3f", {{Kind::Packet, "?"}}},
        {"a packet with no end is dropped, not kept", overlong, {{Kind::Corrupt, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new reader per case, so bytes left by one stream cannot reach the next.
        PacketReader r;
        r.feed(c.stream);
        for (const Inbound& e : c.expected) {
            std::optional<Inbound> got = r.next();
            ASSERT_TRUE(got);
            EXPECT_EQ(got->kind, e.kind);
            EXPECT_EQ(got->data, e.data);
        }
        EXPECT_FALSE(r.next());  // nothing left over
    }
}

TEST(RspFraming, PacketsSplitAnywhereArriveWhole) {
    const std::string stream = "$m20000000,4#4f";
    // Both ends count: cut 0 starts with an empty feed, and cut 15, the stream's full length, ends
    // with one.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        PacketReader r;
        r.feed(stream.substr(0, cut));
        // At the last cut the packet is already complete, and a call to next() here would take it
        // away from the check below.
        if (cut < stream.size()) {
            EXPECT_FALSE(r.next()) << cut;
        }
        r.feed(stream.substr(cut));
        std::optional<Inbound> got = r.next();
        ASSERT_TRUE(got) << cut;
        EXPECT_EQ(got->data, "m20000000,4");
    }
}

TEST(RspFraming, EscapesRoundTripAndChecksumsCountTheEscapedBytes) {
    // The payload holds the four bytes that need an escape: '#', '$', '}' and '*'.
    const std::string payload = std::string("a#b$c}d*e", 9);
    const std::string framed = frame(payload);
    // An escape is '}' and then the byte XOR 0x20: '#' (0x23) becomes 0x03, '}' (0x7d) becomes ']'
    // (0x5d) and '*' (0x2a) becomes a newline (0x0a). The literal is split after \x03 and \x04
    // because the 'b' or 'c' that follows would be read as another hex digit.
    EXPECT_EQ(framed.substr(0, 15),
              "$a}\x03"
              "b}\x04"
              "c}]d}\ne#");
    PacketReader r;
    r.feed(framed);
    std::optional<Inbound> got = r.next();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->kind, Kind::Packet);
    std::string back;
    // The reader hands the data over still escaped; undoing that is a separate step, and must
    // happen only once, or the payload's own "}d" would be taken for an escape.
    ASSERT_TRUE(unescape(got->data, back));
    EXPECT_EQ(back, payload);
    EXPECT_FALSE(unescape("ab}", back));  // ends inside an escape
    EXPECT_EQ(le_hex(0x12345678), "78563412");
    EXPECT_EQ(from_le_hex("78563412"), 0x12345678u);
    // Seven digits are not a whole 32-bit word, and the nine below are one more than it can hold.
    EXPECT_FALSE(from_le_hex("7856341"));
    EXPECT_FALSE(hex_number("123456789"));
}

struct StubRig {
    RadioModule node{"node", 26'000'000};
    unsigned resets = 0;
    // Declared after node, which it is built from. The callback captures this, so a copied or
    // moved rig would still count and reset through the old one.
    Stub stub{node, [this] {
                  ++resets;
                  node.module().reset();
              }};
    StubRig() {
        node.module().load_elf(std::string(HC32_FW_DIR) + "/radio_tx_26m.elf");
        node.module().cpu().attach_debugger(true);
    }
    // Takes a bare payload, without '$' or checksum. The size check does not end the test, so an
    // empty list needs its own branch: back() on it would be undefined.
    std::string one(const std::string& packet) {
        Reply r = stub.handle(packet);
        EXPECT_EQ(r.packets.size(), 1u) << packet;
        return r.packets.empty() ? "" : r.packets.back();
    }
};

TEST(RspStub, BadPacketsGetTheProtocolsErrorReplies) {
    struct Case {
        const char* packet;
        const char* reply;
    };
    // E01 answers text that does not parse or has the wrong length, E14 an address with nothing
    // behind it, E16 a well-formed request for something that cannot be, such as register 0x10. An
    // empty reply is the protocol's "not supported", but for a read of zero bytes it is simply the
    // data.
    const Case cases[] = {
        {"", ""},
        {"mzz,4", "E01"},
        {"m20000000", "E01"},
        {"m30000000,4", "E14"},  // no memory there
        {"m40000000,4", "E14"},  // no peripheral there
        {"m0fffffff,0", ""},     // nothing asked, nothing read
        {"pzz", "E01"},
        {"p10", "E16"},  // no register 16 in this numbering
        {"P0=123", "E01"},
        {"P40=00000000", "E16"},
        {"G0011", "E01"},
        {"M20000000,2:00", "E01"},  // fewer bytes than said
        {"M20000000,1:zz", "E01"},
        {"M30000000,1:00", "E14"},
        {"X20000000,1:}", "E01"},
        {"X40000000,1:a", "E14"},
        {"Z0,zz,2", "E01"},
        {"Z0", "E01"},
        {"Z2,20000000,0", "E16"},  // a watch of no bytes
        {"Z9,0,2", ""},            // an unknown kind is not supported
        {"vCont;x", "E01"},
        {"qRcmd,zz", "E01"},
        {"qXfer:features:read:target.xml:zz", "E01"},
        {"cxyz", "E01"},
        {"vMustReplyEmpty", ""},
        {"qTStatus", ""},
        {"qSymbol::", ""},
        {"vKill;a410", ""},
    };
    StubRig rig;
    for (const Case& c : cases) EXPECT_EQ(rig.one(c.packet), c.reply) << "packet '" << c.packet << "'";
}

TEST(RspStub, AnswersGdbsConnectionSequence) {
    StubRig rig;
    EXPECT_NE(rig.one("qSupported:multiprocess+;swbreak+;hwbreak+").find("PacketSize=4000"), std::string::npos);
    // Through handle(), since one() returns only the text and would lose the flag.
    EXPECT_TRUE(rig.stub.handle("QStartNoAckMode").no_ack_from_now);
    EXPECT_EQ(rig.one("Hg0"), "OK");
    EXPECT_EQ(rig.one("qAttached"), "1");
    EXPECT_EQ(rig.one("qC"), "QC1");
    EXPECT_EQ(rig.one("qfThreadInfo"), "m1");
    EXPECT_EQ(rig.one("qsThreadInfo"), "l");
    EXPECT_EQ(rig.one("vCont?"), "vCont;c;C;s;S");
    // The description in pieces, as GDB reads it: the pieces make the whole.
    std::string xml;
    // The step equals the length asked for, hex 100; any other would leave gaps or repeats in the
    // text. A piece starts with 'm' while more follows and with 'l' when it is the last. Any other
    // letter ends the test, so an error reply cannot loop for ever.
    for (size_t offset = 0;; offset += 0x100) {
        const std::string piece = rig.one(fmt::format("qXfer:features:read:target.xml:{:x},100", offset));
        ASSERT_FALSE(piece.empty());
        xml += piece.substr(1);
        if (piece[0] == 'l') break;
        ASSERT_EQ(piece[0], 'm');
    }
    for (const char* part : {"org.gnu.gdb.arm.m-profile", "name=\"r12\"", "name=\"xpsr\" bitsize=\"32\" regnum=\"25\"",
                             "org.gnu.gdb.arm.m-system", "name=\"control\" bitsize=\"32\" regnum=\"29\"", "</target>"})
        EXPECT_NE(xml.find(part), std::string::npos) << part;
    EXPECT_NE(rig.one("qXfer:memory-map:read::0,1000").find("type=\"flash\""), std::string::npos);
    // Halted at the reset vector: SP and PC from the vector table.
    Cpu& cpu = rig.node.module().cpu();
    const std::string stop = rig.one("?");
    // Signal 5 is SIGTRAP; 0d and 0f are registers 13 and 15 in hex. Bit 0 of the reset vector
    // marks Thumb state and is not part of the address, so it is masked off.
    EXPECT_EQ(stop, fmt::format("T050d:{};0f:{};thread:1;", le_hex(cpu.read_u32(0)), le_hex(cpu.read_u32(4) & ~1u)));
    const std::string g = rig.one("g");
    // 21 words of 8 digits. A register's number is not always its place here: xPSR is number 25
    // (hex 19 in p19) but sits at index 16, right after pc, as the numbers between are not sent.
    ASSERT_EQ(g.size(), 21u * 8);
    EXPECT_EQ(g.substr(13 * 8, 8), le_hex(cpu.reg(13)));
    // xPSR as gdb shows it: in Thumb state (bit 24), in g (the 17th word) as in p.
    constexpr uint32_t kThumb = 1u << 24;
    const std::optional<uint32_t> xpsr = from_le_hex(rig.one("p19"));
    ASSERT_TRUE(xpsr.has_value());
    EXPECT_EQ(*xpsr & kThumb, kThumb);
    EXPECT_EQ(g.substr(16 * 8, 8), le_hex(*xpsr));
    EXPECT_EQ(rig.one("pf"), le_hex(cpu.pc()));
    // Values travel lowest byte first, so ef be ad de is 0xdeadbeef.
    EXPECT_EQ(rig.one("P0=efbeadde"), "OK");
    EXPECT_EQ(cpu.reg(0), 0xdeadbeefu);
    EXPECT_EQ(rig.one("G" + g), "OK");  // all back as they were
    EXPECT_EQ(cpu.reg(0), 0u);
}

TEST(RspStub, MemoryBreakpointsAndWatchesReachTheCore) {
    StubRig rig;
    Cpu& cpu = rig.node.module().cpu();
    EXPECT_EQ(rig.one("m0,8"), to_hex(std::string(reinterpret_cast<const char*>(cpu.flash().data()), 8)));
    EXPECT_EQ(rig.one("M20000010,2:a55a"), "OK");
    EXPECT_EQ(rig.one("m20000010,2"), "a55a");
    // The length 2 counts the bytes after unescaping, not the four sent. 0x23 lands at the lower
    // address, so the halfword reads 0x2423.
    EXPECT_EQ(rig.one("X20000020,2:}\x03}\x04"), "OK");  // '#' and '$', escaped
    EXPECT_EQ(cpu.read_u32(0x20000020) & 0xFFFF, 0x2423u);
    // A read running off the end of RAM returns what there is.
    EXPECT_EQ(rig.one("m20000ffe,4").size(), 4u);
    // A peripheral register reads its held value.
    const uint32_t out = chip::kGpioBase + chip::gpio::port_block(3) + chip::gpio::OUT;
    EXPECT_EQ(rig.one(fmt::format("m{:x},4", out)).size(), 8u);
    // Breakpoints go to the core, not into the flash.
    std::vector<uint8_t> flash(cpu.flash().begin(), cpu.flash().end());
    const uint32_t main = cpu.address_of("main");
    EXPECT_EQ(rig.one(fmt::format("Z0,{:x},2", main)), "OK");
    EXPECT_EQ(rig.one(fmt::format("Z1,{:x},2", cpu.address_of("SI446x_Init"))), "OK");
    EXPECT_EQ(rig.one("Z2,20000000,4"), "OK");
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), cpu.flash().begin()));
    // Removed before the run, which could otherwise stop at a write to that word before it reaches
    // main.
    EXPECT_EQ(rig.one("z2,20000000,4"), "OK");
    // A resume packet gets no answer yet: the stub only says how to go on, the caller runs the
    // module, and stopped() turns the result into the stop reply.
    Reply c = rig.stub.handle("vCont;c");
    EXPECT_EQ(c.resume, Resume::Continue);
    EXPECT_TRUE(c.packets.empty());
    RunResult r = rig.node.module().run_until(kSecond);
    ASSERT_EQ(r.stop, CpuStop::DebugHalt);
    const std::vector<std::string> stop = rig.stub.stopped(r);
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(stop[0], fmt::format("T050d:{};0f:{};thread:1;swbreak:;", le_hex(cpu.reg(13)), le_hex(main)));
    EXPECT_EQ(rig.one("?"), stop[0]);
    // The first action that fits a thread wins: thread 1, the only one, steps, and the bare c is
    // left for others.
    EXPECT_EQ(rig.stub.handle("vCont;s:1;c").resume, Resume::Step);
    EXPECT_EQ(rig.stub.handle("D").resume, Resume::Detach);
    EXPECT_EQ(rig.stub.handle("k").resume, Resume::Kill);
    EXPECT_TRUE(rig.stub.handle("k").packets.empty());
}

TEST(RspStub, MonitorCommandsDriveTheModule) {
    StubRig rig;
    // The command travels as hex. Two packets come back: 'O' with the text in hex, returned as
    // first, then the closing OK or error, returned as second.
    auto monitor = [&rig](const std::string& command) {
        Reply r = rig.stub.handle("qRcmd," + to_hex(command));
        EXPECT_EQ(r.packets.size(), 2u);
        std::string text = r.packets.size() == 2 && r.packets[0][0] == 'O' ? *from_hex(r.packets[0].substr(1)) : "";
        return std::pair{text, r.packets.back()};
    };
    EXPECT_NE(monitor("time").first.find("0.000000 s emulated"), std::string::npos);
    EXPECT_EQ(monitor("radio").second, "OK");
    EXPECT_EQ(monitor("press 10ms:200ms").second, "OK");
    ASSERT_EQ(rig.node.module().board().button().presses().size(), 1u);
    // Nothing has run yet, so 10 ms from now is also 10 ms of emulated time.
    EXPECT_EQ(rig.node.module().board().button().presses()[0].at, 10 * kMillisecond);
    EXPECT_EQ(monitor("press soon").second, "E01");
    // The command holds a backslash and an 'n', which the monitor turns into one newline: 'a', 'b'
    // and that make 3 bytes.
    EXPECT_EQ(monitor("serial ab\\n").first, "3 bytes into the serial port from now\n");
    EXPECT_EQ(monitor("serial \\q").second, "E01");
    EXPECT_EQ(monitor("reset").second, "OK");
    // The stub resets through the rig's callback, which did the counting.
    EXPECT_EQ(rig.resets, 1u);
    EXPECT_NE(monitor("fly").first.find("unknown monitor command 'fly'"), std::string::npos);
}

}  // namespace
}  // namespace hc32sim::gdb
