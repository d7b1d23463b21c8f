// Several radio nodes on one Medium, run in windows of emulated time. Within
// a window every node runs on its own, on any of the World's threads; at the
// window's end the medium takes in what the transmitters did and settles the
// frames that ended by then. That is the only place where nodes meet: a node
// reaches another only through a frame's delivery, which the medium
// schedules on the receiver's scheduler Medium::kDeliveryLatency after the
// frame's last bit. The air's fixed latency is the look-ahead.
//
// Why that is exact. Let a window run from T0 to T1 = T0 + W. A frame
// settled at T1 ended in (T0, T1] (one that ended by T0 was settled at T0,
// since every node, its sender too, had reached T0), so its delivery is due
// after T0 + D, D the latency. The receiver must not have passed that time
// when the delivery is scheduled. A node asked to run to T1 does not stop
// exactly there: the core stops before the first block that starts at or
// after T1, so the block under way runs whole and the node ends up to one
// block past T1 (the overshoot). The condition is therefore W + overshoot <=
// D. Windows of the full look-ahead (W = D) would be exact only if nodes
// stopped on the dot; a frame ending within the overshoot after T0 would be
// delivered a block late. The lockstep slices of D/2 kept half the latency
// for the overshoot. Windows here keep kOvershootAllowance: a block of these
// cores lasts a few microseconds (a few hundred cycles at the slowest clock
// would still fit), and the medium counts every delivery that came too late
// (late_deliveries()), so a run whose blocks outgrow the allowance says so.
//
// A node that nothing can reach runs on through the windows that follow,
// up to the end of run_until(), in the same task: the ones a lockstep run
// would give it, so it meets the same window ends and does the same. That
// holds while it has had no RX stay since the last settle: a frame is
// delivered only to a radio that heard its preamble, so one that enters RX
// within a window is reached no earlier than a look-ahead after the window
// began. Transmitters that do not listen therefore run ahead in long
// stretches, and the medium takes their frames in at the settles to come
// (a frame enters the log only once every node has passed its start).
//
// The outcome does not depend on the number of threads: nodes share nothing
// within a window (their own scheduler, core, models and trace each; the
// medium's outbox per radio), and everything that crosses between them (the
// log, the listening queries, the deliveries, the injected faults' random
// draws) happens at the window's end, on the calling thread, in node order.
// Nor does it depend on the window length, down to one below W.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "hc32sim/medium.hpp"
#include "hc32sim/radio.hpp"
#include "hc32sim/si4463.hpp"
#include "hc32sim/time.hpp"

namespace hc32sim {

// One participant of a World: something with a radio and its own clock.
class WorldNode {
public:
    virtual ~WorldNode() = default;
    virtual const std::string& name() const = 0;
    // Nodes return their concrete radio model (a covariant override) for
    // whoever holds the node itself.
    virtual Radio& radio() = 0;
    virtual SimTime now() const = 0;
    // Runs the node up to `t`. Returns an empty string, or why it stopped
    // (a firmware fault); a stopped node is not run again.
    virtual std::string run_until(SimTime t) = 0;
};

// A radio on its own scheduler with no CPU: tests drive its SPI directly.
class RadioNode : public WorldNode {
public:
    RadioNode(std::string name, uint32_t xtal_hz) : name_(std::move(name)), radio_(scheduler_, xtal_hz, name_) {}
    const std::string& name() const override { return name_; }
    Si4463& radio() override { return radio_; }
    Scheduler& scheduler() { return scheduler_; }
    SimTime now() const override { return scheduler_.now(); }
    std::string run_until(SimTime t) override {
        scheduler_.advance_to(t);
        return {};
    }

private:
    std::string name_;
    Scheduler scheduler_;
    Si4463 radio_;
};

class World {
public:
    // How far a node may run past a window's end (one block of its core).
    static constexpr SimTime kOvershootAllowance = 100 * kMicrosecond;
    // The longest window: the look-ahead less the overshoot.
    static constexpr SimTime kLongestSlice = Medium::kDeliveryLatency - kOvershootAllowance;

    // Threads that pay off for `nodes` nodes on `cores` host cores: one per
    // kNodesPerThread nodes, at least one, at most one per core. A window
    // of a listening node is tens of microseconds of host time, about what
    // handing work to a thread and collecting it costs; below eight nodes a
    // thread, the networks of the bench (2, 16, 64 nodes) ran slower with
    // more threads than this.
    static constexpr unsigned kNodesPerThread = 8;
    static unsigned default_threads(size_t nodes, unsigned cores);

    // `slice` is clamped to kLongestSlice; `seed` drives the medium's
    // injected faults; `threads` run the nodes of a window (1: the calling
    // thread alone).
    explicit World(SimTime slice = kLongestSlice, uint64_t seed = 1, unsigned threads = 1);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Takes the node; its radio joins the medium. Returns it for set-up.
    template <class Node>
    Node& add(std::unique_ptr<Node> node) {
        Node& ref = *node;
        node->radio().join(medium_);
        nodes_.push_back(std::move(node));
        lanes_.emplace_back();
        return ref;
    }

    // Runs every node in windows up to `t`. A node that throws stops the
    // run: the exception of the first such node (in node order) is thrown
    // at the end of its window.
    void run_until(SimTime t);
    void run_for(SimTime d) { run_until(now_ + d); }

    SimTime now() const { return now_; }
    SimTime slice() const { return slice_; }
    unsigned threads() const { return threads_; }
    Medium& medium() { return medium_; }
    size_t size() const { return nodes_.size(); }
    WorldNode& node(size_t i) { return *nodes_.at(i); }
    // Why node `i` stopped, empty while it runs.
    const std::string& stopped(size_t i) const { return lanes_.at(i).stopped; }

private:
    class Crew;
    // What the World keeps of one node's run.
    struct Lane {
        std::string stopped;
        SimTime reached = 0;        // the end of the last window the node ran to
        std::exception_ptr thrown;  // thrown ahead of the other nodes, until its window comes
        SimTime thrown_at = 0;      // the end of the window that threw
    };
    SimTime window_end(SimTime from, SimTime t) const;
    bool due(size_t i, SimTime end) const;  // node `i` has to run to `end`
    void run_window(SimTime end, SimTime horizon);
    void run_node(size_t i, SimTime end, SimTime horizon);

    SimTime slice_;
    unsigned threads_;
    SimTime now_ = 0;
    Medium medium_;
    std::vector<std::unique_ptr<WorldNode>> nodes_;
    std::vector<Lane> lanes_;     // per node
    std::vector<size_t> due_;     // the nodes of the current window, by index
    std::unique_ptr<Crew> crew_;  // the helper threads, started with the first window
};

}  // namespace hc32sim
