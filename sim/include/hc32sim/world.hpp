// Several radio nodes on one Medium, run in lockstep slices of emulated time.
// Every node runs to the slice end, then the medium settles the frames that
// ended by then. A frame's outcome therefore is decided only when every node
// (each transmitter and each receiver) has passed the frame's end, and the
// receiver gets it Medium::kDeliveryLatency after the last bit: since a slice
// is at most half that latency, no receiver has passed the delivery time when
// it is scheduled, and results do not depend on the slice length.
#pragma once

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
    static constexpr SimTime kLongestSlice = Medium::kDeliveryLatency / 2;

    // `slice` is clamped to kLongestSlice; `seed` drives the medium's injected faults.
    explicit World(SimTime slice = kLongestSlice, uint64_t seed = 1);
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Takes the node; its radio joins the medium. Returns it for set-up.
    template <class Node>
    Node& add(std::unique_ptr<Node> node) {
        Node& ref = *node;
        node->radio().join(medium_);
        nodes_.push_back(std::move(node));
        stopped_.emplace_back();
        return ref;
    }

    // Runs every node in lockstep up to `t`.
    void run_until(SimTime t);
    void run_for(SimTime d) { run_until(now_ + d); }

    SimTime now() const { return now_; }
    SimTime slice() const { return slice_; }
    Medium& medium() { return medium_; }
    size_t size() const { return nodes_.size(); }
    WorldNode& node(size_t i) { return *nodes_.at(i); }
    // Why node `i` stopped, empty while it runs.
    const std::string& stopped(size_t i) const { return stopped_.at(i); }

private:
    SimTime slice_;
    SimTime now_ = 0;
    Medium medium_;
    std::vector<std::unique_ptr<WorldNode>> nodes_;
    std::vector<std::string> stopped_;
};

}  // namespace hc32sim
