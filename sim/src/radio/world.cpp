#include "hc32sim/world.hpp"

#include <algorithm>

namespace hc32sim {

World::World(SimTime slice, uint64_t seed)
    : slice_(std::clamp<SimTime>(slice, 1, kLongestSlice)), medium_(nullptr, seed) {}

void World::run_until(SimTime t) {
    while (now_ < t) {
        SimTime next = std::min(t, now_ + slice_);
        for (size_t i = 0; i < nodes_.size(); ++i) {
            if (stopped_[i].empty()) stopped_[i] = nodes_[i]->run_until(next);
        }
        medium_.settle(next);
        now_ = next;
    }
}

}  // namespace hc32sim
