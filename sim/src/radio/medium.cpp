/*
 * Carries frames between radios and decides what each receiver gets. Radios fill their own
 * outboxes of drafts and changes; take_outboxes moves these into one log ordered by start time,
 * settle judges logged frames whose end has been reached, and decide schedules delivery on the
 * receiver's own scheduler. With a shared scheduler, outboxes are emptied as frames are built and
 * settling is scheduled at a frame's end. Without one, settle has to be called from outside, with
 * a time before which no radio will still start a frame.
 */
#include "hc32sim/medium.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace hc32sim {

namespace {
// Bit clock recovery follows a few per cent of rate error.
constexpr double kRateTolerance = 0.02;

uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

bool fsk_family(uint8_t a, uint8_t b) {
    // 2FSK and 2GFSK demodulate alike; 4FSK and 4GFSK alike; OOK and CW stand alone.
    auto family = [](uint8_t m) { return m == 3 ? 2 : m == 5 ? 4 : m; };
    return family(a) == family(b);
}
}  // namespace

bool AirSetting::in_band(uint64_t other_carrier_hz) const {
    // With deviation 20000 and rate 10000 the half band is 15000 Hz, and a carrier exactly 15000
    // Hz away still counts.
    double half_band = (static_cast<double>(deviation_hz) + data_rate_bps) / 2;
    return static_cast<double>(distance(carrier_hz, other_carrier_hz)) <= half_band;
}

bool AirSetting::receives(const AirSetting& tx) const {
    if (data_rate_bps <= 0 || tx.data_rate_bps <= 0) return false;
    if (!fsk_family(modulation, tx.modulation)) return false;
    if (std::fabs(tx.data_rate_bps - data_rate_bps) > kRateTolerance * data_rate_bps) return false;
    return in_band(tx.carrier_hz) && sync == tx.sync;
}

const char* to_string(Reception r) {
    switch (r) {
        case Reception::Delivered:
            return "delivered";
        case Reception::Corrupted:
            return "corrupted";
        case Reception::Truncated:
            return "truncated";
        case Reception::Rejected:
            return "rejected";
        case Reception::Collided:
            return "collided";
        case Reception::NoSync:
            return "no sync word";
        case Reception::Lost:
            return "lost";
        case Reception::NotListening:
            return "not listening";
        case Reception::OtherSetting:
            return "other setting";
        case Reception::ReceiverLeft:
            return "receiver left RX";
        case Reception::Overflow:
            return "RX FIFO overflow";
    }
    return "?";
}

bool Medium::Record::final() const {
    return settled && std::find(awaiting.begin(), awaiting.end(), 1) == awaiting.end();
}

Medium::Medium(Scheduler* shared, uint64_t seed) : shared_(shared), rng_(seed) {}

int Medium::join(MediumRadio& radio, std::string name) {
    Member m;
    m.radio = &radio;
    m.name = std::move(name);
    radios_.push_back(std::move(m));
    // The index is the radio's number in verdicts and, plus one, in frame handles.
    return static_cast<int>(radios_.size() - 1);
}

// A handle holds the sender (from 1) above and the sender's own count below.
namespace {
constexpr unsigned kHandleSenderShift = 40;
constexpr uint64_t kHandleCountMask = (uint64_t(1) << kHandleSenderShift) - 1;
}  // namespace

Medium::Member& Medium::sender_of(uint64_t handle) {
    uint64_t sender = handle >> kHandleSenderShift;
    if (sender == 0 || sender > radios_.size()) throw std::out_of_range("unknown frame");
    return radios_[sender - 1];
}

Frame& Medium::draft(Member& m, uint64_t count) { return m.drafts[count - m.first_draft]; }

uint64_t Medium::begin_frame(int sender, SimTime start, SimTime bit_time, unsigned header_bits, unsigned planned_bytes,
                             AirSetting setting) {
    Member& m = radios_.at(static_cast<size_t>(sender));
    Frame f;
    f.sender = sender;
    f.start = start;
    f.bit_time = bit_time;
    f.header_bits = header_bits;
    f.planned_bytes = planned_bytes;
    f.setting = std::move(setting);
    m.drafts.push_back(std::move(f));
    uint64_t count = m.first_draft + m.drafts.size() - 1;
    if (shared_) take_outboxes(kNever);
    // Sender 0's first frame gets (1 << 40) | 1, so a handle of 0 is not a valid one.
    return (uint64_t(sender + 1) << kHandleSenderShift) | count;
}

void Medium::add_byte(uint64_t frame, uint8_t byte) {
    Member& m = sender_of(frame);
    uint64_t count = frame & kHandleCountMask;
    if (count == 0 || count >= m.first_draft + m.drafts.size()) throw std::out_of_range("unknown frame");
    if (count >= m.first_draft) {
        draft(m, count).bytes.push_back(byte);  // still the radio's own
    } else {
        // The frame is in the shared log by now, so the byte is queued under its log id and apply
        // adds it later.
        m.changes.push_back({m.ids[count - 1], false, byte, 0, false});
        if (shared_) take_outboxes(kNever);
    }
}

