// Electrical nodes of the board. A net's level is resolved from everyone who
// drives it: a strong drive beats a pull, two strong drives that disagree are
// a contention (reported, resolved low), and a net nobody drives keeps its
// last level. Watchers see every change of the resolved level.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace hc32sim {

enum class Strength : uint8_t { Off, Pull, Strong };

struct Drive {
    Strength strength = Strength::Off;
    bool high = false;

    static constexpr Drive off() { return {Strength::Off, false}; }
    static constexpr Drive pull(bool high) { return {Strength::Pull, high}; }
    static constexpr Drive strong(bool high) { return {Strength::Strong, high}; }
    bool operator==(const Drive&) const = default;
};

class Net {
public:
    using Watcher = std::function<void(bool high)>;
    using ContentionHandler = std::function<void(const Net&)>;

    explicit Net(std::string name, bool initial_level = false)
        : name_(std::move(name)), level_(initial_level) {}
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;

    const std::string& name() const { return name_; }
    bool level() const { return level_; }
    bool contended() const { return contended_; }

    // `who` identifies the driver (any stable address); Drive::off() removes it.
    void drive(const void* who, Drive d);
    Drive drive_of(const void* who) const;

    void watch(Watcher w) { watchers_.push_back(std::move(w)); }
    void on_contention(ContentionHandler h) { contention_ = std::move(h); }

private:
    void resolve();

    std::string name_;
    bool level_;
    bool contended_ = false;
    std::map<const void*, Drive> drivers_;
    std::vector<Watcher> watchers_;
    ContentionHandler contention_;
};

}  // namespace hc32sim
