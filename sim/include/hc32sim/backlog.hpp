// Entries a model appends as a run goes on (LED changes, serial frames, frames
// on the air), numbered from 0 in the order they came. By default every entry
// stays; a reader that has taken what it needs from the oldest ones lets them
// go, so memory follows the entries still wanted, not the length of the run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hc32sim {

template <class T>
class Backlog {
public:
    void push(T entry) { kept_.push_back(std::move(entry)); }

    // The entries still kept: numbers first() .. end() - 1, in order.
    const std::vector<T>& kept() const { return kept_; }
    // Number of the oldest kept entry.
    uint64_t first() const { return first_; }
    // Number the next entry gets: every entry ever appended since clear().
    uint64_t end() const { return first_ + kept_.size(); }
    // The kept entry numbered `n`.
    T& operator[](uint64_t n) { return kept_[n - first_]; }
    const T& operator[](uint64_t n) const { return kept_[n - first_]; }

    // Lets go of every entry numbered below `n` (kept as they are beyond end()).
    // The readers of a growing record let go after each look, so what is
    // left to move is only what came since.
    void forget_before(uint64_t n) {
        if (n <= first_) return;
        const uint64_t count = std::min<uint64_t>(n - first_, kept_.size());
        kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(count));
        first_ += count;
    }
    void clear() {
        kept_.clear();
        first_ = 0;
    }

private:
    std::vector<T> kept_;
    uint64_t first_ = 0;
};

}  // namespace hc32sim
