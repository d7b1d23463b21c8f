/*
 * Turns the chip's property bytes into figures for the air: Hz, bits per second and simulated
 * time. Si4463::settings() first unpacks the properties into the plain integers of a
 * RadioSettings, and the methods there derive each figure from those integers on demand. air()
 * gathers the figures of one channel into an AirSetting.
 */
#include <cmath>

#include "hc32sim/si4463.hpp"

namespace hc32sim {

namespace {
constexpr uint64_t kFracOne = 1u << 19;

// Rounds to nearest, halves upward. 128 bits are needed because bit_time() multiplies by kSecond,
// which can pass 64 bits; den must not be 0.
uint64_t rounded_div(unsigned __int128 num, unsigned __int128 den) {
    return static_cast<uint64_t>((num + den / 2) / den);
}
}  // namespace

// With inte 60, frac 2^19 (worth 1.0), npresc 2, outdiv 4 and a 30 MHz crystal, channel 0 gives 61
// * 2 * 30 MHz / 4 = 915 MHz.
uint64_t RadioSettings::carrier_hz(uint8_t channel) const {
    if (outdiv == 0) return 0;
    unsigned __int128 n =
        static_cast<unsigned __int128>(inte) * kFracOne + frac + static_cast<unsigned __int128>(channel) * step;
    return rounded_div(n * npresc * xo_hz, static_cast<unsigned __int128>(outdiv) * kFracOne);
}

uint32_t RadioSettings::channel_step_hz() const {
    if (outdiv == 0) return 0;
    return static_cast<uint32_t>(rounded_div(static_cast<unsigned __int128>(step) * npresc * xo_hz,
                                             static_cast<unsigned __int128>(outdiv) * kFracOne));
}

uint32_t RadioSettings::deviation_hz() const {
    if (outdiv == 0) return 0;
    return static_cast<uint32_t>(rounded_div(static_cast<unsigned __int128>(freq_dev) * npresc * xo_hz,
                                             static_cast<unsigned __int128>(outdiv) * kFracOne));
}

double RadioSettings::data_rate_bps() const {
    if (ncomod == 0 || txosr_factor == 0) return 0;
    return static_cast<double>(data_rate) * xo_hz / (static_cast<double>(ncomod) * txosr_factor);
}

// At data_rate 1,000,000, ncomod 30,000,000, factor 10 and a 30 MHz crystal a bit lasts 10 us.
// Settings that give no rate yield 0, which makes air_time() 0 too.
SimTime RadioSettings::bit_time() const {
    if (data_rate == 0 || ncomod == 0 || xo_hz == 0) return 0;
    return rounded_div(static_cast<unsigned __int128>(ncomod) * txosr_factor * kSecond,
                       static_cast<unsigned __int128>(data_rate) * xo_hz);
}

SimTime RadioSettings::air_time(unsigned bytes) const {
    return (preamble_bits + 8ull * sync.size() + 8ull * bytes) * bit_time();
}

AirSetting RadioSettings::air(uint8_t channel) const {
    AirSetting a;
    a.carrier_hz = carrier_hz(channel);
    a.deviation_hz = deviation_hz();
    a.data_rate_bps = data_rate_bps();
    a.modulation = modulation;
    a.sync = sync;
    return a;
}

RadioSettings Si4463::settings() const {
    using namespace si446x;
    static constexpr unsigned kOutdiv[8] = {4, 6, 8, 12, 16, 24, 24, 24};
    static constexpr unsigned kTxosr[4] = {10, 40, 20, 10};
    RadioSettings s;
    s.xo_hz = xtal_hz_;
    s.modulation = prop(prop::kModemModType) & 0x07;
    uint8_t band = prop(prop::kModemClkgenBand);
    s.npresc = (band & 0x08) ? 2 : 4;
    s.outdiv = kOutdiv[band & 0x07];
    s.inte = prop(prop::kFreqControlInte);
    // Twenty bits are kept while kFracOne is 2^19, so frac can add almost 2 to inte.
    s.frac = prop_be(prop::kFreqControlFrac2, 3) & 0xFFFFF;
    s.step = prop_be(prop::kFreqControlChannelStep1, 2);
    s.freq_dev = prop_be(prop::kModemFreqDev2, 3) & 0x1FFFF;
    s.data_rate = prop_be(prop::kModemDataRate2, 3);
    uint32_t nco = prop_be(prop::kModemTxNcoMode3, 4);
    s.ncomod = nco & 0x03FFFFFF;
    s.txosr_factor = kTxosr[(nco >> 26) & 0x03];
    // PREAMBLE_CONFIG.LENGTH_CONFIG (bit 4): the length counts bytes, else nibbles.
    bool in_bytes = prop(prop::kPreambleConfig) & 0x10;
    s.preamble_bits = prop(prop::kPreambleTxLength) * (in_bytes ? 8u : 4u);
    s.preamble_threshold_bits = prop(prop::kPreambleConfigStd1) & 0x7F;
    uint8_t sync_config = prop(prop::kSyncConfig);
    if (!(sync_config & 0x80)) {  // SKIP_TX clear: the sync word is sent
        // The low two bits hold the length less one: 0x01 takes two bytes, starting at the first
        // sync property.
        for (unsigned i = 0; i <= (sync_config & 0x03u); ++i) {
            s.sync.push_back(prop(static_cast<uint16_t>(prop::kSyncBits31_24 + i)));
        }
    }
    return s;
}

}  // namespace hc32sim
