#include "hc32sim/time.hpp"

#include <algorithm>

namespace hc32sim {

Scheduler::EventId Scheduler::at(SimTime when, Action action) {
    if (when < now_) when = now_;
    EventId id = next_id_++;
    heap_.push_back({when, id, std::move(action)});
    std::push_heap(heap_.begin(), heap_.end(), later);
    return id;
}

void Scheduler::pop() {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    heap_.pop_back();
}

void Scheduler::drop_cancelled() {
    while (!heap_.empty() && !heap_.front().action) pop();
}

void Scheduler::cancel(EventId id) {
    // Few events are pending per module and cancelling is rare: a scan is
    // cheaper than an index kept up to date on every event.
    auto it = std::find_if(heap_.begin(), heap_.end(), [id](const Event& e) { return e.id == id; });
    if (it == heap_.end()) return;
    it->action = nullptr;
    drop_cancelled();
}

SimTime Scheduler::next_event_time() const { return heap_.empty() ? kNever : heap_.front().when; }

void Scheduler::run_due(SimTime t) {
    while (!heap_.empty() && heap_.front().when <= t) {
        Event e = std::move(heap_.front());
        pop();
        drop_cancelled();
        if (e.when > now_) now_ = e.when;
        e.action();
    }
}

void CoreClock::set_frequencies(uint32_t hclk_hz, uint32_t pclk_hz) {
    // The carried remainder belongs to the old frequency; drop it (< 1 ps).
    if (hclk_hz != hclk_hz_) remainder_ = 0;
    hclk_hz_ = hclk_hz;
    hclk_reciprocal_ = UINT64_MAX / hclk_hz;
    pclk_hz_ = pclk_hz;
}

SimTime CoreClock::wide_time(uint64_t n) {
    unsigned __int128 total = static_cast<unsigned __int128>(n) * kSecond + remainder_;
    remainder_ = static_cast<uint64_t>(total % hclk_hz_);
    return static_cast<SimTime>(total / hclk_hz_);
}

SimTime CoreClock::time_of_cycle(uint64_t c) const {
    // The scheduler may have moved on without the clock (a sub-cycle rest).
    SimTime base = std::max(scheduler_.now(), reached_);
    if (c <= cycles_) return base;
    unsigned __int128 total = static_cast<unsigned __int128>(c - cycles_) * kSecond + remainder_;
    return base + static_cast<SimTime>(total / hclk_hz_);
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
