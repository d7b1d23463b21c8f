/*
 * Turns what boards, the air and the core recorded into timeline entries and report lines. Serial
 * frames are joined into bursts by the gap between them, and the builder that does so also works
 * frame by frame. The two collectors remember how far they have read, so they can be called
 * repeatedly during a run; each returns the time from which it may still add entries. What could
 * still change is held back until a later call, or until the final one lists it as it stands.
 */
#include "front/events.hpp"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

namespace hc32sim::front {

// The backslash is doubled so that one in the data cannot be taken for the start of an escape. A
// newline comes out as \x0a, which keeps an entry on one line.
std::string printable(std::span<const uint8_t> bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        if (b == '\\') {
            out += "\\\\";
        } else if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            out += fmt::format("\\x{:02x}", b);
        }
    }
    return out;
}

std::string quoted(std::span<const uint8_t> bytes) { return '"' + printable(bytes) + '"'; }

std::vector<SerialBurst> serial_bursts(std::span<const SerialEndpoint::Frame> frames, uint32_t baud) {
    SerialBurstBuilder builder(baud);
    std::vector<SerialBurst> out;
    for (const SerialEndpoint::Frame& f : frames) {
        if (std::optional<SerialBurst> done = builder.add(f)) {
            out.push_back(std::move(*done));
        }
    }
    // The last burst is given out even if more frames could join it; BoardEvents::collect() checks
    // for that itself.
    if (std::optional<SerialBurst> last = builder.finish()) {
        out.push_back(std::move(*last));
    }
    return out;
}

std::optional<SerialBurst> SerialBurstBuilder::add(const SerialEndpoint::Frame& f) {
    std::optional<SerialBurst> done;
    // A frame starting exactly one gap after the last end still joins. A later one closes the open
    // burst, which is returned, and opens the next, so at most one burst comes out per frame.
    if (open_ && f.start > open_->last_end + burst_gap(baud_)) {
        done = finish();
    }
    if (!open_) {
        open_ = SerialBurst{f.start, f.start, {}};
    }
    if (open_->bytes.size() < max_bytes_) {
        open_->bytes.push_back(f.byte);
    }
    // Moved on even when the byte was left out by the limit; otherwise a long burst would be split
    // where its kept bytes end.
    open_->last_end = f.start + bit_times(kFrameBits, baud_);
    return done;
}

// exchange() empties open_, which a plain move would leave engaged, so the next frame starts a new
// burst and a second call gives nothing.
std::optional<SerialBurst> SerialBurstBuilder::finish() { return std::exchange(open_, std::nullopt); }

void add_press(Timeline& timeline, const std::string& module, const Press& press) {
    timeline.add(press.at, module, "button pressed");
    timeline.add(press.at + press.hold, module, "button released");
}

void add_serial_in(Timeline& timeline, const std::string& module, SimTime at, std::span<const uint8_t> bytes) {
    timeline.add(at, module, fmt::format("serial in ({} bytes): {}", bytes.size(), quoted(bytes)));
}

void add_serial_stream(Timeline& timeline, const std::string& module, SimTime at, std::span<const uint8_t> head) {
    constexpr size_t kShown = 64;
    // first() must not be asked for more bytes than the head has, hence the minimum.
    timeline.add(at, module,
                 fmt::format("serial in (over {} bytes, fed as the port takes them): {}...", head.size(),
                             quoted(head.first(std::min(kShown, head.size())))));
}

std::vector<std::string> stack_report(const Cpu& cpu) {
    const std::optional<StackUse> use = cpu.stack_use();
    if (!use) {
        return {};
    }
    std::string deepest =
        fmt::format("stack: {} of {} bytes used (deepest SP {:#010x}", use->used(), use->section.size(), use->deepest);
    if (use->deepest_block != 0) {
        deepest += fmt::format(", reached in the block at {}", cpu.describe(use->deepest_block));
    }
    std::vector<std::string> lines{deepest + ")"};
    // The two warnings are tested separately, so either, both or neither can follow. With a limit
    // of 0x20000100 and a deepest SP of 0x200000F0 the first reports 16 bytes.
    if (!use->fits()) {
        lines.push_back(fmt::format("warning: the stack went {} bytes below its section (at {:#010x})",
                                    use->section.limit - use->deepest, use->section.limit));
    }
    if (use->below) {
        lines.push_back(fmt::format("warning: stack write below its section at {:#010x} by {}", use->below->address,
                                    cpu.describe(use->below->pc)));
    }
    return lines;
}

