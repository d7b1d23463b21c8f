// The build's radio configuration table and its compile-time checks. The
// table is a list of whole Si446x commands, each behind its length byte, and
// ends with a 0 length.
#include "radio_config.h"
#include "si446x_port.h"

namespace si446x {

extern "C" constexpr uint8_t config_table[] = RADIO_CONFIGURATION_DATA_ARRAY;

namespace {

constexpr uint16_t kTableSize = RADIO_CONFIGURATION_DATA_ARRAY_SIZE;
constexpr uint16_t kTerminatorIndex = kTableSize - 1;
constexpr uint8_t kRecordCount = RADIO_CONFIGURATION_DATA_RECORD_COUNT;
constexpr uint8_t kMinRecord = 5;
constexpr uint8_t kMaxRecord = 16;         // the radio's command buffer
constexpr uint8_t kMaxPropertyCount = 12;  // one SET_PROPERTY on the chip
constexpr uint8_t kPowerUpLength = 7;

struct TableWalk {
    bool records_valid;
    uint8_t records;
    uint16_t terminator;
};

// The walk SI446x_Config_Init makes at run time, checking every record.
constexpr TableWalk walk_table() {
    TableWalk w{true, 0, 0};
    uint16_t j = 0;
    while (j < kTableSize && config_table[j] != 0) {
        const uint8_t length = config_table[j];
        if (length < kMinRecord || length > kMaxRecord || j + 1u + length >= kTableSize) {
            return {false, w.records, j};
        }
        const uint8_t* cmd = &config_table[j + 1];
        if (cmd[0] == SI446X_CMD_SET_PROPERTY) {
            const uint8_t count = cmd[2];
            if (count < 1 || count > kMaxPropertyCount || length != 4 + count) {
                return {false, w.records, j};
            }
        }
        ++w.records;
        j = static_cast<uint16_t>(j + 1 + length);
    }
    w.terminator = j;
    return w;
}

constexpr bool first_record_is_power_up() {
    constexpr uint32_t xo = RADIO_CONFIGURATION_DATA_RADIO_XO_FREQ;
    return config_table[0] == kPowerUpLength && config_table[1] == SI446X_CMD_POWER_UP &&
           config_table[4] == static_cast<uint8_t>(xo >> 24) && config_table[5] == static_cast<uint8_t>(xo >> 16) &&
           config_table[6] == static_cast<uint8_t>(xo >> 8) && config_table[7] == static_cast<uint8_t>(xo);
}

static_assert(sizeof config_table == kTableSize, "table size as its header gives it");
static_assert(walk_table().records_valid, "every record is 5..16 bytes; SET_PROPERTY length is 4 + count, count 1..12");
static_assert(walk_table().terminator == kTerminatorIndex, "terminator is the last byte");
static_assert(walk_table().records == kRecordCount, "record count of this crystal's table");
static_assert(first_record_is_power_up(), "record 1 is POWER_UP with this build's XO_FREQ");

}  // namespace
}  // namespace si446x
