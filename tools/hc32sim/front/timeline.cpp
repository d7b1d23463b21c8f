/*
 * Events gather in an unsorted buffer and leave it sorted whenever the caller names a time before
 * which nothing more can arrive. The module order has to be set before events are added, because
 * each event's rank is fixed as it comes in. Buffered times stay absolute; the origin is
 * subtracted at output.
 */
#include "front/timeline.hpp"

#include <algorithm>

#include <fmt/core.h>

namespace hc32sim::front {

std::string timestamp(SimTime t) { return fmt::format("[{:4}.{:06} s]", t / kSecond, (t % kSecond) / kMicrosecond); }

std::string milliseconds(SimTime t) {
    return fmt::format("{}.{:03} ms", t / kMillisecond, (t % kMillisecond) / kMicrosecond);
}

Timeline::Timeline(std::ostream& out, bool named, SimTime origin) : out_(out), named_(named), origin_(origin) {}

void Timeline::set_module_order(std::vector<std::string> modules) { order_ = std::move(modules); }

void Timeline::add(SimTime t, std::string module, std::string text) {
    // find() gives end() for a name not in the order, so its rank is order_.size(), behind every
    // listed module.
    const size_t rank = static_cast<size_t>(std::find(order_.begin(), order_.end(), module) - order_.begin());
    pending_.push_back({t, rank, seq_++, std::move(module), std::move(text)});
}

void Timeline::print_before(SimTime t) {
    std::sort(pending_.begin(), pending_.end(), [](const Event& a, const Event& b) {
        return a.t != b.t ? a.t < b.t : a.rank != b.rank ? a.rank < b.rank : a.seq < b.seq;
    });
    auto it = pending_.begin();
    for (; it != pending_.end() && it->t < t; ++it) {
        out_ << timestamp(it->t - origin_) << ' ';
        if (named_ && !it->module.empty()) {
            out_ << it->module << ' ';
        }
        out_ << it->text << '\n';
        if (keep_) {
            printed_.push_back({it->t - origin_, it->module, it->text});
        }
    }
    pending_.erase(pending_.begin(), it);
    out_.flush();
}

void Timeline::finish(SimTime end) {
    // print_before() excludes its bound, so end + 1 lets events at `end` itself through.
    print_before(end == kNever ? kNever : end + 1);
    pending_.clear();
}

}  // namespace hc32sim::front