void Medium::end_frame(uint64_t frame, SimTime end, bool cut) {
    Member& m = sender_of(frame);
    uint64_t count = frame & kHandleCountMask;
    if (count == 0 || count >= m.first_draft + m.drafts.size()) throw std::out_of_range("unknown frame");
    if (count >= m.first_draft) {
        Frame& f = draft(m, count);
        if (f.end == kNever) {
            f.end = end;
            f.cut = cut;
        }
    } else {
        m.changes.push_back({m.ids[count - 1], true, 0, end, cut});
    }
    if (shared_) {
        take_outboxes(kNever);
        shared_->at(end, [this, end] { settle(end); });
    }
}

void Medium::apply(const Change& c) {
    Frame& f = log_[c.id - 1].frame;
    if (!c.end) {
        f.bytes.push_back(c.byte);
        return;
    }
    // The first end stands. Without this return a repeated end would look for an id that has
    // already left on_air_ and erase end().
    if (f.end != kNever) return;
    f.end = c.at;
    f.cut = c.cut;
    longest_ended_ = std::max(longest_ended_, f.end - f.start);
    on_air_.erase(std::find(on_air_.begin(), on_air_.end(), f.id));
}

void Medium::take_outboxes(SimTime started_before) {
    // Changes first: they concern frames already in the log, each of one
    // sender only, so the order between senders does not matter.
    for (Member& m : radios_) {
        for (const Change& c : m.changes) apply(c);
        m.changes.clear();
    }
    // New frames in start order; a draft that starts at or after
    // `started_before` waits, since a radio still behind could begin an
    // earlier one.
    struct Entry {
        SimTime start;
        size_t sender;
    };
    std::vector<Entry> entering;
    for (size_t i = 0; i < radios_.size(); ++i) {
        for (const Frame& f : radios_[i].drafts) {
            // The scan relies on each radio's drafts being in start order, so the first late one
            // ends it.
            if (f.start >= started_before) break;
            entering.push_back({f.start, i});
        }
    }
    if (entering.empty()) return;
    // Stable sorting keeps one sender's drafts in their order, which the taken counters rely on,
    // and settles equal starts by join order.
    std::stable_sort(entering.begin(), entering.end(),
                     [](const Entry& a, const Entry& b) { return a.start < b.start; });
    std::vector<size_t> taken(radios_.size(), 0);
    for (const Entry& e : entering) {
        Member& m = radios_[e.sender];
        Record r;
        r.frame = std::move(m.drafts[taken[e.sender]++]);
        // Ids start at 1 and log positions at 0, so the frame with id n is log_[n - 1].
        r.frame.id = log_.end() + 1;
        if (r.frame.end == kNever) {
            on_air_.push_back(r.frame.id);
        } else {
            longest_ended_ = std::max(longest_ended_, r.frame.end - r.frame.start);
        }
        m.ids.push_back(r.frame.id);
        log_.push(std::move(r));
    }
    for (size_t i = 0; i < radios_.size(); ++i) {
        Member& m = radios_[i];
        m.drafts.erase(m.drafts.begin(), m.drafts.begin() + static_cast<std::ptrdiff_t>(taken[i]));
        // Both move together, so that count - first_draft still finds the draft: with counts 3 and
        // 4 waiting and one taken, first_draft becomes 4 and count 4 is at index 0.
        m.first_draft += taken[i];
    }
}

void Medium::settle(SimTime t) {
    take_outboxes(t);
    settled_to_ = std::max(settled_to_, t);
    // Frames settle by end, not by start, so a short one can be decided while an older, longer one
    // is still open; first_unsettled_ stays at that gap.
    for (uint64_t i = first_unsettled_; i < log_.end(); ++i) {
        Record& r = log_[i];
        if (!r.settled && r.frame.end <= t) decide(i);
    }
    while (first_unsettled_ < log_.end() && log_[first_unsettled_].settled) ++first_unsettled_;
}

void Medium::forget_before(uint64_t id) {
    // A frame still to be judged starts no earlier than this, so an entry that ended by then can
    // no longer collide with one.
    const SimTime undecided_from =
        first_unsettled_ < log_.end() ? std::min(settled_to_, log_[first_unsettled_].frame.start) : settled_to_;
    uint64_t entry = log_.first();
    // Forgetting stops at the first entry that is still needed. A delivery under way keeps its
    // entry, because its callback reads the frame from the log.
    while (entry + 1 < id && entry < first_unsettled_ && log_[entry].final() &&
           log_[entry].frame.end <= undecided_from) {
        ++entry;
    }
    log_.forget_before(entry);
}

