/*
 * Compares the clock and flash register accesses and array stores made on a simulated chip, step
 * by step, with a table of expected ones. FlashRig wires both controllers to the bus and the CPU,
 * and start_on puts the clocks into a chosen state. start_recording then empties both records, so
 * set-up has to come before it. Array stores are kept apart from the bus record; trace merges the
 * two by position, and its result is what matches takes as the actual side.
 */
#include "flash_rig.hpp"

#include <fmt/core.h>

namespace hc32sim::flashtest {

std::string to_string(const Step& s) {
    const char* name = register_name(s.address);
    const std::string where = name ? std::string(name) : fmt::format("{:#010x}", s.address);
    if (s.kind == Step::Poll) return fmt::format("poll {}/{}", where, 8 * s.width);
    if (s.any_value) return fmt::format("{} {}/{}", char(s.kind), where, 8 * s.width);
    return fmt::format("{} {}/{} = {:#x}", char(s.kind), where, 8 * s.width, s.value);
}

namespace {
bool same(const Step& a, const Step& e) {
    // Recordings hold plain reads, so an expected Poll is compared as a Read. Width counts too:
    // the right value at the wrong access size is a mismatch.
    const Step::Kind kind = e.kind == Step::Poll ? Step::Read : e.kind;
    return a.kind == kind && a.address == e.address && a.width == e.width && (e.any_value || a.value == e.value);
}
std::string dump(const Trace& t, size_t from, size_t count) {
    std::string out;
    for (size_t i = from; i < t.size() && i < from + count; ++i) out += fmt::format("  [{}] {}\n", i, to_string(t[i]));
    return out.empty() ? "  (nothing)\n" : out;
}
}  // namespace

::testing::AssertionResult matches(const Trace& actual, const Trace& expected) {
    size_t a = 0;
    for (size_t e = 0; e < expected.size(); ++e) {
        if (a >= actual.size() || !same(actual[a], expected[e]))
            return ::testing::AssertionFailure()
                   << "step " << e << ": expected " << to_string(expected[e]) << ", recorded from [" << a << "]:\n"
                   << dump(actual, a, 6);
        ++a;
        // A Poll needs one matching read and then swallows all that directly follow, so a table
        // cannot expect a separate matching read right after it.
        if (expected[e].kind == Step::Poll)
            while (a < actual.size() && same(actual[a], expected[e])) ++a;
    }
    if (a != actual.size())
        return ::testing::AssertionFailure() << "unexpected accesses after the table:\n" << dump(actual, a, 6);
    return ::testing::AssertionSuccess();
}

Trace clock_preparation(uint32_t sysctrl0, uint32_t rch_cr_read, const PreparationWidths& widths) {
    Trace t{rd_is(kSysctrl0, sysctrl0)};
    const uint32_t old = (sysctrl0 >> 4) & 3;
    uint32_t v = sysctrl0;
    // The new source is enabled and polled before the switch, and the old one goes off last, so
    // the selected clock is always running. From 0x24 (source 2) the writes are 0x25, 0x05 and
    // 0x01; with source 0 already selected all of this is skipped.
    if (old != 0) {
        append(t, keyed_rmw(clk_key(), kSysctrl0, v |= 1));
        t.push_back(poll(kRchCr, widths.rch_cr));
        append(t, keyed_rmw(clk_key(), kSysctrl0, v &= ~0x30u));
        append(t, keyed_rmw(clk_key(), kSysctrl0, v &= ~(1u << old)));
    }
    append(t, keyed_rmw(clk_key(), kSysctrl0, v &= ~0x1C0u));
    append(t, keyed_rmw(clk_key(), kSysctrl0, v &= ~0x600u));
    append(t, keyed_rmw(clk_key(), kRchCr, rch_cr_read & ~0x600u, widths.rch_cr));
    const struct {
        uint32_t address, value;
        uint8_t width;
    } timing[] = {{kTnvs, 32, 4},
                  {kTpgs, 23, widths.tpgs_tprog},
                  {kTprog, 27, widths.tpgs_tprog},
                  {kTserase, 18000, 4},
                  {kTmerase, 140000, 4},
                  {kTprcv, 24, widths.recovery},
                  {kTsrcv, 240, widths.recovery},
                  {kTmrcv, 1000, widths.recovery}};
    for (const auto& r : timing) append(t, keyed_write(flash_key(), r.address, r.value, r.width));
    return t;
}

FlashRig::FlashRig() {
    diagnostics.attach(cpu);
    bus.attach(clock_control);
    bus.attach(flash);
    flash.attach_array(cpu.flash(), [this](uint32_t a, uint32_t n) { cpu.flash_changed(a, n); });
    cpu.set_flash_store_handler([this](uint32_t a, unsigned w, uint32_t v) {
        // The index is the number of accesses so far, so the store belongs just before the access
        // that gets that index. Stores outside a recording still reach the flash model.
        if (bus.recording())
            stores_.push_back({bus.accesses().size(), Step{Step::Store, a, static_cast<uint8_t>(w), v}});
        flash.array_store(a, w, v);
    });
    std::fill(cpu.flash().begin(), cpu.flash().end(), uint8_t{0xFF});
}

void FlashRig::keyed_clock_write(uint32_t address, uint32_t value) {
    bus.write(kSysctrl2, 4, 0x5A5A);
    bus.write(kSysctrl2, 4, 0xA5A5);
    bus.write(address, 4, value);
}

void FlashRig::keyed_flash_write(uint32_t address, uint32_t value) {
    bus.write(kBypass, 4, 0x5A5A);
    bus.write(kBypass, 4, 0xA5A5);
    bus.write(address, 4, value);
}

void FlashRig::start_on(ClockSource source, uint32_t hclk_prs, uint32_t pclk_prs, uint32_t rch_cr) {
    const uint32_t s = static_cast<uint32_t>(source);
    const uint32_t enable = 1u << s;
    keyed_clock_write(kSysctrl0, bus.read(kSysctrl0, 4) | enable);
    scheduler.advance_to(scheduler.now() + kSecond);  // every oscillator has settled by now
    keyed_clock_write(kSysctrl0, (bus.read(kSysctrl0, 4) & ~0x30u) | (s << 4));
    // Other sources are switched off only after the selection has moved away from them.
    keyed_clock_write(kSysctrl0, (bus.read(kSysctrl0, 4) & ~0xFu) | enable);
    keyed_clock_write(kSysctrl0, (bus.read(kSysctrl0, 4) & ~0x7C0u) | (hclk_prs << 6) | (pclk_prs << 9));
    keyed_clock_write(kRchCr, rch_cr);
    EXPECT_TRUE(diagnostics.faults.empty()) << diagnostics.first_fault();
}

void FlashRig::start_recording() {
    bus.clear_recording();
    stores_.clear();
    bus.set_recording(true);
}

Trace FlashRig::trace() const {
    Trace t;
    const auto& accesses = bus.accesses();
    size_t next_store = 0;
    // Runs one past the last access to emit stores that came after it: with two accesses, a store
    // at index 2 is added at i == 2.
    for (size_t i = 0; i <= accesses.size(); ++i) {
        while (next_store < stores_.size() && stores_[next_store].bus_index == i)
            t.push_back(stores_[next_store++].step);
        if (i == accesses.size()) break;
        const Access& a = accesses[i];
        // Filtering happens here rather than while recording, because the store positions count
        // every bus access.
        const bool ours =
            (a.address >= 0x40002000 && a.address < 0x40002100) || (a.address >= 0x40020000 && a.address < 0x40020100);
        if (ours) t.push_back(Step{a.write ? Step::Write : Step::Read, a.address, a.width, a.value});
    }
    return t;
}

size_t FlashRig::cr_reads() const {
    size_t n = 0;
    for (const Access& a : bus.accesses()) n += !a.write && a.address == kCr;
    return n;
}

}  // namespace hc32sim::flashtest
