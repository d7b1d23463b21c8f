#include "hc32sim/world.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <utility>

namespace hc32sim {

namespace {
// A window takes tens of microseconds of host time per node, and a window
// of a network in which most nodes listen a few hundred; waking a sleeping
// thread takes tens of microseconds more, each window. Waiters therefore
// spin about a millisecond (this many rounds of pause) before they sleep:
// a helper that finishes early is still awake when the next window starts.
// They yield now and then while they spin: on a machine whose cores are
// all busy, a thread that was put aside in the middle of a node holds up
// the whole window until it runs again.
constexpr unsigned kSpinRounds = 20000;
constexpr unsigned kSpinRoundsPerYield = 64;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Waits until `value` differs from `old`.
void await_change(const std::atomic<uint32_t>& value, uint32_t old) {
    for (unsigned i = 0; i < kSpinRounds; ++i) {
        if (value.load(std::memory_order_acquire) != old) return;
        relax();
        if (i % kSpinRoundsPerYield == kSpinRoundsPerYield - 1) std::this_thread::yield();
    }
    while (value.load(std::memory_order_acquire) == old) value.wait(old);
}
}  // namespace

// Helper threads that take nodes of a window one at a time from a shared
// counter, beside the calling thread; which thread runs a node does not
// matter, since nodes share nothing within a window.
class World::Crew {
public:
    Crew(World& world, unsigned helpers) : world_(world) {
        for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { serve(); });
    }
    ~Crew() {
        quit_ = true;
        generation_.fetch_add(1);
        generation_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    void run(SimTime end, SimTime horizon) {
        end_ = end;
        horizon_ = horizon;
        next_.store(0);
        busy_.store(static_cast<uint32_t>(threads_.size()));
        generation_.fetch_add(1);
        generation_.notify_all();
        take_nodes();
        for (uint32_t left = busy_.load(); left != 0; left = busy_.load()) await_change(busy_, left);
    }

private:
    void serve() {
        uint32_t seen = 0;
        for (;;) {
            await_change(generation_, seen);
            seen = generation_.load();
            if (quit_) return;
            take_nodes();
            if (busy_.fetch_sub(1) == 1) busy_.notify_one();
        }
    }
    void take_nodes() {
        const std::vector<size_t>& due = world_.due_;
        for (size_t i = next_.fetch_add(1); i < due.size(); i = next_.fetch_add(1))
            world_.run_node(due[i], end_, horizon_);
    }

    World& world_;
    std::vector<std::thread> threads_;
    SimTime end_ = 0;  // end_ and horizon_: written before generation_ moves on, read after
    SimTime horizon_ = 0;
    std::atomic<size_t> next_{0};          // the next node to take
    std::atomic<uint32_t> busy_{0};        // helpers still in this window
    std::atomic<uint32_t> generation_{0};  // one more per window (32 bits: a futex word)
    std::atomic<bool> quit_{false};
};

World::World(SimTime slice, uint64_t seed, unsigned threads)
    : slice_(std::clamp<SimTime>(slice, 1, kLongestSlice)), threads_(std::max(1u, threads)), medium_(nullptr, seed) {}

World::~World() = default;

unsigned World::default_threads(size_t nodes, unsigned cores) {
    return static_cast<unsigned>(std::clamp<size_t>(nodes / kNodesPerThread, 1, std::max(1u, cores)));
}

SimTime World::window_end(SimTime from, SimTime t) const {
    // A lone node has nobody to wait for: one window to the end.
    const SimTime window = nodes_.size() <= 1 ? kNever : slice_;
    return t - from <= window ? t : from + window;
}

bool World::due(size_t i, SimTime end) const {
    const Lane& lane = lanes_[i];
    return lane.stopped.empty() && !lane.thrown && lane.reached < end;
}

void World::run_node(size_t i, SimTime end, SimTime horizon) {
    Lane& lane = lanes_[i];
    WorldNode& node = *nodes_[i];
    const int radio = node.radio().medium_id();
    try {
        // The windows a lockstep run would give the node, one after the
        // other, while nothing can reach it: no RX stay since the last
        // settle. A stay that opens within a window still leaves the
        // node inside the look-ahead of every frame it could hear.
        for (;;) {
            lane.reached = end;
            lane.stopped = node.run_until(end);
            if (!lane.stopped.empty() || end >= horizon || medium_.listened_after(radio, now_)) return;
            end = window_end(end, horizon);
        }
    } catch (...) {
        lane.thrown = std::current_exception();
        lane.thrown_at = end;
    }
}

void World::run_window(SimTime end, SimTime horizon) {
    // Most windows of a network run only its receivers: the others are
    // ahead. Helpers are woken only for two nodes or more.
    due_.clear();
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (due(i, end)) due_.push_back(i);
    }
    const size_t helpers = std::min<size_t>(threads_, nodes_.size()) - (nodes_.empty() ? 0 : 1);
    if (helpers == 0 || due_.size() <= 1) {
        for (size_t i : due_) run_node(i, end, horizon);
    } else {
        if (!crew_) crew_ = std::make_unique<Crew>(*this, static_cast<unsigned>(helpers));
        crew_->run(end, horizon);
    }
    // Thrown where the lockstep run would have met it, not earlier.
    for (Lane& lane : lanes_) {
        if (lane.thrown && lane.thrown_at <= end) std::rethrow_exception(std::exchange(lane.thrown, nullptr));
    }
}

void World::run_until(SimTime t) {
    while (now_ < t) {
        const SimTime next = window_end(now_, t);
        run_window(next, t);
        medium_.settle(next);
        now_ = next;
    }
}

}  // namespace hc32sim
