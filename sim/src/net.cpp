#include "hc32sim/net.hpp"

namespace hc32sim {

void Net::drive(const void* who, Drive d) {
    if (d.strength == Strength::Off) {
        drivers_.erase(who);
    } else {
        drivers_[who] = d;
    }
    resolve();
}

Drive Net::drive_of(const void* who) const {
    auto it = drivers_.find(who);
    return it == drivers_.end() ? Drive::off() : it->second;
}

void Net::resolve() {
    bool any_strong = false, strong_high = false, strong_low = false;
    bool any_pull = false, pull_high = false, pull_low = false;
    for (const auto& [who, d] : drivers_) {
        if (d.strength == Strength::Strong) {
            any_strong = true;
            (d.high ? strong_high : strong_low) = true;
        } else if (d.strength == Strength::Pull) {
            any_pull = true;
            (d.high ? pull_high : pull_low) = true;
        }
    }
    bool level = kFloatingLevel;
    bool contended = false;
    if (any_strong) {
        contended = strong_high && strong_low;
        level = strong_high && !strong_low;
    } else if (any_pull) {
        // Opposing pulls form a divider; the chip reads it as low.
        level = pull_high && !pull_low;
    }
    bool newly_contended = contended && !contended_;
    contended_ = contended;
    if (newly_contended && contention_) contention_(*this);
    bool floated = drivers_.empty();
    bool level_changed = level != level_;
    bool state_changed = level_changed || floated != floated_;
    level_ = level;
    floated_ = floated;
    if (level_changed)
        for (auto& w : watchers_) w(level_);
    if (state_changed)
        for (auto& p : probes_) p(*this);
}

}  // namespace hc32sim
