// The Si446x (EZRadioPRO) vocabulary as the simulated Si4463 knows it:
// command codes, error codes, device states, interrupt bits, GPIO modes and
// the property map with reset values. Written from the chip's published
// command set, independently of the firmware's driver header, so that a wrong
// number on either side fails a test instead of passing on both.
#pragma once

#include <cstdint>
#include <span>

namespace hc32sim::si446x {

namespace cmd {
constexpr uint8_t kNop = 0x00;
constexpr uint8_t kPartInfo = 0x01;
constexpr uint8_t kPowerUp = 0x02;
constexpr uint8_t kFuncInfo = 0x10;
constexpr uint8_t kSetProperty = 0x11;
constexpr uint8_t kGetProperty = 0x12;
constexpr uint8_t kGpioPinCfg = 0x13;
constexpr uint8_t kGetAdcReading = 0x14;
constexpr uint8_t kFifoInfo = 0x15;
constexpr uint8_t kPacketInfo = 0x16;
constexpr uint8_t kIrCal = 0x17;
constexpr uint8_t kProtocolCfg = 0x18;
constexpr uint8_t kGetIntStatus = 0x20;
constexpr uint8_t kGetPhStatus = 0x21;
constexpr uint8_t kGetModemStatus = 0x22;
constexpr uint8_t kGetChipStatus = 0x23;
constexpr uint8_t kStartTx = 0x31;
constexpr uint8_t kStartRx = 0x32;
constexpr uint8_t kRequestDeviceState = 0x33;
constexpr uint8_t kChangeState = 0x34;
constexpr uint8_t kRxHop = 0x36;
constexpr uint8_t kReadCmdBuff = 0x44;
constexpr uint8_t kFrrARead = 0x50;
constexpr uint8_t kFrrBRead = 0x51;
constexpr uint8_t kFrrCRead = 0x53;
constexpr uint8_t kFrrDRead = 0x57;
constexpr uint8_t kWriteTxFifo = 0x66;
constexpr uint8_t kReadRxFifo = 0x77;
}  // namespace cmd

// CMD_ERR_STATUS values of GET_CHIP_STATUS.
namespace err {
constexpr uint8_t kNone = 0;
constexpr uint8_t kBadCommand = 16;
constexpr uint8_t kBadArg = 17;
constexpr uint8_t kCommandBusy = 18;
constexpr uint8_t kInvalidState = 19;
constexpr uint8_t kBadBootMode = 49;
constexpr uint8_t kBadProperty = 64;
}  // namespace err

// Device states as CHANGE_STATE and REQUEST_DEVICE_STATE number them.
enum class State : uint8_t {
    NoChange = 0,
    Sleep = 1,
    SpiActive = 2,
    Ready = 3,
    Ready2 = 4,
    TxTune = 5,
    RxTune = 6,
    Tx = 7,
    Rx = 8,
};

// INT_PEND / INT_STATUS group bits.
namespace group {
constexpr uint8_t kPh = 0x01;
constexpr uint8_t kModem = 0x02;
constexpr uint8_t kChip = 0x04;
}  // namespace group

namespace ph {
constexpr uint8_t kFilterMatch = 0x80;
constexpr uint8_t kFilterMiss = 0x40;
constexpr uint8_t kPacketSent = 0x20;
constexpr uint8_t kPacketRx = 0x10;
constexpr uint8_t kCrcError = 0x08;
constexpr uint8_t kAltCrcError = 0x04;
constexpr uint8_t kTxFifoAlmostEmpty = 0x02;
constexpr uint8_t kRxFifoAlmostFull = 0x01;
}  // namespace ph

namespace modem {
constexpr uint8_t kRssiLatch = 0x80;
constexpr uint8_t kPostamble = 0x40;
constexpr uint8_t kInvalidSync = 0x20;
constexpr uint8_t kRssiJump = 0x10;
constexpr uint8_t kRssi = 0x08;
constexpr uint8_t kInvalidPreamble = 0x04;
constexpr uint8_t kPreambleDetect = 0x02;
constexpr uint8_t kSyncDetect = 0x01;
}  // namespace modem

namespace chip {
constexpr uint8_t kCal = 0x40;
constexpr uint8_t kFifoUnderflowOverflow = 0x20;
constexpr uint8_t kStateChange = 0x10;
constexpr uint8_t kCmdError = 0x08;
constexpr uint8_t kChipReady = 0x04;
constexpr uint8_t kLowBatt = 0x02;
constexpr uint8_t kWut = 0x01;
}  // namespace chip

// GPIO_PIN_CFG modes (bits 5:0 of a pin byte; bit 6 is PULL_CTL).
namespace gpio_mode {
constexpr uint8_t kDoNothing = 0;
constexpr uint8_t kTristate = 1;
constexpr uint8_t kDrive0 = 2;
constexpr uint8_t kDrive1 = 3;
constexpr uint8_t kInput = 4;
constexpr uint8_t kCts = 8;
constexpr uint8_t kInvCts = 9;
constexpr uint8_t kTxState = 32;
constexpr uint8_t kRxState = 33;
constexpr uint8_t kPullCtl = 0x40;
constexpr uint8_t kModeMask = 0x3F;
}  // namespace gpio_mode

// Fast response register sources (FRR_CTL_x_MODE).
namespace frr {
constexpr uint8_t kDisabled = 0;
constexpr uint8_t kIntStatus = 1;
constexpr uint8_t kIntPend = 2;
constexpr uint8_t kIntPhStatus = 3;
constexpr uint8_t kIntPhPend = 4;
constexpr uint8_t kIntModemStatus = 5;
constexpr uint8_t kIntModemPend = 6;
constexpr uint8_t kIntChipStatus = 7;
constexpr uint8_t kIntChipPend = 8;
constexpr uint8_t kCurrentState = 9;
constexpr uint8_t kLatchedRssi = 10;
}  // namespace frr

// Property identifiers: group in the high byte, index in the low byte.
namespace prop {
constexpr uint16_t kGlobalXoTune = 0x0000;
constexpr uint16_t kGlobalConfig = 0x0003;
constexpr uint16_t kIntCtlEnable = 0x0100;
constexpr uint16_t kIntCtlPhEnable = 0x0101;
constexpr uint16_t kIntCtlModemEnable = 0x0102;
constexpr uint16_t kIntCtlChipEnable = 0x0103;
constexpr uint16_t kFrrCtlAMode = 0x0200;
constexpr uint16_t kPreambleTxLength = 0x1000;
constexpr uint16_t kPreambleConfigStd1 = 0x1001;
constexpr uint16_t kPreambleConfig = 0x1004;
constexpr uint16_t kSyncConfig = 0x1100;
constexpr uint16_t kSyncBits31_24 = 0x1101;
constexpr uint16_t kPktCrcConfig = 0x1200;
constexpr uint16_t kPktConfig1 = 0x1206;
constexpr uint16_t kPktLen = 0x1208;
constexpr uint16_t kPktLenFieldSource = 0x1209;
constexpr uint16_t kPktLenAdjust = 0x120A;
constexpr uint16_t kPktTxThreshold = 0x120B;
constexpr uint16_t kPktRxThreshold = 0x120C;
constexpr uint16_t kPktField1Length12_8 = 0x120D;  // field n at 0x120D + 4 (n - 1)
constexpr uint16_t kPktField2Length7_0 = 0x1212;
constexpr uint16_t kPktRxField1Length12_8 = 0x1221;  // receive field n at 0x1221 + 4 (n - 1)
constexpr uint16_t kModemModType = 0x2000;
constexpr uint16_t kModemDataRate2 = 0x2003;
constexpr uint16_t kModemTxNcoMode3 = 0x2006;
constexpr uint16_t kModemFreqDev2 = 0x200A;
constexpr uint16_t kModemClkgenBand = 0x2051;
constexpr uint16_t kPaMode = 0x2200;
constexpr uint16_t kPaPwrLvl = 0x2201;
constexpr uint16_t kFreqControlInte = 0x4000;
constexpr uint16_t kFreqControlFrac2 = 0x4001;
constexpr uint16_t kFreqControlChannelStep1 = 0x4004;
}  // namespace prop

// PKT_LEN fields.
namespace pkt_len {
constexpr uint8_t kInfinite = 0x40;
constexpr uint8_t kEndian = 0x20;
constexpr uint8_t kSize = 0x10;
constexpr uint8_t kInFifo = 0x08;
constexpr uint8_t kDstFieldMask = 0x07;
}  // namespace pkt_len
constexpr uint8_t kPktConfig1FieldSplit = 0x80;

// A property group: its number, how many properties it has, their reset values.
struct PropertyGroup {
    uint8_t group;
    std::span<const uint8_t> reset;
    const char* name;
};

// Every group the model knows; a property outside these is BAD_PROPERTY.
std::span<const PropertyGroup> property_groups();
const PropertyGroup* find_group(uint8_t group);

// Chip identity as PART_INFO and FUNC_INFO report it.
constexpr uint8_t kChipRev = 0x11;
constexpr uint16_t kPart = 0x4463;
constexpr uint8_t kPBuild = 0x00;
constexpr uint16_t kId = 0x0086;
constexpr uint8_t kCustomer = 0x00;
constexpr uint8_t kRomId = 0x06;  // rev C2 ROM
constexpr uint8_t kRevExt = 0x06;
constexpr uint8_t kRevBranch = 0x00;
constexpr uint8_t kRevInt = 0x00;
constexpr uint16_t kPatch = 0x0000;
constexpr uint8_t kFuncPro = 0x01;  // BOOT_OPTIONS / FUNC: the main (PRO) image

constexpr unsigned kFifoSize = 64;
constexpr unsigned kCmdBufferSize = 16;  // command and reply buffer
constexpr unsigned kMaxPropsPerCommand = 12;
constexpr uint32_t kXoMinHz = 25'000'000;
constexpr uint32_t kXoMaxHz = 32'000'000;

}  // namespace hc32sim::si446x
