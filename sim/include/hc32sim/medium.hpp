// The air between radios. A transmitter announces a frame when its preamble
// starts, adds each byte once its last bit has gone out and ends the frame
// when the packet is done or cut short. The fate of a frame is settled once
// every radio's time has passed its end: then all frames that overlap it are
// known, so the outcome does not depend on how the run was sliced. Receivers
// get it kDeliveryLatency after the last bit, through their own scheduler.
//
// Under a World, radios run on threads of their own between two settle()
// calls. What a transmitter does meanwhile goes to its own outbox and
// reaches the log only in settle(), radio by radio, so the log (and with it
// every frame id) is the same for any number of threads, and nothing else
// touches it while the radios run: a delivery then only reads its settled
// frame and writes its own reception slot.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "hc32sim/backlog.hpp"
#include "hc32sim/time.hpp"

namespace hc32sim {

// What a receiver must match to demodulate a transmission.
struct AirSetting {
    uint64_t carrier_hz = 0;
    uint32_t deviation_hz = 0;
    double data_rate_bps = 0;
    uint8_t modulation = 0;     // MODEM_MOD_TYPE.MOD_TYPE
    std::vector<uint8_t> sync;  // sync word bytes in the order sent

    // Frequencies a receiver on this setting hears: its carrier within half
    // the signal's occupied band (deviation plus data rate), about +-10 kHz
    // at 20 kHz / 1 kbit/s, far inside a 250 kHz channel step.
    bool in_band(uint64_t other_carrier_hz) const;
    // A transmission with setting `tx` is demodulated by a receiver on this one.
    bool receives(const AirSetting& tx) const;
};

struct Frame {
    uint64_t id = 0;
    int sender = -1;
    SimTime start = 0;         // first preamble bit
    SimTime bit_time = 0;      // one bit on air
    unsigned header_bits = 0;  // preamble and sync word
    unsigned planned_bytes = 0;
    AirSetting setting;
    std::vector<uint8_t> bytes;  // bytes whose last bit has gone out
    SimTime end = kNever;        // last bit out (or the cut); kNever while on air
    bool cut = false;            // ended before all planned bytes were sent

    SimTime data_start() const { return start + header_bits * bit_time; }
    SimTime planned_air_time() const { return (header_bits + 8ull * planned_bytes) * bit_time; }
    bool on_air_at(SimTime t) const { return start <= t && t < end; }
};

// Outcome of one frame at one radio.
enum class Reception : uint8_t {
    Delivered,     // packet handler took it
    Corrupted,     // delivered with an injected bit error
    Truncated,     // delivered, but part of it was noise after a cut-short frame
    Rejected,      // packet handler refused it (e.g. length above the field maximum)
    Collided,      // another frame on the channel overlapped it
    NoSync,        // cut short before its sync word was complete
    Lost,          // injected loss
    NotListening,  // receiver not in RX for the whole frame
    OtherSetting,  // receiver in RX on another carrier, rate or sync word
    ReceiverLeft,  // receiver left RX before the packet handler finished
    Overflow,      // delivered, but the RX FIFO had no room for all of it
};
const char* to_string(Reception r);

// The medium's view of a radio.
class MediumRadio {
public:
    struct Listening {
        uint64_t session;  // identifies one stay in RX
        SimTime since;     // RX entered
        AirSetting setting;
        unsigned preamble_threshold_bits;  // preamble needed before the sync word
    };
    virtual ~MediumRadio() = default;
    // The RX stay that covers the whole of [from, to], if any.
    virtual std::optional<Listening> listening(SimTime from, SimTime to) const = 0;
    // An RX stay is open or ended after `t`: a frame that ends after `t`
    // may be for this radio.
    virtual bool listened_after(SimTime t) const = 0;
    virtual Scheduler& radio_scheduler() = 0;
    // The demodulated bytes arrive: frame bytes, then noise where the frame
    // had nothing (a cut, or a packet handler that expects more).
    // `genuine` counts the leading bytes that were really sent.
    virtual Reception receive(const Frame& frame, std::span<const uint8_t> demodulated, size_t genuine,
                              uint64_t session) = 0;
};

class Medium {
public:
    // From the last bit in to the packet handler's verdict: the demodulator
    // and packet handler pipeline, about one bit time at 1 kbit/s. It is also
    // the look-ahead that bounds World's windows (see world.hpp).
    static constexpr SimTime kDeliveryLatency = 1 * kMillisecond;
    // Noise bytes offered after a frame's real bytes.
    static constexpr size_t kNoiseBytes = 300;

