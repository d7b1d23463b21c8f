#include "hc32sim/time.hpp"

namespace hc32sim {

Scheduler::EventId Scheduler::at(SimTime when, Action action) {
    if (when < now_) when = now_;
    EventId id = next_id_++;
    queue_.emplace(Key{when, id}, std::move(action));
    index_.emplace(id, when);
    return id;
}

void Scheduler::cancel(EventId id) {
    auto it = index_.find(id);
    if (it == index_.end()) return;
    queue_.erase(Key{it->second, id});
    index_.erase(it);
}

SimTime Scheduler::next_event_time() const {
    return queue_.empty() ? kNever : queue_.begin()->first.when;
}

void Scheduler::advance_to(SimTime t) {
    while (!queue_.empty() && queue_.begin()->first.when <= t) {
        auto node = queue_.extract(queue_.begin());
        index_.erase(node.key().id);
        if (node.key().when > now_) now_ = node.key().when;
        node.mapped()();
    }
    if (t > now_) now_ = t;
}

void CoreClock::set_frequencies(uint32_t hclk_hz, uint32_t pclk_hz) {
    // The carried remainder belongs to the old frequency; drop it (< 1 ps).
    if (hclk_hz != hclk_hz_) remainder_ = 0;
    hclk_hz_ = hclk_hz;
    pclk_hz_ = pclk_hz;
}

void CoreClock::advance(uint64_t n) {
    cycles_ += n;
    unsigned __int128 total = static_cast<unsigned __int128>(n) * kSecond + remainder_;
    SimTime dt = static_cast<SimTime>(total / hclk_hz_);
    remainder_ = static_cast<uint64_t>(total % hclk_hz_);
    scheduler_.advance_to(scheduler_.now() + dt);
}

SimTime CoreClock::time_after(uint64_t n) const {
    unsigned __int128 total = static_cast<unsigned __int128>(n) * kSecond + remainder_;
    return scheduler_.now() + static_cast<SimTime>(total / hclk_hz_);
}

std::optional<uint64_t> CoreClock::cycles_before(SimTime t) const {
    SimTime now = scheduler_.now();
    if (t <= now) return std::nullopt;
    // time_after(n) < t  <=>  n * 1 s + remainder < (t - now) * hclk
    unsigned __int128 x = static_cast<unsigned __int128>(t - now) * hclk_hz_ - remainder_;
    unsigned __int128 n = (x - 1) / kSecond;
    return n > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(n);
}

uint64_t CoreClock::cycles_in(SimTime t) const {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(t) * hclk_hz_) / kSecond);
}

}  // namespace hc32sim
