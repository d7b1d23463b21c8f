// The run's totals taken from records that the boards let go as the run goes:
// the bound holds, the totals and the expectations come out as from the
// whole record, and serial_contains finds a text that straddles two takes at
// the time its last byte was complete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/tally.hpp"
#include "front/events.hpp"
#include "front/timeline.hpp"
#include "hc32sim/chip_map.hpp"
#include "hc32sim/radio_module.hpp"
#include "hc32sim/serial_line.hpp"

namespace hc32sim::engine {
namespace {

constexpr uint32_t kBaud = SerialEndpoint::kDefaultBaud;
const SimTime kFrameTime = bit_times(kFrameBits, kBaud);

// One module's board with its LED and serial lines driven from here, and the
// tally reading it the way a run does: take, then let go of what was taken.
class TallyBoard {
public:
    explicit TallyBoard(const Scenario& scenario, bool keep_lists = false)
        : module_("m", 26'000'000), tally_(scenario, keep_lists), serial_(scheduler(), [this](bool high) {
              module_.module().mcu().pin(chip::BoardSignal::SerialTx).drive(&serial_id_, Drive::strong(high));
          }) {
        module_.module().mcu().pin(chip::BoardSignal::SerialTx).drive(&serial_id_, Drive::strong(true));
    }

    Scheduler& scheduler() { return module_.module().scheduler(); }
    Board& board() { return module_.module().board(); }
    const RunTally& tally() const { return tally_; }

    // Serial bytes back to back from `at`.
    void send(SimTime at, const std::string& text) {
        for (size_t i = 0; i < text.size(); i++) {
            serial_.send(
                at, [i](int k) { return bit_times(kFrameBits * i + k, kBaud); }, static_cast<uint8_t>(text[i]));
        }
    }
    // LED1 on and off, `count` changes `step` apart from `at`.
    void blink(SimTime at, SimTime step, int count) {
        for (int i = 0; i < count; i++) {
            scheduler().at(at + step * i, [this, on = i % 2 == 0] {
                module_.module().mcu().pin(chip::BoardSignal::Led1).drive(&led_id_, Drive::strong(on));
            });
        }
    }