    struct Record {
        Frame frame;
        // Per radio id, once settled. A Delivered entry is provisional until
        // the receiver's packet handler has had it (kDeliveryLatency after
        // the end), which may turn it into Rejected, Truncated, Overflow or
        // ReceiverLeft.
        std::vector<std::pair<int, Reception>> receptions;
        // Per reception slot: its delivery is still to run.
        std::vector<uint8_t> awaiting;
        bool settled = false;

        // Settled and every delivery run: nothing about it changes any more.
        bool final() const;
    };

    // With `shared`, every radio runs on that one scheduler and the medium
    // settles each frame itself at its end. Without it, the owner (World)
    // calls settle() whenever every radio has reached a common time.
    explicit Medium(Scheduler* shared = nullptr, uint64_t seed = 1);
    Medium(const Medium&) = delete;
    Medium& operator=(const Medium&) = delete;

    int join(MediumRadio& radio, std::string name);
    const std::string& name_of(int id) const { return radios_.at(id).name; }
    size_t radio_count() const { return radios_.size(); }
    // See MediumRadio::listened_after.
    bool listened_after(int id, SimTime t) const { return radios_.at(static_cast<size_t>(id)).radio->listened_after(t); }

    // Transmitter side. begin_frame() returns the sender's handle of the
    // frame (never 0), not its id: the id is given when it enters the log.
    uint64_t begin_frame(int sender, SimTime start, SimTime bit_time, unsigned header_bits, unsigned planned_bytes,
                         AirSetting setting);
    void add_byte(uint64_t frame, uint8_t byte);
    void end_frame(uint64_t frame, SimTime end, bool cut);

    // Takes in what the transmitters did, then decides every frame that
    // ended at or before `t`. Every radio must have reached `t`, so that all
    // frames overlapping them are known. Frames enter the log when they
    // started before `t`, ordered by start and then sender.
    void settle(SimTime t);

    // Deliveries scheduled for a time their receiver had already passed:
    // they run late, so the run is not exact (see world.hpp). 0 in a
    // correctly windowed run.
    uint64_t late_deliveries() const { return late_deliveries_; }

    // Fault injection, per test: probabilities per frame and receiver, drawn
    // from the seeded generator in a fixed order, so runs repeat exactly.
    void set_loss(double probability) { loss_ = probability; }
    void set_corruption(double probability) { corruption_ = probability; }
    // Drops exactly the receptions for which `drop` returns true.
    void set_drop_filter(std::function<bool(const Frame&, int receiver)> drop) { drop_ = std::move(drop); }

    // Every frame, in the order they started, with the outcome per radio,
    // that no reader has let go. Frame id n is entry n - 1 of records().
    const std::vector<Record>& log() const { return log_.kept(); }
    const Backlog<Record>& records() const { return log_; }
    // Lets go of the frames with an id below `id`, as far as the air is done
    // with them: final, and ended before any frame still to be decided
    // starts (so no collision search reaches them). Call it between windows.
    void forget_before(uint64_t id);

private:
    // A byte or the end of a frame already in the log, kept until settle().
    struct Change {
        uint64_t id;
        bool end;
        uint8_t byte;
        SimTime at;
        bool cut;
    };
    struct Member {
        MediumRadio* radio;
        std::string name;
        // The radio's outbox: frames not in the log yet (in handle order,
        // the first one's handle is first_draft) and changes to those that are.
        std::vector<Frame> drafts;
        uint64_t first_draft = 1;
        std::vector<Change> changes;
        std::vector<uint64_t> ids;  // handle - 1 -> frame id, for frames in the log
    };
    Member& sender_of(uint64_t handle);
    Frame& draft(Member& m, uint64_t handle);
    void apply(const Change& c);
    void take_outboxes(SimTime started_before);
    void decide(uint64_t entry);
    bool collides(const Frame& f, const AirSetting& listener) const;
    Reception judge(const Frame& f, int rx, std::optional<MediumRadio::Listening>& listening) const;
    bool draw(double probability);

    Scheduler* shared_;
    std::mt19937_64 rng_;
    std::vector<Member> radios_;
    Backlog<Record> log_;           // entry = frame id - 1; sorted by start
    std::vector<uint64_t> on_air_;  // ids of frames in the log that have not ended
    SimTime longest_ended_ = 0;     // longest air time of an ended frame: bounds the collision search
    uint64_t first_unsettled_ = 0;  // entry
    SimTime settled_to_ = 0;        // the latest settle(): frames not in the log start at or after it
    uint64_t late_deliveries_ = 0;
    double loss_ = 0;
    double corruption_ = 0;
    std::function<bool(const Frame&, int)> drop_;
};

}  // namespace hc32sim