BoardEvents::BoardEvents(std::string module, Board& board, uint32_t baud)
    : module_(std::move(module)), board_(board), baud_(baud) {}

SimTime BoardEvents::collect(Timeline& timeline, SimTime now, bool final) {
    for (Note& n : notes_) {
        timeline.add(n.at, module_, std::move(n.what));
    }
    notes_.clear();
    const Led* leds[] = {&board_.led1(), &board_.led2()};
    for (size_t i = 0; i < std::size(leds); i++) {
        const Backlog<Led::Change>& changes = leds[i]->changes();
        for (; led_seen_[i] < changes.end(); led_seen_[i]++) {
            const Led::Change& c = changes[led_seen_[i]];
            timeline.add(c.time, module_, fmt::format("{} {}", leds[i]->name(), c.on ? "on" : "off"));
        }
    }
    const Backlog<SerialEndpoint::Frame>& log = board_.serial().frame_log();
    // serial_seen_ counts from the start of the run while the log keeps only its later part: with
    // 120 seen and first() at 100, 20 kept frames are skipped. The log must not let go of frames
    // before they are seen here.
    const auto frames = std::span(log.kept()).subspan(serial_seen_ - log.first());
    for (const SerialBurst& b : serial_bursts(frames, baud_)) {
        // The burst is left uncounted in serial_seen_, so the next call builds it again from its
        // first frame, with whatever has joined it.
        if (!final && b.last_end + burst_gap(baud_) >= now) {
            return b.first_start;  // may still grow
        }
        timeline.add(b.first_start, module_, fmt::format("serial out ({} bytes): {}", b.bytes.size(), quoted(b.bytes)));
        // Counts frames by their bytes, which holds only while every frame adds one; a byte limit
        // on these bursts would make the next call list frames twice.
        serial_seen_ += b.bytes.size();
    }
    // A frame still coming in is listed once its stop bit is in.
    const SimTime frame_time = bit_times(kFrameBits, baud_);
    return now > frame_time ? now - frame_time : 0;
}

SimTime AirEvents::collect(Timeline& timeline, bool final) {
    const Backlog<Medium::Record>& log = medium_.records();
    // Stops at the first unsettled frame even if later ones are settled, so frames are added in
    // the order of the records.
    for (; seen_ < log.end() && (final || log[seen_].settled); seen_++) {
        add(timeline, log[seen_]);
    }
    return seen_ < log.end() ? log[seen_].frame.start : kNever;
}

void AirEvents::add(Timeline& timeline, const Medium::Record& r) {
    const Frame& f = r.frame;
    std::string payload = "no length byte";
    if (!f.bytes.empty()) {
        payload = fmt::format("length byte {}, payload {}", f.bytes[0], quoted(std::span(f.bytes).subspan(1)));
    }
    std::string fate;
    for (const auto& [id, reception] : r.receptions) {
        if (id != f.sender) {
            fate += fmt::format(" -> {} {}", medium_.name_of(id), to_string(reception));
        }
    }
    // Receptions are not final yet, so the text replaces whatever list was built above.
    if (!r.settled) {
        fate = f.end == kNever ? " (still on air at the end)" : " (not yet decided at the end)";
    }
    // A frame still on the air has kNever as its end, and subtracting its start from that would
    // give a meaningless length; the planned time is shown instead.
    const SimTime air = f.end == kNever ? f.planned_air_time() : f.end - f.start;
    timeline.add(f.start, medium_.name_of(f.sender),
                 fmt::format("frame on air, {} air time{}: {}{}", milliseconds(air), f.cut ? " (cut short)" : "",
                             payload, fate));
}

std::string radio_warning_line(std::string_view module, std::string_view warning) {
    return fmt::format("  {} radio warning: {}\n", module, warning);
}

// Gives nothing for a core that is not parked, which boot() takes as a normal end of the run.
std::optional<std::string> stuck_core(const Cpu& cpu) {
    if (auto parked = cpu.parked_at())
        return fmt::format("time-out: the core is stuck in an endless loop at {}", cpu.describe(*parked));
    return std::nullopt;
}

}  // namespace hc32sim::front
