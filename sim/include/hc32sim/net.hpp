// Electrical nodes of the board. A net's level is resolved from everyone who
// drives it: a strong drive beats a pull, two strong drives that disagree are
// a contention (reported, resolved low), and a net nobody drives floats and
// reads kFloatingLevel. Watchers see every change of the resolved level;
// probes (the traces) also see a net start or stop floating.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hc32sim {

// What an input reads from a line nobody drives (no output, no pull): the
// value docs/chip-facts.md fixes for this board. One value serves the
// firmware's reads and the traces' resolved levels.
constexpr bool kFloatingLevel = false;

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
    using Probe = std::function<void(const Net&)>;
    using ContentionHandler = std::function<void(const Net&)>;

    explicit Net(std::string name) : name_(std::move(name)) {}
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;

    const std::string& name() const { return name_; }
    bool level() const { return level_; }
    bool contended() const { return contended_; }
    bool floating() const { return drivers_.empty(); }

    // `who` identifies the driver (any stable address); Drive::off() removes it.
    void drive(const void* who, Drive d);
    Drive drive_of(const void* who) const;

    void watch(Watcher w) { watchers_.push_back(std::move(w)); }
    void probe(Probe p) { probes_.push_back(std::move(p)); }
    void on_contention(ContentionHandler h) { contention_ = std::move(h); }

private:
    void resolve();

    std::string name_;
    bool level_ = kFloatingLevel;
    bool floated_ = true;  // floating() as the probes last saw it
    bool contended_ = false;
    struct Driver {
        const void* who;
        Drive drive;
    };
    // A net has a handful of drivers: a short list is cheaper to search and
    // resolve than a map. Order does not matter to the resolved level.
    std::vector<Driver> drivers_;
    std::vector<Watcher> watchers_;
    std::vector<Probe> probes_;
    ContentionHandler contention_;
};

}  // namespace hc32sim
