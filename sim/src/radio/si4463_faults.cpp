#include "hc32sim/si4463_faults.hpp"

namespace hc32sim {

using namespace si446x;

Si4463SpiFaults::Si4463SpiFaults(Si4463& chip) : chip_(chip), frame_(chip.counters().frames) {}

std::optional<uint8_t> Si4463SpiFaults::byte_out() {
    if (chip_.counters().frames != frame_) {  // chip select fell since the last byte
        frame_ = chip_.counters().frames;
        route_ = Route::Through;  // until its first byte has come in
        first_byte_ = true;
    }
    std::optional<uint8_t> out = 0x00;  // a swallowed command's bytes read 0, as the chip's own would
    if (route_ != Route::Swallowed) {
        out = chip_.byte_out();  // polls still reach the chip
        // A hang that begins or ends during a poll shows from the next byte on.
        const bool busy = route_ == Route::Poll && chip_.power() != Si4463::Power::Off && hung();
        if (busy) out = 0x00;
    }
    return miso_stuck_ ? miso_stuck_ : out;
}

void Si4463SpiFaults::byte_in(uint8_t mosi) {
    if (first_byte_) {
        first_byte_ = false;
        route_ = route_frame(mosi);
    }
    if (route_ != Route::Swallowed) chip_.byte_in(mosi);
}

Si4463SpiFaults::Route Si4463SpiFaults::route_frame(uint8_t first_byte) {
    if (chip_.power() == Si4463::Power::Off) return Route::Through;
    switch (first_byte) {
        case cmd::kReadCmdBuff:
            return Route::Poll;
        case cmd::kWriteTxFifo:
        case cmd::kReadRxFifo:
        case cmd::kFrrARead:
        case cmd::kFrrBRead:
        case cmd::kFrrCRead:
        case cmd::kFrrDRead:
            return Route::Through;
        default:
            break;
    }
    if (hung()) return Route::Swallowed;
    if (commands_before_hang_) {
        if (*commands_before_hang_ == 0) {
            commands_before_hang_.reset();
            hung_since_reset_ = chip_.counters().resets;
            return Route::Swallowed;
        }
        --*commands_before_hang_;
    }
    return Route::Through;
}

bool Si4463SpiFaults::hung() {
    if (hung_since_reset_ && *hung_since_reset_ != chip_.counters().resets) hung_since_reset_.reset();
    return cts_never_ || hung_since_reset_;
}

Si4463ChipFaults::~Si4463ChipFaults() { tx_never_completes(false); }

void Si4463ChipFaults::brown_out() {
    chip_.set_supply(false);
    chip_.set_supply(true);
}

void Si4463ChipFaults::tx_never_completes(bool on) { chip_.fit_modulator(on ? &stuck_ : nullptr); }

}  // namespace hc32sim
