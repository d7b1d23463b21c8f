/*
 * Models flash programming and erasing on an array that the caller owns. A keyed write to CR
 * selects the operation, and a store into the array starts it once the checks on clock, address,
 * state and lock have passed. The array keeps its old contents while the operation is busy and
 * changes only on completion. Completion comes from a scheduler event or, when armed, from a
 * number of CR reads; an operation made to stick stays busy until reset.
 */
#include "hc32sim/flash_controller.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/core.h>

#include "hc32sim/chip_map.hpp"
#include "hc32sim/clock_control.hpp"

namespace hc32sim {

namespace {
using namespace flash;

// The field list of a register that holds one field.
template <const Field& F>
constexpr Field kOnly[] = {F};

constexpr RegisterDef kRegisters[] = {
    {TNVS, "TNVS", kTimingAt4MHz.tnvs, kTnvs.mask(), kOnly<kTnvs>},
    {TPGS, "TPGS", kTimingAt4MHz.tpgs, kTpgs.mask(), kOnly<kTpgs>},
    {TPROG, "TPROG", kTimingAt4MHz.tprog, kTprog.mask(), kOnly<kTprog>},
    {TSERASE, "TSERASE", kTimingAt4MHz.tserase, kTserase.mask(), kOnly<kTserase>},
    {TMERASE, "TMERASE", kTimingAt4MHz.tmerase, kTmerase.mask(), kOnly<kTmerase>},
    {TPRCV, "TPRCV", kTimingAt4MHz.tprcv, kTprcv.mask(), kOnly<kTprcv>},
    {TSRCV, "TSRCV", kTimingAt4MHz.tsrcv, kTsrcv.mask(), kOnly<kTsrcv>},
    {TMRCV, "TMRCV", kTimingAt4MHz.tmrcv, kTmrcv.mask(), kOnly<kTmrcv>},
    // BUSY is the controller's, never the writer's.
    {CR, "CR", 0, mask_of({cr::OP, cr::WAIT, cr::IE}), cr::kFields},
    {IFR, "IFR", 0, 0, ifr::kFields},
    {ICLR, "ICLR", 0, mask_of({iclr::ICLR0, iclr::ICLR1}), iclr::kFields},
    {BYPASS, "BYPASS", 0, 0, kOnly<kBypassKey>},  // keys are not stored
    {SLOCK, "SLOCK", 0, kSlock.mask(), kOnly<kSlock>},
};
static_assert(layout_fits(kRegisters, kControllerSize));
// A reset value that does not fit its field would be cut off by the first write.
static_assert([] {
    for (const RegisterDef& r : kRegisters)
        if (r.offset <= TMRCV && (r.reset & ~r.write_mask) != 0) return false;
    return true;
}());

// Relies on the timing registers lying at or below TMRCV. IFR, ICLR and BYPASS take writes without
// a key.
bool is_protected(uint32_t offset) { return offset <= TMRCV || offset == CR || offset == SLOCK; }

const char* operation_name(FlashOperation op) {
    switch (op) {
        case FlashOperation::Program:
            return "program";
        case FlashOperation::SectorErase:
            return "sector erase";
        case FlashOperation::ChipErase:
            return "chip erase";
        case FlashOperation::None:
            break;
    }
    return "none";
}
}  // namespace

FlashControllerModel::FlashControllerModel(SimContext ctx, ClockControlModel* clock)
    : Peripheral(ctx, "FLASH", kControllerBase, kControllerSize, kRegisters), clock_(clock) {}

// With no clock model attached the gate counts as open.
bool FlashControllerModel::gate_open() { return !clock_ || clock_->check_gate(chip::clk::peri_clken::FLASH, "FLASH"); }

void FlashControllerModel::attach_array(std::span<uint8_t> array, ArrayChanged changed) {
    if (array.size() < kArraySize) throw std::logic_error("flash controller: the array must hold 32 KiB");
    // Only a view is kept, so the array must outlive its use here. Anything beyond kArraySize is
    // left out of reach.
    array_ = array.first(kArraySize);
    changed_ = std::move(changed);
}

void FlashControllerModel::reset() {
    Peripheral::reset();
    // A running operation is dropped and the array stays as it was. Without the cancel it would
    // still complete after the reset.
    if (completion_ != 0) ctx_.scheduler.cancel(completion_);
    completion_ = 0;
    key_ = KeyState::Locked;
    busy_ = false;
    busy_until_ = 0;
    busy_reads_left_ = 0;
}

// after is the number of operations that still run normally: with 2, the third sticks. It stays
// armed, even across a reset, until called with false.
void FlashControllerModel::set_busy_stuck(bool stuck, uint32_t after) {
    stuck_armed_ = stuck;
    operations_before_stuck_ = after;
}

uint64_t FlashControllerModel::operation_cycles(FlashOperation op) const {
    switch (op) {
        case FlashOperation::Program:
            // The first term is widened so that the whole sum is done in 64 bits.
            return uint64_t{stored(TPGS)} + stored(TPROG) + stored(TPRCV);
        case FlashOperation::SectorErase:
            return uint64_t{stored(TNVS)} + stored(TSERASE) + stored(TSRCV);
        case FlashOperation::ChipErase:
            return uint64_t{stored(TNVS)} + stored(TMERASE) + stored(TMRCV);
        case FlashOperation::None:
            break;
    }
    return 0;
}

SimTime FlashControllerModel::operation_time(FlashOperation op) const {
    return ctx_.clock.cycle_time(operation_cycles(op));
}

// Shows BUSY without counting as a read, unlike on_read(), so looking at CR here cannot complete
// an operation.
uint32_t FlashControllerModel::peek(uint32_t offset) const {
    const uint32_t value = Peripheral::peek(offset);
    return (offset & ~3u) == CR && busy_ ? value | (kCrBusy >> (8 * (offset & 3))) : value;
}

PollHint FlashControllerModel::poll_hint(uint32_t offset) const {
    if (offset != CR) return {};
    // Skipped reads would not be counted, and the operation would then end at the wrong poll.
    if (busy_ && busy_reads_left_ != 0) return {};  // every read counts
    // CR changes only by a write or by the completion of the running operation.
    return {PollHint::Kind::Stable, busy_ && completion_ != 0 ? busy_until_ : kNever, 0};
}

uint32_t FlashControllerModel::on_read(const RegisterDef& reg, uint32_t stored_value) {
    if (!gate_open()) return 0;
    // The read that uses up the count already sees BUSY clear: with 3 armed, two reads show BUSY
    // and the third does not.
    if (reg.offset == CR && busy_ && busy_reads_left_ != 0 && --busy_reads_left_ == 0) complete();
    if (reg.offset == CR && busy_) return stored_value | kCrBusy;
    return stored_value;
}

void FlashControllerModel::on_write(const RegisterDef& reg, uint32_t old_value, uint32_t written, uint32_t /*lanes*/) {
    if (!gate_open()) {
        set_stored(reg.offset, old_value);
        return;
    }
    if (reg.offset == BYPASS) {
        const uint32_t key = kBypassKey.get(written);
        // Anything but the second key right after the first either restarts the sequence or locks
        // it.
        if (key_ == KeyState::FirstKey && key == kKey2) key_ = KeyState::Open;
        else key_ = key == kKey1 ? KeyState::FirstKey : KeyState::Locked;
        return;
    }
    if (!is_protected(reg.offset)) return;

    const bool had_key = key_ == KeyState::Open;
    // One key sequence pays for one protected write, whether or not that write is accepted.
    key_ = KeyState::Locked;
    if (!had_key) {
        set_stored(reg.offset, old_value);
        fault(fmt::format("write of {:#x} to {} without the key sequence was ignored", written, reg.name));
        return;
    }
    // Only CR is refused while busy. Timing registers may change, because the running operation
    // had its duration fixed at the start.
    if (reg.offset == CR && busy_) {
        set_stored(reg.offset, old_value);
        fault(fmt::format("write of {:#x} to CR while BUSY was ignored", written));
    }
}

bool FlashControllerModel::sector_open(uint32_t address) const {
    // Each SLOCK bit covers one region, so an address in the second region tests bit 1. The caller
    // has already limited the address to the array.
    return (stored(SLOCK) >> (address / kSlockRegionSize)) & 1u;
}

void FlashControllerModel::array_store(uint32_t address, unsigned width, uint32_t value) {
    const FlashOperation operation = op();
    // Without its clock the controller starts nothing.
    if (!gate_open()) return;
    // The first test is needed because the sum can wrap: 0xFFFFFFFC + 4 is 0 and would pass the
    // second. width must not be 0.
    if (address >= kArraySize || address + width > kArraySize || address % width != 0) {
        fault(fmt::format("{}-bit store at {:#x} is not an aligned flash address", 8 * width, address));
        return;
    }
    if (array_.empty()) {
        fault("store to flash with no array attached");
        return;
    }
    if (busy_) {
        fault(fmt::format("store of {:#x} to flash at {:#x} while BUSY ({} running) changed nothing", value, address,
                          operation_name(running_.op)));
        return;
    }
    if (operation == FlashOperation::None) {
        fault(
            fmt::format("store of {:#x} to flash at {:#x} with no operation set (OP = 0) changed "
                        "nothing",
                        value, address));
        return;
    }
    // A chip erase touches every region, so all the lock bits must be open; the other operations
    // need only the region of the address.
    const bool open = operation == FlashOperation::ChipErase ? (stored(SLOCK) & kSlock.mask()) == kSlock.mask()
                                                             : sector_open(address);
    if (!open) {
        fault(fmt::format("{} at {:#x} refused: SLOCK = {:#06x} keeps it locked", operation_name(operation), address,
                          stored(SLOCK)));
        return;
    }
    start(operation, address, width, value);
}

void FlashControllerModel::start(FlashOperation operation, uint32_t address, unsigned width, uint32_t value) {
    busy_ = true;
    // A snapshot, so that later register writes cannot alter the operation or its duration.
    running_ = {operation, address, width, value, operation_time(operation)};
    bool stick = false;
    if (stuck_armed_) {
        // The counter stays at 0 once it gets there, so later operations stick as well while this
        // is armed.
        if (operations_before_stuck_ == 0) stick = true;
        else --operations_before_stuck_;
    }
    completion_ = 0;
    busy_until_ = kNever;
    // Nothing is scheduled, so BUSY stays set.
    if (stick) return;
    if (busy_reads_armed_ != 0) {
        busy_reads_left_ = busy_reads_armed_;
        // Armed for one operation only; the next one is timed by the scheduler again.
        busy_reads_armed_ = 0;
        return;
    }
    busy_until_ = ctx_.scheduler.now() + running_.duration;
    completion_ = ctx_.scheduler.after(running_.duration, [this] { complete(); });
}

void FlashControllerModel::complete() {
    const Running r = running_;
    // Cleared before changed_ is called, so the callback finds the controller idle.
    busy_ = false;
    completion_ = 0;
    busy_reads_left_ = 0;
    stats_.busy_time += r.duration;
    uint32_t first = r.address;
    uint32_t size = r.width;
    switch (r.op) {
        case FlashOperation::Program:
            // Programming can only clear bits: 0xF0 written over 0x3C leaves 0x30. The lowest byte
            // of the value goes to the lowest address.
            for (unsigned i = 0; i < r.width; ++i) array_[r.address + i] &= static_cast<uint8_t>(r.value >> (8 * i));
            ++stats_.programs;
            break;
        case FlashOperation::SectorErase:
            // The store may hit anywhere in the sector; its address is rounded down to the sector
            // start.
            first = r.address - r.address % kSectorSize;
            size = kSectorSize;
            std::fill_n(array_.begin() + first, size, uint8_t{0xFF});
            ++stats_.sector_erases;
            break;
        case FlashOperation::ChipErase:
            first = 0;
            size = kArraySize;
            std::fill(array_.begin(), array_.end(), uint8_t{0xFF});
            ++stats_.chip_erases;
            break;
        case FlashOperation::None:
            return;
    }
    // Called after the array is final, with the whole range affected: a full sector for a sector
    // erase, not just the stored width.
    if (changed_) changed_(first, size);
}

}  // namespace hc32sim
