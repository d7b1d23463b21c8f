// Flash controller of the HC32L110 (M0P_FLASH, 0x40020000..0x400200FF) and
// the NOR behaviour of the 32 KiB array it erases and programs.
//
// Registers: eight timing counts, CR (OP, WAIT, BUSY, IE), IFR, ICLR, the key
// register BYPASS and the sector lock SLOCK. The timing registers, CR and
// SLOCK are protected: a write is accepted only right after 0x5A5A, 0xA5A5
// have been written to BYPASS, and one write uses the key up. A protected
// write without it is ignored and reported.
//
// The array: a store into it starts the operation that OP selects (1 program
// the stored bytes, 2 erase the 512-byte sector holding the address, 3 erase
// the whole array). Programming can only clear bits. BUSY reads 1 until the
// operation completes; the array changes at completion. A store while BUSY,
// with OP = 0, or into a sector that SLOCK keeps locked changes nothing and is
// reported.
//
// With its clock gate (PERI_CLKEN.FLASH) closed the controller takes no
// register access and no store into the array (each reported); reading the
// array and running from it go on (ASSUMED, docs/chip-facts.md).
//
// Duration of an operation, in HCLK cycles of the clock at its start (the
// only place these sums are made):
//   program      TPGS + TPROG + TPRCV
//   sector erase TNVS + TSERASE + TSRCV
//   chip erase   TNVS + TMERASE + TMRCV
// ASSUMED: TNVS (the set-up time before the high voltage is applied) is part
// of the two erases only; byte programming starts with TPGS. The reference
// lists TNVS among the timing registers without saying which operations use
// it; a programming sum with TNVS would add 8 us per byte at 4 MHz.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "hc32sim/peripheral.hpp"

namespace hc32sim {

namespace flash {
constexpr uint32_t kControllerBase = 0x40020000;
constexpr uint32_t kControllerSize = 0x100;
constexpr uint32_t kArraySize = 32 * 1024;
constexpr uint32_t kSectorSize = 512;

constexpr uint32_t TNVS = 0x00, TPGS = 0x04, TPROG = 0x08, TSERASE = 0x0C, TMERASE = 0x10, TPRCV = 0x14, TSRCV = 0x18,
                   TMRCV = 0x1C, CR = 0x20, IFR = 0x24, ICLR = 0x28, BYPASS = 0x2C, SLOCK = 0x30;

constexpr Field kTnvs{"TNVS", 0, 9}, kTpgs{"TPGS", 0, 8}, kTprog{"TPROG", 0, 8}, kTserase{"TSERASE", 0, 18},
    kTmerase{"TMERASE", 0, 21}, kTprcv{"TPRCV", 0, 12}, kTsrcv{"TSRCV", 0, 12}, kTmrcv{"TMRCV", 0, 13};
namespace cr {
constexpr Field OP{"OP", 0, 2}, WAIT{"WAIT", 2, 1}, BUSY{"BUSY", 4, 1}, IE{"IE", 5, 2};
constexpr Field kFields[] = {OP, WAIT, BUSY, IE};
}  // namespace cr
namespace ifr {
constexpr Field kFields[] = {{"IF0", 0, 1}, {"IF1", 1, 1}};
}  // namespace ifr
namespace iclr {
constexpr Field ICLR0{"ICLR0", 0, 1}, ICLR1{"ICLR1", 1, 1};
constexpr Field kFields[] = {ICLR0, ICLR1};
}  // namespace iclr
constexpr Field kBypassKey{"BYSEQ", 0, 16};
constexpr Field kSlock{"SLOCK", 0, 16};
constexpr uint32_t kCrOpMask = cr::OP.mask();
constexpr uint32_t kCrBusy = cr::BUSY.mask();
constexpr uint32_t kKey1 = 0x5A5A;
constexpr uint32_t kKey2 = 0xA5A5;

// ASSUMED: each SLOCK bit opens (1) or locks (0) 2 KiB of the array.
constexpr uint32_t kSlockRegionSize = kArraySize / kSlock.width;

// The counts the flash algorithms load, made for HCLK = 4 MHz. ASSUMED: the
// chip comes out of reset with these same counts.
struct TimingCounts {
    uint32_t tnvs = 32, tpgs = 23, tprog = 27, tserase = 18000, tmerase = 140000, tprcv = 24, tsrcv = 240, tmrcv = 1000;
};
constexpr TimingCounts kTimingAt4MHz{};
}  // namespace flash

enum class FlashOperation : uint8_t { None = 0, Program = 1, SectorErase = 2, ChipErase = 3 };

class ClockControlModel;

class FlashControllerModel : public Peripheral {
public:
    // Told after array bytes changed, so that code translated from them is dropped.
    using ArrayChanged = std::function<void(uint32_t address, uint32_t size)>;

    // `clock` holds the controller's gate; without one (a flash host's bare
    // controller) the gate counts as open.
    explicit FlashControllerModel(SimContext ctx, ClockControlModel* clock = nullptr);

    // The array the controller works on (the module's flash bytes).
    void attach_array(std::span<uint8_t> array, ArrayChanged changed = {});
    std::span<uint8_t> array() const { return array_; }

    // Every CPU store into 0..0x7FFF comes here instead of reaching the bytes.
    void array_store(uint32_t address, unsigned width, uint32_t value);

    void reset() override;
    uint32_t peek(uint32_t offset) const override;
    PollHint poll_hint(uint32_t offset) const override;

    bool busy() const { return busy_; }
    FlashOperation op() const { return static_cast<FlashOperation>(stored(flash::CR) & flash::kCrOpMask); }

    // Duration of `op` with the timing registers and HCLK as they are now.
    uint64_t operation_cycles(FlashOperation op) const;
    SimTime operation_time(FlashOperation op) const;

    // Fault injection: once `after` more operations have started normally,
    // every further operation keeps BUSY set for ever and changes nothing.
    void set_busy_stuck(bool stuck, uint32_t after = 0);
    // Fault injection: the next operation ends on the `reads`-th read of CR
    // (that read already finds BUSY clear) instead of after its duration.
    void set_busy_for_reads(uint32_t reads) { busy_reads_armed_ = reads; }

    struct Stats {
        uint64_t programs = 0;
        uint64_t sector_erases = 0;
        uint64_t chip_erases = 0;
        SimTime busy_time = 0;  // summed durations of the completed operations
    };
    const Stats& stats() const { return stats_; }
    void clear_stats() { stats_ = {}; }

protected:
    uint32_t on_read(const RegisterDef& reg, uint32_t stored) override;
    void on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t lanes) override;

private:
    enum class KeyState : uint8_t { Locked, FirstKey, Open };

    // False, with the access reported, while PERI_CLKEN.FLASH is closed.
    bool gate_open();
    bool sector_open(uint32_t address) const;
    void start(FlashOperation op, uint32_t address, unsigned width, uint32_t value);
    void complete();

    ClockControlModel* clock_;
    std::span<uint8_t> array_;
    ArrayChanged changed_;
    KeyState key_ = KeyState::Locked;
    bool busy_ = false;
    SimTime busy_until_ = 0;
    Scheduler::EventId completion_ = 0;
    struct Running {
        FlashOperation op;
        uint32_t address;
        unsigned width;
        uint32_t value;
        SimTime duration;
    };
    Running running_{};
    uint32_t busy_reads_armed_ = 0;  // 0: not armed
    uint32_t busy_reads_left_ = 0;   // while an operation ends by reads
    bool stuck_armed_ = false;
    uint32_t operations_before_stuck_ = 0;
    Stats stats_;
};

}  // namespace hc32sim
