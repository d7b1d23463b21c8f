/*
 * Works out the level of one wire from its drivers and tells listeners about changes. Each driver
 * is known by its pointer and has at most one entry; turning it off removes the entry, so an empty
 * list means a floating wire. Strong drivers outrank pulls.
 */
#include "hc32sim/net.hpp"

#include <algorithm>

namespace hc32sim {

void Net::drive(const void* who, Drive d) {
    auto it = std::find_if(drivers_.begin(), drivers_.end(), [who](const Driver& x) { return x.who == who; });
    // A drive that stays as it was resolves to the same level: nobody hears of it.
    if (it == drivers_.end() ? d.strength == Strength::Off : it->drive == d) return;
    if (it == drivers_.end()) {
        drivers_.push_back({who, d});
    } else if (d.strength == Strength::Off) {
        *it = drivers_.back();
        // Order in the list does not matter to resolve(), so the last entry fills the gap.
        drivers_.pop_back();
    } else {
        it->drive = d;
    }
    resolve();
}

Drive Net::drive_of(const void* who) const {
    for (const Driver& x : drivers_)
        if (x.who == who) return x.drive;
    return Drive::off();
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
        // Strong drivers that disagree give a low level and count as contention.
        level = strong_high && !strong_low;
    } else if (any_pull) {
        // Opposing pulls form a divider; the chip reads it as low.
        level = pull_high && !pull_low;
    }
    bool newly_contended = contended && !contended_;
    contended_ = contended;
    // Contention is reported when it starts, before level_ is updated.
    if (newly_contended && contention_) contention_(*this);
    bool floated = drivers_.empty();
    bool level_changed = level != level_;
    bool state_changed = level_changed || floated != floated_;
    level_ = level;
    floated_ = floated;
    // The fields are already updated, so these callbacks see the new state. Probes also hear a
    // wire start or stop floating at an unchanged level.
    if (level_changed)
        for (auto& w : watchers_) w(level_);
    if (state_changed)
        for (auto& p : probes_) p(*this);
}

}  // namespace hc32sim