bool Medium::draw(double probability) {
    // No random number is used up at probability 0.
    if (probability <= 0) return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < probability;
}

Reception Medium::judge(const Frame& f, int rx, std::optional<MediumRadio::Listening>& listening) const {
    // The receiver must hear the end of the preamble (as much as its
    // detection threshold asks) and then everything up to the last bit.
    listening = radios_[rx].radio->listening(f.end, f.end);
    if (!listening) return Reception::NotListening;
    SimTime sync_start = f.data_start() - 8ull * f.setting.sync.size() * f.bit_time;
    // A threshold longer than the preamble sent is cut to the whole preamble. With 32 bits sent
    // and a threshold of 8, the receiver may start listening up to 8 bits before the sync word.
    SimTime preamble = std::min<SimTime>(sync_start - f.start, listening->preamble_threshold_bits * f.bit_time);
    if (listening->since > sync_start - preamble) return Reception::NotListening;
    if (!listening->setting.receives(f.setting)) return Reception::OtherSetting;
    // The frame was cut off before its data began, so there is nothing to deliver and collisions
    // are not looked at.
    if (f.end < f.data_start()) return Reception::NoSync;
    return collides(f, listening->setting) ? Reception::Collided : Reception::Delivered;
}

bool Medium::collides(const Frame& f, const AirSetting& listener) const {
    auto overlaps = [&](const Frame& g) {
        return g.id != f.id && g.start < f.end && f.start < g.end && listener.in_band(g.setting.carrier_hz);
    };
    // Frames on the air have no end yet and are not covered by longest_ended_, so the walk below
    // could stop short of them.
    for (uint64_t id : on_air_) {
        if (overlaps(log_[id - 1].frame)) return true;
    }
    // The log is in start order: frames that start after f.end cannot
    // overlap it, nor ended ones that started longest_ended_ before f.
    const std::vector<Record>& log = log_.kept();
    auto later = std::partition_point(log.begin(), log.end(), [&](const Record& r) { return r.frame.start < f.end; });
    for (auto it = later; it != log.begin();) {
        const Frame& g = (--it)->frame;
        // With longest_ended_ 50 and f starting at 200, an ended frame from 150 or earlier was
        // over by 200, as were those before it.
        if (g.start + longest_ended_ <= f.start) break;
        if (overlaps(g)) return true;
    }
    return false;
}

void Medium::decide(uint64_t index) {
    Record& r = log_[index];
    r.settled = true;
    for (int rx = 0; rx < static_cast<int>(radios_.size()); ++rx) {
        if (rx == r.frame.sender) continue;
        std::optional<MediumRadio::Listening> listening;
        Reception verdict = judge(r.frame, rx, listening);
        if (verdict == Reception::Delivered) {
            bool lost = draw(loss_) || (drop_ && drop_(r.frame, rx));
            bool corrupt = !lost && draw(corruption_);
            std::vector<uint8_t> air = r.frame.bytes;
            size_t genuine = air.size();
            if (corrupt && !air.empty()) {
                // Bits count from the top of each byte: bit 10 flips 0x20 in byte 1.
                size_t bit = std::uniform_int_distribution<size_t>(0, air.size() * 8 - 1)(rng_);
                air[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
            }
            std::uniform_int_distribution<int> noise(0, 255);
            // Noise follows the sent bytes, and genuine marks where it begins. It is drawn for
            // lost frames too.
            for (size_t i = 0; i < kNoiseBytes; ++i) air.push_back(static_cast<uint8_t>(noise(rng_)));
            if (lost) {
                verdict = Reception::Lost;
            } else {
                size_t slot = r.receptions.size();
                // awaiting grows just for deliveries, so it can be shorter than receptions; the
                // slot matches the entry added at the end of this pass.
                r.awaiting.resize(slot + 1, 0);
                r.awaiting[slot] = 1;
                uint64_t session = listening->session;
                MediumRadio* radio = radios_[rx].radio;
                const SimTime when = r.frame.end + kDeliveryLatency;
                late_deliveries_ += radio->radio_scheduler().now() > when;
                radio->radio_scheduler().at(
                    when, [this, index, slot, radio, air = std::move(air), genuine, session, corrupt] {
                        Reception got = radio->receive(log_[index].frame, air, genuine, session);
                        // A flipped bit renames the outcome if the radio took the frame in full or
                        // in part; other outcomes stay as the radio gave them.
                        if (corrupt && (got == Reception::Delivered || got == Reception::Truncated)) {
                            got = Reception::Corrupted;
                        }
                        log_[index].receptions[slot].second = got;
                        log_[index].awaiting[slot] = 0;
                    });
            }
        }
        // For a scheduled delivery the verdict is provisional until the callback writes the
        // radio's answer.
        r.receptions.emplace_back(rx, verdict);
    }
}

}  // namespace hc32sim
