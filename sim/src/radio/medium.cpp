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
        case Reception::Delivered: return "delivered";
        case Reception::Corrupted: return "corrupted";
        case Reception::Truncated: return "truncated";
        case Reception::Rejected: return "rejected";
        case Reception::Collided: return "collided";
        case Reception::NoSync: return "no sync word";
        case Reception::Lost: return "lost";
        case Reception::NotListening: return "not listening";
        case Reception::OtherSetting: return "other setting";
        case Reception::ReceiverLeft: return "receiver left RX";
        case Reception::Overflow: return "RX FIFO overflow";
    }
    return "?";
}

Medium::Medium(Scheduler* shared, uint64_t seed) : shared_(shared), rng_(seed) {}

int Medium::join(MediumRadio& radio, std::string name) {
    radios_.push_back({&radio, std::move(name)});
    return static_cast<int>(radios_.size() - 1);
}

Medium::Record& Medium::record(uint64_t frame) {
    if (frame == 0 || frame > log_.size()) throw std::out_of_range("unknown frame");
    return log_[frame - 1];
}

uint64_t Medium::begin_frame(int sender, SimTime start, SimTime bit_time, unsigned header_bits,
                             unsigned planned_bytes, AirSetting setting) {
    Record r;
    r.frame.id = log_.size() + 1;
    r.frame.sender = sender;
    r.frame.start = start;
    r.frame.bit_time = bit_time;
    r.frame.header_bits = header_bits;
    r.frame.planned_bytes = planned_bytes;
    r.frame.setting = std::move(setting);
    log_.push_back(std::move(r));
    return log_.back().frame.id;
}

void Medium::add_byte(uint64_t frame, uint8_t byte) { record(frame).frame.bytes.push_back(byte); }

void Medium::end_frame(uint64_t frame, SimTime end, bool cut) {
    Frame& f = record(frame).frame;
    if (f.end != kNever) return;
    f.end = end;
    f.cut = cut;
    if (shared_) shared_->at(end, [this, end] { settle(end); });
}

void Medium::settle(SimTime t) {
    for (size_t i = first_unsettled_; i < log_.size(); ++i) {
        Record& r = log_[i];
        if (!r.settled && r.frame.end <= t) decide(i);
    }
    while (first_unsettled_ < log_.size() && log_[first_unsettled_].settled) ++first_unsettled_;
}

bool Medium::draw(double probability) {
    if (probability <= 0) return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < probability;
}

Reception Medium::judge(const Frame& f, int rx, std::optional<MediumRadio::Listening>& listening) const {
    // The receiver must hear the end of the preamble (as much as its
    // detection threshold asks) and then everything up to the last bit.
    listening = radios_[rx].radio->listening(f.end, f.end);
    if (!listening) return Reception::NotListening;
    SimTime sync_start = f.data_start() - 8ull * f.setting.sync.size() * f.bit_time;
    SimTime preamble = std::min<SimTime>(sync_start - f.start, listening->preamble_threshold_bits * f.bit_time);
    if (listening->since > sync_start - preamble) return Reception::NotListening;
    if (!listening->setting.receives(f.setting)) return Reception::OtherSetting;
    if (f.end < f.data_start()) return Reception::NoSync;
    for (const Record& other : log_) {
        const Frame& g = other.frame;
        if (g.id == f.id || g.start >= f.end || g.end <= f.start) continue;
        if (listening->setting.in_band(g.setting.carrier_hz)) return Reception::Collided;
    }
    return Reception::Delivered;
}

void Medium::decide(size_t index) {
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
                size_t bit = std::uniform_int_distribution<size_t>(0, air.size() * 8 - 1)(rng_);
                air[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
            }
            std::uniform_int_distribution<int> noise(0, 255);
            for (size_t i = 0; i < kNoiseBytes; ++i) air.push_back(static_cast<uint8_t>(noise(rng_)));
            if (lost) {
                verdict = Reception::Lost;
            } else {
                size_t slot = r.receptions.size();
                uint64_t session = listening->session;
                MediumRadio* radio = radios_[rx].radio;
                radio->radio_scheduler().at(
                    r.frame.end + kDeliveryLatency,
                    [this, index, slot, radio, air = std::move(air), genuine, session, corrupt] {
                        Reception got = radio->receive(log_[index].frame, air, genuine, session);
                        if (corrupt && (got == Reception::Delivered || got == Reception::Truncated)) {
                            got = Reception::Corrupted;
                        }
                        log_[index].receptions[slot].second = got;
                    });
            }
        }
        r.receptions.emplace_back(rx, verdict);
    }
}

}  // namespace hc32sim