    // Runs `past` beyond the take's horizon `t`, as a module may run ahead
    // of the others (a stopped one, or at the end).
    void run_and_take(SimTime t, bool final = false, SimTime past = 0) {
        scheduler().advance_to(t + past);
        std::vector<Board*> boards{&board()};
        tally_.take(boards, air_, t, final);
        board().led1().forget_before(tally_.led_taken(0, 0));
        board().led2().forget_before(tally_.led_taken(0, 1));
        board().serial().forget_frames_before(tally_.serial_taken(0));
    }

private:
    RadioModule module_;
    Medium air_;
    RunTally tally_;
    FrameSender serial_;
    char serial_id_ = 0;
    char led_id_ = 0;
};

Expectation contains(std::string text, std::optional<SimTime> before = std::nullopt) {
    return {"m", Measure::SerialContains, std::move(text), 0, before};
}
Expectation led1_toggles(uint64_t count, std::optional<SimTime> before = std::nullopt) {
    return {"m", Measure::Led1TogglesAtLeast, "", count, before};
}

Scenario one_module(std::vector<Expectation> expect) {
    Scenario s;
    s.modules.push_back(ModuleSetup{.name = "m", .image = ""});
    s.expect = std::move(expect);
    return s;
}

TEST(RunTally, SerialContainsFindsATextAcrossTakesAtItsLastByte) {
    const std::string text = "xxxhello worldyyy";
    const std::string sought = "hello world";
    const size_t last = text.find(sought) + sought.size() - 1;
    const SimTime start = 10 * kMillisecond;
    // The last byte's frame starts where send() put it and is complete one frame time later.
    const SimTime complete = start + bit_times(kFrameBits * last, kBaud) + kFrameTime;
    struct Case {
        const char* what;
        std::vector<size_t> takes_after;  // bytes complete at each take before the last
        bool mid_frame;                   // each take half a frame into the next byte
    };
    const Case cases[] = {
        {"in one take", {}, false},
        {"split after its first byte", {4}, false},
        {"split before its last byte", {last}, false},
        {"a take after every byte", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, false},
        {"takes while a frame comes in", {6, 9, last}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TallyBoard rig(one_module(
            {contains(sought), contains(sought, complete), contains(sought, complete + 1), contains("hello  world")}));
        rig.send(start, text);
        for (size_t bytes : c.takes_after) {
            rig.run_and_take(start + kFrameTime * bytes + (c.mid_frame ? kFrameTime / 2 : 0));
            EXPECT_TRUE(rig.board().serial().frames().empty()) << "what was taken is let go";
            EXPECT_EQ(rig.board().serial().frame_log().end(), bytes) << "every frame still counts";
        }
        const SimTime end = start + kFrameTime * (text.size() + 2);
        rig.run_and_take(end, true);
        const auto outcomes = rig.tally().outcomes(end);
        ASSERT_EQ(outcomes.size(), 4u);
        EXPECT_TRUE(outcomes[0].passed);
        EXPECT_EQ(outcomes[0].detail, "complete at " + front::timestamp(complete));
        EXPECT_FALSE(outcomes[1].passed) << "complete only at its bound";
        EXPECT_TRUE(outcomes[2].passed);
        EXPECT_FALSE(outcomes[3].passed);
        EXPECT_EQ(outcomes[3].detail, "not in its serial output");
        EXPECT_EQ(rig.tally().module(0).serial_out_bytes, text.size());
        EXPECT_EQ(rig.tally().module(0).serial_out_bursts, 1u);
    }
}

TEST(RunTally, SerialSearchSeesOverlappingStartsOfTheText) {
    // The first start of "aab" in "aaab" fails at its third byte; the match
    // begins one byte later, so a window that restarted after a mismatch misses it.
    SerialSearch search("aab");
    const std::string out = "aaab";
    for (size_t i = 0; i < out.size(); i++) {
        search.add(static_cast<uint8_t>(out[i]), static_cast<SimTime>(i + 1));
        EXPECT_EQ(search.found().has_value(), i == 3) << i;
    }
    EXPECT_EQ(search.found(), SimTime(4));
    search.add('b', 5);
    EXPECT_EQ(search.found(), SimTime(4)) << "the first occurrence stands";
}

TEST(RunTally, BoundedRecordsKeepTheirTotals) {
    // Bursts and LED changes over many takes, against the batch reading of
    // the whole record (what the facts were built from before).
    constexpr int kChanges = 400;
    constexpr SimTime kStep = 7 * kMillisecond;
    constexpr SimTime kBefore = 1 * kSecond;
    constexpr SimTime kPast = 20 * kMillisecond;  // the module runs this far beyond the end
    const std::vector<Expectation> expect = {led1_toggles(kChanges), led1_toggles(1, kBefore)};
    TallyBoard bounded(one_module(expect));
    TallyBoard whole(one_module(expect), true);
    std::vector<SimTime> burst_starts;
    for (TallyBoard* rig : {&bounded, &whole}) {
        rig->blink(kMillisecond, kStep, kChanges);
        for (int b = 0; b < 20; b++) {
            rig->send(b * 150 * kMillisecond + 3 * kMillisecond, std::string(b % 7 + 1, static_cast<char>('a' + b)));
        }
    }
    const SimTime end = kChanges * kStep - kPast;  // the last changes lie after it
    for (SimTime t = 50 * kMillisecond; t < end; t += 50 * kMillisecond) {
        bounded.run_and_take(t);
        EXPECT_TRUE(bounded.board().led1().timeline().empty()) << "at " << t / kMillisecond << " ms";
        EXPECT_TRUE(bounded.board().serial().frames().empty()) << "at " << t / kMillisecond << " ms";
    }
    bounded.run_and_take(end, true, kPast);
    whole.scheduler().advance_to(end + kPast);
    const std::vector<Led::Change> changes = whole.board().led1().timeline();
    const std::vector<front::SerialBurst> bursts = front::serial_bursts(whole.board().serial().frames());
    whole.run_and_take(end, true, kPast);
    EXPECT_EQ(bounded.board().led1().changes().end(), changes.size()) << "both saw the same changes";

    size_t up_to_end = 0;
    size_t before = 0;
    for (const Led::Change& c : changes) {
        up_to_end += c.time <= end;
        before += c.time < kBefore;
    }
    ASSERT_LT(up_to_end, changes.size()) << "the case needs a change after the end";
    for (const TallyBoard* rig : {&bounded, &whole}) {
        const RunTally::Module& m = rig->tally().module(0);
        EXPECT_EQ(m.led_toggles[0], up_to_end);
        EXPECT_EQ(m.led_toggles[1], 0u);
        EXPECT_EQ(m.serial_out_bursts, bursts.size());
        size_t bytes = 0;
        for (const front::SerialBurst& b : bursts) bytes += b.bytes.size();
        EXPECT_EQ(m.serial_out_bytes, bytes);
        const auto outcomes = rig->tally().outcomes(end);
        EXPECT_FALSE(outcomes[0].passed);
        EXPECT_EQ(outcomes[0].detail, fmt::format("counted {}", up_to_end));
        EXPECT_EQ(outcomes[1].detail, fmt::format("counted {}", before));
    }
    // The kept lists are the whole record's, cut at the end.
    const RunTally::Module& kept = whole.tally().module(0);
    EXPECT_EQ(kept.leds[0], std::vector<Led::Change>(changes.begin(), changes.begin() + up_to_end));
    ASSERT_EQ(kept.serial_out.size(), bursts.size());
    for (size_t i = 0; i < bursts.size(); i++) {
        EXPECT_EQ(kept.serial_out[i].bytes, bursts[i].bytes) << i;
        EXPECT_EQ(kept.serial_out[i].first_start, bursts[i].first_start) << i;
        EXPECT_EQ(kept.serial_out[i].last_end, bursts[i].last_end) << i;
    }
    EXPECT_TRUE(bounded.tally().module(0).leds[0].empty());
    EXPECT_TRUE(bounded.tally().module(0).serial_out.empty());
}

TEST(SerialBurstBuilder, CutsABurstsBytesButNotItsTimes) {
    front::SerialBurstBuilder builder(kBaud, 3);
    for (int i = 0; i < 5; i++) {
        EXPECT_FALSE(builder.add({kFrameTime * i, static_cast<uint8_t>('a' + i), true}));
    }
    const std::optional<front::SerialBurst> done = builder.add({kFrameTime * 20, 'z', true});
    ASSERT_TRUE(done);
    EXPECT_EQ(done->bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(done->last_end, kFrameTime * 5);
    const std::optional<front::SerialBurst> last = builder.finish();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->bytes, std::vector<uint8_t>{'z'});
    EXPECT_FALSE(builder.finish());
}

}  // namespace
}  // namespace hc32sim::engine
