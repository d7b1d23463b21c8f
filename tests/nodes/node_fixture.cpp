/*
 * Puts nodes into one simulated world, advances its clock, and reads back what the medium, the
 * LEDs and the radios recorded. Frames sent from the host go through a node of their own in the
 * same world: sending only queues events, so nothing arrives until the world is run past them. The
 * frame and command filters return pointers into the logs they scan, not copies. The RAM guard
 * works apart from the medium, by comparing memory with a pattern written before the run.
 */
#include "node_fixture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace nodes {

std::string image_path(const std::string& name) { return std::string(HC32_FW_DIR) + "/" + name + ".elf"; }

RadioModule& Air::add(const std::string& name, const std::string& image, uint32_t xtal_hz) {
    RadioModule& node = world_.add(std::make_unique<RadioModule>(name, xtal_hz));
    node.module().load_elf(image_path(image));
    return node;
}

std::string Air::run_until(SimTime t) {
    world_.run_until(t);
    // Stops are looked for only after the whole run, in index order, so with several stopped nodes
    // the lowest index is reported, not the earliest stop.
    for (size_t i = 0; i < world_.size(); i++) {
        if (!world_.stopped(i).empty()) {
            return world_.node(i).name() + ": " + world_.stopped(i);
        }
    }
    return {};
}

std::vector<const Medium::Record*> frames_from(const Medium& medium, const Si4463& sender) {
    std::vector<const Medium::Record*> out;
    for (const Medium::Record& r : medium.log()) {
        if (r.frame.sender == sender.medium_id()) {
            // r has to stay a reference: the address of a per-iteration copy would dangle.
            out.push_back(&r);
        }
    }
    return out;
}

std::optional<Reception> reception_at(const Medium::Record& r, const Si4463& receiver) {
    for (const auto& [id, reception] : r.receptions) {
        if (id == receiver.medium_id()) {
            return reception;
        }
    }
    return std::nullopt;
}

std::vector<uint8_t> payload_of(const Frame& f) {
    // Without this check begin() + 1 would pass the end. A frame of just the length byte also
    // gives an empty payload.
    if (f.bytes.empty()) {
        return {};
    }
    return {f.bytes.begin() + 1, f.bytes.end()};
}

std::vector<Led::Change> changes_between(const Led& led, SimTime from, SimTime to) {
    std::vector<Led::Change> out;
    for (const Led::Change& c : led.timeline()) {
        // Half-open, so a change on the border of two adjoining windows counts once.
        if (c.time >= from && c.time < to) {
            out.push_back(c);
        }
    }
    return out;
}

void expect_blink_group(const std::vector<Led::Change>& c, size_t first, const char* what) {
    // delay1ms costs a few cycles per millisecond on top: 0.5 % at the 4 MHz
    // start-up clock of the transmit test.
    constexpr double kTolerance = 5.0 * kMillisecond;
    // Guards the indexing up to first + 5. A failure returns from this helper only; the caller
    // carries on.
    ASSERT_GE(c.size(), first + 6) << what;
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(c[first + i].on, i % 2 == 0) << what << ", toggle " << i;
        if (i > 0) {
            EXPECT_NEAR(static_cast<double>(c[first + i].time - c[first + i - 1].time), kBlinkStep, kTolerance)
                << what << ", toggle " << i;
        }
    }
}

FrameInjector::FrameInjector(Air& air)
    : node_(air.world().add(std::make_unique<RadioNode>("injector", k26MHz))), medium_(air.medium()) {}

// Example with 1 ms bits, 40 preamble bits, a 2-byte sync word and 3 bytes: the header takes 56
// bits, the bytes complete at 64, 72 and 80 ms after the start, and 80 ms is the end returned.
SimTime FrameInjector::send(const RadioSettings& setting, std::vector<uint8_t> bytes) {
    const SimTime bit = setting.bit_time();
    // Checked before begin_frame, so a refused call leaves no open frame on the medium.
    if (bit == 0) {
        throw std::logic_error("FrameInjector: the receiver's data rate is not set up yet");
    }
    const unsigned header_bits = setting.preamble_bits + 8u * static_cast<unsigned>(setting.sync.size());
    const SimTime start = node_.now();
    const uint64_t id = medium_.begin_frame(node_.radio().medium_id(), start, bit, header_bits,
                                            static_cast<unsigned>(bytes.size()), setting.air(0));
    const SimTime data_start = start + header_bits * bit;
    for (size_t i = 0; i < bytes.size(); i++) {
        const uint8_t b = bytes[i];
        // A byte is handed over when its eighth bit is out, hence i + 1. The event copies b
        // because bytes is gone by then, and it holds this, so the injector must outlive the
        // queued events.
        node_.scheduler().at(data_start + 8 * (i + 1) * bit, [this, id, b] { medium_.add_byte(id, b); });
    }
    const SimTime end = data_start + 8 * bytes.size() * bit;
    node_.scheduler().at(end, [this, id, end] { medium_.end_frame(id, end, false); });
    return end;
}

namespace {
uint32_t symbol_address(const Module& module, const char* name) {
    const auto s = const_cast<Module&>(module).cpu().symbol(name);
    if (!s) {
        throw std::runtime_error(std::string("image has no symbol ") + name);
    }
    return s->address;
}
}  // namespace

RamGuard::RamGuard(Module& module)
    : module_(module),
      bss_end_(symbol_address(module, "__bss_end__")),
      stack_limit_(symbol_address(module, "__StackLimit")),
      stack_top_(symbol_address(module, "__StackTop")) {
    // Covers the gap and the stack in one block; index 0 stands for bss_end_. The paint varies by
    // address, so a run of one constant value can match it at only one address in 256.
    std::vector<uint8_t> pattern(stack_top_ - bss_end_);
    for (uint32_t a = bss_end_; a < stack_top_; a++) {
        pattern[a - bss_end_] = paint(a);
    }
    module_.cpu().write_memory(bss_end_, pattern.data(), pattern.size());
}

uint32_t RamGuard::changed_from(uint32_t lo, uint32_t hi) const {
    std::vector<uint8_t> now(hi - lo);
    module_.cpu().read_memory(lo, now.data(), now.size());
    for (uint32_t a = lo; a < hi; a++) {
        if (now[a - lo] != paint(a)) {
            return a;
        }
    }
    return hi;
}

std::vector<uint32_t> RamGuard::stray_writes() const {
    std::vector<uint8_t> now(stack_limit_ - bss_end_);
    module_.cpu().read_memory(bss_end_, now.data(), now.size());
    std::vector<uint32_t> out;
    for (uint32_t a = bss_end_; a < stack_limit_; a++) {
        if (now[a - bss_end_] != paint(a)) {
            out.push_back(a);
        }
    }
    return out;
}

// Scans from bss_end_ rather than the stack limit, so an overflow gives more than stack_size(). A
// changed byte in the gap counts as depth too. With the top at 0x1000 and the lowest change at
// 0xFC0, the result is 64.
uint32_t RamGuard::stack_used() const { return stack_top_ - changed_from(bss_end_, stack_top_); }

std::vector<const Si4463::Command*> commands_of(const Si4463& radio, uint8_t code) {
    std::vector<const Si4463::Command*> out;
    for (const Si4463::Command& c : radio.commands()) {
        // The emptiness test must come before bytes[0] is read.
        if (c.outcome == Si4463::Command::Outcome::Accepted && !c.bytes.empty() && c.bytes[0] == code) {
            out.push_back(&c);
        }
    }
    return out;
}

}  // namespace nodes
