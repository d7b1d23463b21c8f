// Several nodes on one medium in lockstep: outcomes and timing do not depend
// on the slice length.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "driver_variants.hpp"
#include "hc32sim/radio_module.hpp"
#include "hc32sim/world.hpp"
#include "radio_bench.hpp"

using namespace radio_test;

namespace {

// A radio node with a script instead of a CPU: each step runs when the
// node's time reaches it and talks to the radio over SPI, taking time.
class ScriptedNode : public WorldNode {
public:
    using Step = std::function<void(SpiHost&, Si4463&)>;
    ScriptedNode(std::string name, uint32_t xo) : name_(std::move(name)), radio_(s_, xo, name_), host_(s_, radio_) {}
    void at(SimTime t, Step step) { steps_.emplace(t, std::move(step)); }

    const std::string& name() const override { return name_; }
    Si4463& radio() override { return radio_; }
    SimTime now() const override { return s_.now(); }
    std::string run_until(SimTime t) override {
        while (!steps_.empty() && steps_.begin()->first <= t) {
            auto step = std::move(steps_.begin()->second);
            SimTime when = steps_.begin()->first;
            steps_.erase(steps_.begin());
            if (when > s_.now()) s_.advance_to(when);
            step(host_, radio_);
        }
        if (t > s_.now()) s_.advance_to(t);
        return {};
    }

private:
    std::string name_;
    Scheduler s_;
    Si4463 radio_;
    SpiHost host_;
    std::multimap<SimTime, Step> steps_;
};

const Bytes kBeacon = {'t', 'o', 'v', 'r', 'e', 'l', 'k', 'a'};

struct Observed {
    std::vector<std::tuple<uint64_t, SimTime, SimTime, std::vector<std::pair<int, Reception>>>> frames;
    Bytes rx_fifo;
    std::vector<SimTime> rx_command_times;
    std::vector<SimTime> packet_seen;  // polls that found PACKET_RX
    bool operator==(const Observed&) const = default;
};

// Two transmitters and a receiver: one clean packet, then two that overlap.
Observed run_scenario(SimTime slice) {
    World world(slice);
    auto& a = world.add(std::make_unique<ScriptedNode>("a", 26'000'000));
    auto& b = world.add(std::make_unique<ScriptedNode>("b", 30'000'000));
    auto& rx = world.add(std::make_unique<ScriptedNode>("rx", 26'000'000));
    auto up = [](const Bytes& table, uint32_t xo) {
        return [&table, xo](SpiHost& h, Si4463& r) { bring_up(h, r, table, xo); };
    };
    a.at(0, up(table_26mhz(), 26'000'000));
    b.at(0, up(table_30mhz(), 30'000'000));
    rx.at(0, up(table_26mhz(), 26'000'000));
    a.at(100 * kMillisecond + 3 * kMicrosecond, [](SpiHost& h, Si4463&) { send_packet(h, kBeacon); });
    a.at(400 * kMillisecond, [](SpiHost& h, Si4463&) { send_packet(h, kBeacon); });
    b.at(450 * kMillisecond + 7 * kMicrosecond, [](SpiHost& h, Si4463&) { send_packet(h, {1, 2, 3}); });
    // The receiver polls for the packet every millisecond, clearing the flags, as a node does.
    auto seen = std::make_shared<std::vector<SimTime>>();
    for (SimTime t = 50 * kMillisecond; t < 700 * kMillisecond; t += kMillisecond) {
        rx.at(t, [seen](SpiHost& h, Si4463&) {
            if (h.int_status(0, 0, 0)[2] & si446x::ph::kPacketRx) seen->push_back(h.scheduler().now());
        });
    }
    world.run_until(700 * kMillisecond);
    Observed o;
    for (const auto& r : world.medium().log())
        o.frames.emplace_back(r.frame.id, r.frame.start, r.frame.end, r.receptions);
    o.rx_fifo.assign(rx.radio().rx_fifo().begin(), rx.radio().rx_fifo().end());
    for (const auto& c : rx.radio().commands()) o.rx_command_times.push_back(c.time);
    o.packet_seen = *seen;
    return o;
}

TEST(WorldLockstep, OutcomesDoNotDependOnTheSliceLength) {
    Observed reference = run_scenario(World::kLongestSlice);
    ASSERT_EQ(reference.frames.size(), 3u);
    auto outcome = [&](size_t frame, int radio) {
        for (auto [id, r] : std::get<3>(reference.frames[frame])) {
            if (id == radio) return r;
        }
        return Reception::Lost;
    };
    EXPECT_EQ(outcome(0, 2), Reception::Delivered);
    EXPECT_EQ(outcome(1, 2), Reception::Collided);
    EXPECT_EQ(outcome(2, 2), Reception::Collided);
    Bytes want = {8};
    want.insert(want.end(), kBeacon.begin(), kBeacon.end());
    EXPECT_EQ(reference.rx_fifo, want);
    // Seen by the first poll after the verdict, a delivery latency after the last bit.
    ASSERT_EQ(reference.packet_seen.size(), 1u);
    SimTime verdict = std::get<2>(reference.frames[0]) + Medium::kDeliveryLatency;
    EXPECT_GE(reference.packet_seen[0], verdict);
    EXPECT_LT(reference.packet_seen[0], verdict + kMillisecond + 200 * kMicrosecond);
    for (SimTime slice : {SimTime(7 * kMicrosecond), SimTime(130 * kMicrosecond), SimTime(20 * kMillisecond)}) {
        EXPECT_EQ(run_scenario(slice), reference) << "slice " << slice / kNanosecond << " ns";
    }
}

TEST(WorldLockstep, ClampsTheSliceBelowTheDeliveryLatency) {
    EXPECT_EQ(World(5 * kMillisecond).slice(), World::kLongestSlice);
    EXPECT_LT(World::kLongestSlice, Medium::kDeliveryLatency);
    EXPECT_EQ(World(100 * kMicrosecond).slice(), 100 * kMicrosecond);
}

TEST(WorldLockstep, DefaultThreadsGrowWithTheNodesUpToTheCores) {
    struct Case {
        size_t nodes;
        unsigned cores;
        unsigned threads;
    };
    const Case cases[] = {
        {0, 16, 1},  {2, 16, 1},    {15, 16, 1}, {16, 16, 2},
        {64, 16, 8}, {256, 16, 16}, {256, 4, 4}, {64, 0, 1},  // no core count known: one thread
    };
    for (const Case& c : cases) {
        EXPECT_EQ(World::default_threads(c.nodes, c.cores), c.threads) << c.nodes << " nodes, " << c.cores << " cores";
    }
}

// A receiver that runs past each window's end, as a core finishes the block
// under way: within World's allowance its deliveries are on time, beyond
// the look-ahead they are late, and the medium says so.
class OvershootingNode : public ScriptedNode {
public:
    OvershootingNode(std::string name, uint32_t xo, SimTime overshoot)
        : ScriptedNode(std::move(name), xo), overshoot_(overshoot) {}
    std::string run_until(SimTime t) override { return ScriptedNode::run_until(t + overshoot_); }

private:
    SimTime overshoot_;
};

TEST(WorldLockstep, DeliveriesAreLateOnlyWhenANodeRunsPastTheLookAhead) {
    struct Case {
        SimTime overshoot;
        bool late;
    };
    const Case cases[] = {
        {0, false},
        {World::kOvershootAllowance, false},
        {Medium::kDeliveryLatency + kMillisecond, true},
    };
    for (const Case& c : cases) {
        World world;
        auto& tx = world.add(std::make_unique<ScriptedNode>("tx", 26'000'000));
        auto& rx = world.add(std::make_unique<OvershootingNode>("rx", 26'000'000, c.overshoot));
        tx.at(0, [](SpiHost& h, Si4463& r) { bring_up(h, r, table_26mhz(), 26'000'000); });
        rx.at(0, [](SpiHost& h, Si4463& r) { bring_up(h, r, table_26mhz(), 26'000'000); });
        tx.at(100 * kMillisecond, [](SpiHost& h, Si4463&) { send_packet(h, kBeacon); });
        world.run_until(400 * kMillisecond);
        ASSERT_EQ(world.medium().log().size(), 1u) << c.overshoot;
        EXPECT_EQ(world.medium().log()[0].receptions.at(0).second, Reception::Delivered) << c.overshoot;
        EXPECT_EQ(world.medium().late_deliveries() != 0, c.late) << c.overshoot;
    }
}

// A scripted node that notes every window it is asked to run to, in one
// log shared by all nodes, in the order the World asked.
class NotingNode : public ScriptedNode {
public:
    using Log = std::vector<std::pair<std::string, SimTime>>;
    NotingNode(std::string name, uint32_t xo, Log& log) : ScriptedNode(std::move(name), xo), log_(log) {}
    std::string run_until(SimTime t) override {
        log_.emplace_back(name(), t);
        return ScriptedNode::run_until(t);
    }

private:
    Log& log_;
};

TEST(WorldLockstep, ANodeThatCannotBeReachedRunsAheadOnTheWindowsOfTheOthers) {
    NotingNode::Log calls;
    World world;
    auto& tx = world.add(std::make_unique<NotingNode>("tx", 26'000'000, calls));
    auto& rx = world.add(std::make_unique<NotingNode>("rx", 26'000'000, calls));
    tx.at(0, [](SpiHost& h, Si4463& r) { bring_up(h, r, table_26mhz(), 26'000'000); });
    rx.at(0, [](SpiHost& h, Si4463& r) { bring_up(h, r, table_26mhz(), 26'000'000); });
    tx.at(60 * kMillisecond, [](SpiHost& h, Si4463&) { send_packet(h, kBeacon); });  // out of RX for good
    world.run_until(100 * kMillisecond);
    ASSERT_EQ(tx.radio().state(), Si4463::State::Tx);
    ASSERT_EQ(rx.radio().state(), Si4463::State::Rx);
    calls.clear();
    world.run_until(400 * kMillisecond);

    // The transmitter, listening no more, takes every window up to the end
    // at once, the same ones the receiver then takes one by one.
    std::vector<SimTime> tx_windows, rx_windows;
    for (const auto& [name, t] : calls) (name == "tx" ? tx_windows : rx_windows).push_back(t);
    ASSERT_FALSE(tx_windows.empty());
    EXPECT_EQ(tx_windows.back(), 400 * kMillisecond);
    EXPECT_EQ(tx_windows, rx_windows);
    ASSERT_GE(calls.size(), tx_windows.size());
    for (size_t i = 0; i < tx_windows.size(); ++i) EXPECT_EQ(calls[i].first, "tx") << i;
    for (size_t i = 1; i < rx_windows.size(); ++i) EXPECT_LE(rx_windows[i] - rx_windows[i - 1], World::kLongestSlice);
    // Its beacon still reaches the receiver on time.
    ASSERT_EQ(world.medium().log().size(), 1u);
    EXPECT_EQ(world.medium().log()[0].receptions.at(0).second, Reception::Delivered);
    EXPECT_EQ(world.medium().late_deliveries(), 0u);
    EXPECT_FALSE(rx.radio().rx_fifo().empty());
}

// The shipped node images on emulated modules: beacons from a transmitter
// reach the receiver's serial port over the medium.
class WorldNodeImages : public ::testing::TestWithParam<hc32sim::test::Variant> {};

TEST_P(WorldNodeImages, BeaconsFromTheTransmitterReachTheReceiverSerialPort) {
    const hc32sim::test::VariantInfo& variant = hc32sim::test::info(GetParam());
    const std::string tx_elf = std::string(HC32_FW_DIR) + "/" + variant.transmitter_image + ".elf";
    const std::string rx_elf = std::string(HC32_FW_DIR) + "/radio_rx_26m.elf";
    ASSERT_TRUE(std::filesystem::exists(tx_elf)) << tx_elf;
    ASSERT_TRUE(std::filesystem::exists(rx_elf)) << rx_elf;
    World world;
    auto& tx = world.add(std::make_unique<RadioModule>("tx", variant.xtal_hz));
    auto& rx = world.add(std::make_unique<RadioModule>("rx", 26'000'000));
    tx.module().load_elf(tx_elf);
    rx.module().load_elf(rx_elf);
    // TX_STATE on GPIO3 (P03) shows each transmission on the transmitter's pin.
    std::vector<std::pair<SimTime, bool>> tx_state;
    Scheduler& tx_clock = tx.module().scheduler();
    tx.module().mcu().pin(0, 3).watch([&](bool high) { tx_state.emplace_back(tx_clock.now(), high); });
    world.run_until(5500 * kMillisecond);
    ASSERT_EQ(world.stopped(0), "");
    ASSERT_EQ(world.stopped(1), "");
    EXPECT_TRUE(tx.radio().warnings().empty()) << tx.radio().warnings().front();
    const auto& log = world.medium().log();
    ASSERT_GE(log.size(), 2u);
    for (const auto& r : log) {
        EXPECT_EQ(r.frame.bytes, (Bytes{8, 't', 'o', 'v', 'r', 'e', 'l', 'k', 'a'}));
        EXPECT_EQ(r.frame.end - r.frame.start, 152 * kMillisecond);
        ASSERT_EQ(r.receptions.size(), 1u);
        EXPECT_EQ(r.receptions[0].second, Reception::Delivered);
    }
    // About one beacon a second.
    SimTime gap = log[1].frame.start - log[0].frame.start;
    EXPECT_GT(gap, 950 * kMillisecond);
    EXPECT_LT(gap, 1100 * kMillisecond);
    std::string serial;
    for (uint8_t b : rx.module().board().serial().received()) serial.push_back(char(b));
    std::string expected;
    for (size_t i = 0; i < log.size(); ++i) expected += "tovrelka";
    EXPECT_EQ(serial, expected);
    // TX_STATE rises as each frame starts and falls as it ends. (The pin is
    // also high, pulled up by the MCU, before the radio's bring-up drives it.)
    for (const auto& r : log) {
        auto near = [&](SimTime t, bool high) {
            return std::any_of(tx_state.begin(), tx_state.end(), [&](const auto& e) {
                SimTime d = e.first > t ? e.first - t : t - e.first;
                return e.second == high && d < 50 * kMicrosecond;
            });
        };
        EXPECT_TRUE(near(r.frame.start, true)) << "frame " << r.frame.id;
        EXPECT_TRUE(near(r.frame.end, false)) << "frame " << r.frame.id;
    }
}

INSTANTIATE_TEST_SUITE_P(Crystals, WorldNodeImages, ::testing::ValuesIn(hc32sim::test::kBothVariants),
                         hc32sim::test::variant_name);

}  // namespace
