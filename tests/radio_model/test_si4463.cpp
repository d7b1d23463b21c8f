// The Si4463 model on its own, driven through its SPI interface, and the
// fault layers around it.
#include <gtest/gtest.h>

#include "hc32sim/net.hpp"
#include "hc32sim/si4463_faults.hpp"
#include "radio_bench.hpp"

using namespace radio_test;
using Outcome = Si4463::Command::Outcome;

namespace {

constexpr uint32_t kXo26 = 26'000'000;
const Bytes kPowerUp26 = {0x02, 0x01, 0x00, 0x01, 0x8C, 0xBA, 0x80};

class RadioTest : public ::testing::Test {
protected:
    Scheduler s;
    Si4463 radio{s, kXo26};
    Si4463SpiFaults spi_faults{radio};  // passes everything through until a case switches a fault on
    SpiHost host{s, radio, spi_faults};

    // Shutdown pulse; returns with SDN just released.
    void reset() {
        radio.set_nsel(true);
        radio.set_sdn(true);
        host.pass(10 * kMillisecond);
        radio.set_sdn(false);
    }
    void power_up() {
        reset();
        host.command(kPowerUp26);
        ASSERT_NE(host.wait_cts(), kNever);
    }
    uint8_t cmd_error() { return host.chip_status().at(2); }
};

// One suite per part of the chip, so that a filter picks one.
using Si4463Power = RadioTest;
using Si4463Commands = RadioTest;
using Si4463Packets = RadioTest;
using Si4463Faults = RadioTest;

TEST_F(Si4463Power, PowerOnResetHoldsCtsLowForItsDurationAndIgnoresCommands) {
    reset();
    SimTime released = s.now();
    host.frame({0x01});  // PART_INFO during the reset: not even an error
    SimTime waited = host.wait_cts();
    ASSERT_NE(waited, kNever);
    EXPECT_GE(s.now() - released, Si4463Timing::kPowerOnReset);
    EXPECT_LT(s.now() - released, Si4463Timing::kPowerOnReset + 100 * kMicrosecond);
    ASSERT_FALSE(radio.commands().empty());
    EXPECT_EQ(radio.commands().front().outcome, Outcome::Ignored);
    EXPECT_EQ(radio.power(), Si4463::Power::Boot);
    EXPECT_EQ(cmd_error(), 0);
}

TEST_F(Si4463Power, AClockAboveTenMegahertzIsAWarningOnce) {
    radio.clocked_at(Si4463::kMaxSckHz);
    EXPECT_TRUE(radio.warnings().empty());
    radio.clocked_at(12'000'000);
    radio.clocked_at(12'000'000);
    ASSERT_EQ(radio.warnings().size(), 1u);
    EXPECT_NE(radio.warnings()[0].find("SCK at 12.000 MHz is above the Si4463's 10 MHz maximum"), std::string::npos)
        << radio.warnings()[0];
}

TEST_F(Si4463Power, ShutdownFloatsSdoAndAnswersNothing) {
    radio.set_sdn(true);
    EXPECT_EQ(host.frame({0x44, 0xFF, 0xFF}), Bytes(3, kFloatingByte));
    EXPECT_EQ(radio.power(), Si4463::Power::Off);
}

TEST_F(Si4463Power, BootModeAcceptsOnlyTheBootCommands) {
    reset();
    // Accepted before POWER_UP: identity and status.
    Bytes part = host.query({0x01}, 8);
    EXPECT_EQ(part, (Bytes{si446x::kChipRev, 0x44, 0x63, si446x::kPBuild, si446x::kId >> 8, si446x::kId & 0xFF,
                           si446x::kCustomer, si446x::kRomId}));
    EXPECT_EQ(cmd_error(), 0);
    const Bytes accepted[] = {{0x00}, {0x01}, {0x10}, {0x23, 0xFF}};  // NOP, PART_INFO, FUNC_INFO, GET_CHIP_STATUS
    for (const Bytes& c : accepted) {
        host.command(c);
        EXPECT_EQ(radio.commands().back().outcome, Outcome::Accepted) << "command 0x" << std::hex << int(c[0]);
    }
    EXPECT_EQ(cmd_error(), 0);
    const Bytes refused[] = {{0x12, 0x00, 0x01, 0x00},
                             {0x11, 0x00, 0x01, 0x00, 0x40},
                             {0x15, 0x03},
                             {0x32, 0, 0, 0, 0, 0, 0, 0},
                             {0x34, 0x03},
                             {0x20}};
    for (const Bytes& c : refused) {
        host.command(c);
        Bytes st = host.chip_status();
        EXPECT_TRUE(st[0] & si446x::chip::kCmdError) << "command 0x" << std::hex << int(c[0]);
        EXPECT_EQ(st[2], si446x::err::kBadCommand);
        EXPECT_EQ(st[3], c[0]);
        host.query({0x23, 0x00}, 4);  // clear
    }
    EXPECT_EQ(radio.power(), Si4463::Power::Boot);
}

TEST_F(Si4463Power, PowerUpCalibratesBeforeCtsAndEndsReady) {
    reset();
    ASSERT_NE(host.wait_cts(), kNever);
    host.frame(kPowerUp26);
    SimTime sent = s.now();
    ASSERT_NE(host.wait_cts(), kNever);
    EXPECT_GE(s.now() - sent, Si4463Timing::kPowerUp);
    EXPECT_LT(s.now() - sent, Si4463Timing::kPowerUp + 100 * kMicrosecond);
    EXPECT_EQ(radio.power(), Si4463::Power::Up);
    EXPECT_EQ(host.device_state(), uint8_t(si446x::State::Ready));
    EXPECT_TRUE(radio.chip_pend() & si446x::chip::kChipReady);
    EXPECT_TRUE(radio.warnings().empty());
}

TEST_F(Si4463Power, PowerUpArgumentsAreChecked) {
    struct Case {
        Bytes command;
        uint8_t error;
        bool warns;
    };
    const Case cases[] = {
        {{0x02, 0x02, 0x00, 0x01, 0x8C, 0xBA, 0x80}, si446x::err::kBadBootMode, false},  // not the PRO image
        {{0x02, 0x01, 0x00, 0x01, 0x31, 0x2D, 0x00}, si446x::err::kBadArg, false},       // 20 MHz
        {{0x02, 0x01, 0x00, 0x01, 0xC9, 0xC3, 0x80}, si446x::err::kNone, true},          // 30 MHz on a 26 MHz crystal
    };
    for (const Case& c : cases) {
        Si4463 r{s, kXo26};
        SpiHost h{s, r};
        r.set_sdn(false);
        h.command(c.command);
        EXPECT_EQ(h.chip_status().at(2), c.error);
        EXPECT_EQ(r.power() == Si4463::Power::Up, c.error == si446x::err::kNone);
        EXPECT_EQ(!r.warnings().empty(), c.warns);
    }
}

TEST_F(Si4463Commands, ReplyStaysInTheBufferUntilTheNextCommand) {
    power_up();
    host.command({0x10});
    Bytes first = host.reply(6);
    EXPECT_EQ(first, (Bytes{si446x::kRevExt, si446x::kRevBranch, si446x::kRevInt, 0, 0, si446x::kFuncPro}));
    EXPECT_EQ(host.reply(6), first);  // read again: same reply
    // Beyond the reply the buffer reads 0; SDO reads 0 during the command byte.
    Bytes raw = host.frame({0x44, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(raw, (Bytes{0x00, 0xFF, si446x::kRevExt, si446x::kRevBranch, si446x::kRevInt, 0, 0, si446x::kFuncPro,
                          0x00, 0x00}));
    host.command({0x33});
    EXPECT_EQ(host.reply(2), (Bytes{uint8_t(si446x::State::Ready), 0}));
}

TEST_F(Si4463Commands, AShortenedLogKeepsTheLatestFramesAndCountsTheRest) {
    power_up();
    for (uint8_t property = 0; property < 5; ++property) {
        host.command({0x12, 0x00, 0x01, property});
        ASSERT_NE(host.wait_cts(), kNever);
    }
    const std::deque<Si4463::Command> full = radio.commands();
    const uint64_t dropped = radio.counters().log_dropped;
    ASSERT_GT(full.size(), 3u);

    radio.set_log_length(3);
    ASSERT_EQ(radio.commands().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(radio.commands()[i].time, full[full.size() - 3 + i].time);
        EXPECT_EQ(radio.commands()[i].bytes, full[full.size() - 3 + i].bytes);
    }
    EXPECT_EQ(radio.counters().log_dropped, dropped + full.size() - 3);

    host.frame({0x01});  // one more frame: the oldest kept one goes
    ASSERT_EQ(radio.commands().size(), 3u);
    EXPECT_EQ(radio.commands().back().bytes, Bytes{0x01});
    EXPECT_EQ(radio.commands().front().time, full[full.size() - 2].time);
    EXPECT_EQ(radio.counters().log_dropped, dropped + full.size() - 2);
}

TEST_F(Si4463Commands, CommandWhileBusyIsRejectedAndTheRunningOneCompletes) {
    reset();
    ASSERT_NE(host.wait_cts(), kNever);
    host.frame(kPowerUp26);
    EXPECT_FALSE(host.cts());  // READ_CMD_BUFF is fine while busy and does not disturb it
    host.frame({0x01});        // PART_INFO while POWER_UP runs
    ASSERT_NE(host.wait_cts(), kNever);
    EXPECT_EQ(radio.power(), Si4463::Power::Up);
    Bytes st = host.chip_status();
    EXPECT_TRUE(st[0] & si446x::chip::kCmdError);
    EXPECT_EQ(st[2], si446x::err::kCommandBusy);
    EXPECT_EQ(st[3], 0x01);
    EXPECT_EQ(radio.commands().back().outcome, Outcome::Accepted);  // the GET_CHIP_STATUS itself
    EXPECT_EQ(radio.commands()[radio.commands().size() - 2].outcome, Outcome::Busy);
    // Clearing CMD_ERROR clears the error code as well.
    host.query({0x23, uint8_t(~si446x::chip::kCmdError)}, 4);
    EXPECT_EQ(cmd_error(), 0);
}

TEST_F(Si4463Commands, FifoAndFastResponseCommandsBypassCts) {
    power_up();
    host.command({0x15, 0x03});
    host.frame({0x17, 0x56, 0x10, 0xCA, 0xF0});  // IRCAL running: CTS low
    host.frame({0x66, 0xA1, 0xA2, 0xA3});
    Bytes frr = host.frame({0x50, 0x00, 0x00, 0x00, 0x00});  // A, B, C, D
    EXPECT_FALSE(host.cts());
    EXPECT_EQ(radio.tx_fifo(), (std::deque<uint8_t>{0xA1, 0xA2, 0xA3}));
    // FRR reset modes: A INT_STATUS, B INT_PEND, C CURRENT_STATE, D disabled.
    EXPECT_EQ(frr[3], uint8_t(si446x::State::Ready));
    EXPECT_EQ(frr[4], 0x00);
    EXPECT_EQ(cmd_error(), 0);
    EXPECT_EQ(radio.fifo_transfers().back().bytes, (Bytes{0xA1, 0xA2, 0xA3}));
}

TEST_F(Si4463Commands, PropertiesStartAtTheChipResetValues) {
    power_up();
    const std::pair<uint16_t, uint8_t> resets[] = {
        {0x0000, 0x40},                                  // GLOBAL_XO_TUNE
        {0x0100, 0x04},                                  // INT_CTL_ENABLE: chip group only
        {0x0103, 0x04},                                  // INT_CTL_CHIP_ENABLE: CHIP_READY
        {0x1000, 0x08},                                  // PREAMBLE_TX_LENGTH
        {0x1101, 0x2D},                                  // SYNC_BITS_31_24
        {0x1102, 0xD4},                                  // SYNC_BITS_23_16
        {0x120B, 0x30},                                  // PKT_TX_THRESHOLD
        {0x120C, 0x30},                                  // PKT_RX_THRESHOLD
        {0x1208, 0x00},                                  // PKT_LEN
        {0x2003, 0x0F},                                  // MODEM_DATA_RATE 1,000,000
        {0x2004, 0x42}, {0x2005, 0x40}, {0x2051, 0x08},  // MODEM_CLKGEN_BAND
        {0x2201, 0x7F},                                  // PA_PWR_LVL
        {0x4000, 0x3C},                                  // FREQ_CONTROL_INTE
        {0x4001, 0x08},                                  // FREQ_CONTROL_FRAC_2
    };
    for (auto [id, value] : resets) {
        EXPECT_EQ(host.property(id), value) << std::hex << id;
        EXPECT_EQ(radio.property(id), value) << std::hex << id;
    }
    // A run of values in one GET_PROPERTY.
    EXPECT_EQ(host.query({0x12, 0x11, 0x05, 0x00}, 5), (Bytes{0x01, 0x2D, 0xD4, 0x2D, 0xD4}));
}

TEST_F(Si4463Commands, PropertyWritesAreCheckedAndReadBack) {
    power_up();
    host.command({0x11, 0x12, 0x03, 0x08, 0x2A, 0x01, 0x00});
    EXPECT_EQ(host.query({0x12, 0x12, 0x03, 0x08}, 3), (Bytes{0x2A, 0x01, 0x00}));
    EXPECT_EQ(cmd_error(), 0);
    struct Case {
        Bytes command;
        uint8_t error;
    };
    const Case cases[] = {
        {{0x11, 0x05, 0x01, 0x00, 0x11}, si446x::err::kBadProperty},  // no group 0x05
        {{0x11, 0x00, 0x01, 0x0A, 0x11}, si446x::err::kBadProperty},  // GLOBAL has 10 properties
        {{0x11, 0x12, 13, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, si446x::err::kBadArg},  // 13 > 12
        {{0x12, 0x12, 17, 0x00}, si446x::err::kBadArg},  // reply longer than the buffer
        {{0x99}, si446x::err::kBadCommand},
    };
    for (const Case& c : cases) {
        host.command(c.command);
        EXPECT_EQ(cmd_error(), c.error) << "command 0x" << std::hex << int(c.command[0]);
        host.query({0x23, 0x00}, 4);
    }
    EXPECT_EQ(radio.property(0x1200), 0x00);  // the refused 13-value write changed nothing
    // Bytes beyond the 16-byte command buffer are dropped.
    host.command({0x11, 0x12, 0x0C, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE});
    EXPECT_EQ(radio.commands().back().dropped, 2u);
    EXPECT_EQ(radio.property(0x120B), 12);  // the 12th value: the 16th byte of the frame
    EXPECT_EQ(radio.property(0x120C), 0x30);
}

TEST_F(Si4463Commands, InterruptStatusReportsThenClearsByMask) {
    power_up();
    // After POWER_UP: CHIP_READY pending, TX FIFO almost empty (it is empty).
    Bytes r = host.int_status(0xFF, 0xFF, 0xFF);
    EXPECT_EQ(r[0], si446x::group::kChip);  // INT_PEND: only the chip group is enabled at reset
    EXPECT_TRUE(r[2] & si446x::ph::kTxFifoAlmostEmpty);
    EXPECT_TRUE(r[6] & si446x::chip::kChipReady);
    // Keep PH (1 bits), clear CHIP (0 bits): the reply shows the values before clearing.
    r = host.int_status(0xFF, 0xFF, 0x00);
    EXPECT_TRUE(r[6] & si446x::chip::kChipReady);
    r = host.int_status(0xFF, 0xFF, 0xFF);
    EXPECT_EQ(r[6], 0x00);
    EXPECT_TRUE(r[7] & si446x::chip::kChipReady);  // status is the condition, still true
    EXPECT_TRUE(r[2] & si446x::ph::kTxFifoAlmostEmpty);
    // No arguments: everything cleared.
    host.command({0x20});
    r = host.reply(8);
    EXPECT_TRUE(r[2] & si446x::ph::kTxFifoAlmostEmpty);
    EXPECT_EQ(host.int_status(), (Bytes{0x00, r[1], 0x00, r[3], 0x00, r[5], 0x00, r[7]}));
}

TEST_F(Si4463Commands, NirqFollowsEnabledPendingInterrupts) {
    Net nirq("P26");
    char pull = 0;
    nirq.drive(&pull, Drive::pull(true));
    Si4463::Pins pins;
    pins.nirq = &nirq;
    radio.connect(pins);
    power_up();
    EXPECT_FALSE(nirq.level());  // CHIP_READY with the reset enables
    host.set_property(0x0100, 0x00);
    ASSERT_NE(host.wait_cts(), kNever);
    EXPECT_TRUE(nirq.level());
    host.set_property(0x0100, 0x04);
    ASSERT_NE(host.wait_cts(), kNever);
    EXPECT_FALSE(nirq.level());
    host.int_status(0xFF, 0xFF, 0x00);
    EXPECT_TRUE(nirq.level());
}

TEST_F(Si4463Commands, FifoOverflowAndUnderflowStayUntilFifoReset) {
    power_up();
    Bytes write(1 + 65, 0x55);
    write[0] = 0x66;
    host.frame(write);
    EXPECT_EQ(radio.tx_fifo().size(), 64u);
    Bytes info = host.query({0x15, 0x00}, 2);
    EXPECT_EQ(info, (Bytes{0, 0}));  // RX count 0, TX space 0
    EXPECT_TRUE(host.int_status(0xFF, 0xFF, 0x00)[6] & si446x::chip::kFifoUnderflowOverflow);
    EXPECT_TRUE(host.int_status(0xFF, 0xFF, 0x00)[6] & si446x::chip::kFifoUnderflowOverflow);  // not cleared
    EXPECT_EQ(host.query({0x15, 0x01}, 2), (Bytes{0, 64}));                                    // TX reset
    EXPECT_FALSE(host.int_status(0xFF, 0xFF, 0x00)[6] & si446x::chip::kFifoUnderflowOverflow);
    // Reading an empty RX FIFO underflows and yields 0.
    EXPECT_EQ(host.frame({0x77, 0xFF, 0xFF}), (Bytes{0x00, 0x00, 0x00}));
    EXPECT_TRUE(host.int_status()[6] & si446x::chip::kFifoUnderflowOverflow);
    host.query({0x15, 0x02}, 2);
    // START_TX with an empty TX FIFO underflows and sends nothing.
    host.command({0x31, 0x00, 0x00, 0x00, 0x05});
    ASSERT_NE(host.wait_cts(), kNever);
    host.pass(kMillisecond);
    EXPECT_TRUE(host.int_status()[6] & si446x::chip::kFifoUnderflowOverflow);
    EXPECT_EQ(host.device_state(), uint8_t(si446x::State::Ready));
    EXPECT_EQ(radio.counters().packets_sent, 0u);
}

TEST_F(Si4463Commands, StateChangesTakeTheSequencerTimes) {
    power_up();
    struct Case {
        uint8_t to;
        SimTime at_least;
    };
    // From READY, in order: each line starts where the previous one ended.
    const Case cases[] = {
        {6, Si4463Timing::kTune},         // READY -> RX_TUNE
        {8, Si4463Timing::kTune},         // RX_TUNE -> RX
        {7, 2 * Si4463Timing::kTune},     // RX -> TX (150 us), with an empty FIFO: underflow, READY
        {3, Si4463Timing::kStateChange},  // READY -> READY
        {2, Si4463Timing::kStateChange},  // SPI_ACTIVE
    };
    for (const Case& c : cases) {
        ASSERT_NE(host.wait_cts(), kNever);
        host.frame({0x34, c.to});
        SimTime sent = s.now();
        ASSERT_NE(host.wait_cts(), kNever);
        EXPECT_GE(s.now() - sent, c.at_least) << "to state " << int(c.to);
        EXPECT_LT(s.now() - sent, c.at_least + 60 * kMicrosecond) << "to state " << int(c.to);
    }
    // Sleep is left by the next SPI access: SLEEP is never reported.
    host.command({0x34, 0x01});
    ASSERT_NE(host.wait_cts(), kNever);
    EXPECT_EQ(host.device_state(), uint8_t(si446x::State::SpiActive));
    host.command({0x34, 0x09});
    EXPECT_EQ(cmd_error(), si446x::err::kBadArg);
}

TEST_F(Si4463Commands, GpioPinsShowTheConfiguredStates) {
    Net gpio2("P15"), gpio3("P03"), gpio0("P33");
    Si4463::Pins pins;
    pins.gpio = {&gpio0, nullptr, &gpio2, &gpio3};
    radio.connect(pins);
    bring_up(host, radio, table_26mhz(), kXo26);
    ASSERT_NE(host.wait_cts(), kNever);
    EXPECT_EQ(radio.state(), si446x::State::Rx);
    EXPECT_TRUE(gpio2.level());
    EXPECT_FALSE(gpio3.level());
    EXPECT_EQ(gpio0.drive_of(&radio), Drive::off());  // GPIO0 left alone for the button
    send_packet(host, {1, 2, 3});
    ASSERT_NE(host.wait_cts(), kNever);
    EXPECT_EQ(radio.state(), si446x::State::Tx);
    EXPECT_FALSE(gpio2.level());
    EXPECT_TRUE(gpio3.level());
    host.pass(radio.settings().air_time(4));
    EXPECT_EQ(radio.state(), si446x::State::Ready);
    EXPECT_FALSE(gpio3.level());
    // The GPIO_PIN_CFG reply carries each pin's level in bit 7.
    Bytes cfg = host.query({0x13, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 7);
    EXPECT_EQ(cfg[0], 0x80 | 0x03);  // DRIVE1, high
    EXPECT_EQ(cfg[2], 0x61);
    EXPECT_EQ(cfg[3], 0x60);
    EXPECT_TRUE(gpio0.level());
    // Shut down, the radio lets go of every pin it drove.
    radio.set_sdn(true);
    for (const Net* n : {&gpio0, &gpio2, &gpio3}) EXPECT_EQ(n->drive_of(&radio), Drive::off()) << n->name();
    EXPECT_TRUE(gpio2.floating());
}

TEST_F(Si4463Packets, TransmissionTakesItsAirTimeAndEndsInTheCompleteState) {
    bring_up(host, radio, table_26mhz(), kXo26);
    host.int_status(0, 0, 0);
    const Bytes payload = {'t', 'o', 'v', 'r', 'e', 'l', 'k', 'a'};
    send_packet(host, payload);
    ASSERT_NE(host.wait_cts(), kNever);
    SimTime tx_start = s.now();  // within a poll of entering TX
    // 8 preamble bytes, 2 sync bytes, length byte and 8 payload bytes at 1 kbit/s.
    const SimTime air = 19 * 8 * kMillisecond;
    EXPECT_EQ(radio.settings().air_time(9), air);
    host.pass(air - 2 * kMillisecond);
    EXPECT_FALSE(host.int_status()[2] & si446x::ph::kPacketSent);
    EXPECT_EQ(host.device_state(), uint8_t(si446x::State::Tx));
    host.pass(3 * kMillisecond);
    EXPECT_TRUE(host.int_status()[2] & si446x::ph::kPacketSent);
    EXPECT_EQ(host.device_state(), uint8_t(si446x::State::Ready));
    EXPECT_GT(s.now() - tx_start, air);
    EXPECT_TRUE(radio.tx_fifo().empty());
    EXPECT_EQ(radio.counters().packets_sent, 1u);
    // TXCOMPLETE_STATE 8: back to RX after the packet.
    send_packet(host, payload, 0, 0x80);
    host.pass(air + kMillisecond);
    EXPECT_EQ(host.device_state(), uint8_t(si446x::State::Rx));
}

TEST_F(Si4463Packets, TxFifoUnderflowCutsThePacketShort) {
    bring_up(host, radio, table_26mhz(), kXo26);
    host.command({0x15, 0x01});
    host.frame({0x66, 0x05, 1, 2});  // says 5, gives 2
    host.command({0x31, 0x00, 0x00, 0x00, 0x06});
    host.pass(radio.settings().air_time(6) + kMillisecond);
    EXPECT_FALSE(host.int_status()[2] & si446x::ph::kPacketSent);
    EXPECT_TRUE(host.int_status()[6] & si446x::chip::kFifoUnderflowOverflow);
    EXPECT_EQ(host.device_state(), uint8_t(si446x::State::Ready));
}

TEST_F(Si4463Power, SupplyLossLosesEverythingAndItsReturnBoots) {
    power_up();
    radio.set_supply(false);
    EXPECT_EQ(radio.power(), Si4463::Power::Off);
    EXPECT_EQ(host.frame({0x44, 0xFF}), Bytes(2, kFloatingByte));
    radio.set_sdn(true);  // a shutdown pulse cannot start a chip without supply
    radio.set_sdn(false);
    EXPECT_EQ(radio.power(), Si4463::Power::Off);
    radio.set_supply(true);
    EXPECT_EQ(radio.power(), Si4463::Power::Reset);
    ASSERT_NE(host.wait_cts(), kNever);
    EXPECT_EQ(radio.power(), Si4463::Power::Boot);
}

TEST_F(Si4463Power, ShutdownLosesEverything) {
    bring_up(host, radio, table_26mhz(), kXo26);
    host.frame({0x66, 1, 2, 3});
    radio.set_sdn(true);
    EXPECT_EQ(radio.power(), Si4463::Power::Off);
    EXPECT_EQ(radio.property(0x1208), 0x00);
    EXPECT_TRUE(radio.tx_fifo().empty());
    radio.set_sdn(false);
    ASSERT_NE(host.wait_cts(), kNever);
    EXPECT_EQ(radio.power(), Si4463::Power::Boot);
    host.command({0x12, 0x12, 0x01, 0x08});
    EXPECT_EQ(cmd_error(), si446x::err::kBadCommand);
}

TEST_F(Si4463Faults, CtsNeverRisesWhenTheChipIsDead) {
    spi_faults.cts_never(true);
    reset();
    EXPECT_EQ(host.wait_cts(50 * kMillisecond), kNever);
    radio.set_sdn(true);  // a shutdown pulse does not revive it
    host.pass(10 * kMillisecond);
    radio.set_sdn(false);
    EXPECT_EQ(host.wait_cts(50 * kMillisecond), kNever);
    spi_faults.cts_never(false);
    reset();
    EXPECT_NE(host.wait_cts(), kNever);
}

TEST_F(Si4463Faults, AHungChipHearsNoCommandsButTakesFifoFramesAndFloatsWhenShutDown) {
    power_up();
    const size_t logged = radio.commands().size();
    spi_faults.cts_never(true);
    host.frame({0x34, 0x08});  // CHANGE_STATE to RX: never reaches the chip
    host.frame({0x66, 0xA1, 0xA2});
    EXPECT_EQ(host.frame({0x44, 0xFF, 0xFF}), Bytes(3, 0x00));
    host.pass(kMillisecond);
    EXPECT_EQ(radio.commands().size(), logged);
    EXPECT_EQ(radio.state(), si446x::State::Ready);
    EXPECT_EQ(radio.tx_fifo(), (std::deque<uint8_t>{0xA1, 0xA2}));
    radio.set_sdn(true);
    EXPECT_EQ(host.frame({0x44, 0xFF}), Bytes(2, kFloatingByte));
}

TEST_F(Si4463Faults, CtsStopsAfterNCommandsUntilAShutdownPulse) {
    power_up();  // POWER_UP was one command before the switch
    spi_faults.cts_stop_after(3);
    host.command({0x33});
    host.command({0x33});
    host.command({0x33});
    EXPECT_NE(host.wait_cts(), kNever);  // the third completed
    host.frame({0x33});
    EXPECT_EQ(host.wait_cts(50 * kMillisecond), kNever);
    reset();
    EXPECT_NE(host.wait_cts(), kNever);
    host.command(kPowerUp26);
    EXPECT_NE(host.wait_cts(), kNever);
}

TEST_F(Si4463Faults, MisoStuckAnswersTheStuckValue) {
    power_up();
    for (uint8_t stuck : {uint8_t{0x00}, uint8_t{0xFF}}) {
        spi_faults.miso_stuck(stuck);
        EXPECT_EQ(host.frame({0x44, 0xFF, 0xFF, 0xFF}), Bytes(4, stuck));
        host.frame({0x11, 0x22, 0x01, 0x01, 0x10});  // the chip still hears MOSI
        spi_faults.miso_stuck(std::nullopt);
        ASSERT_NE(host.wait_cts(), kNever);
        EXPECT_EQ(radio.property(0x2201), 0x10);
        host.set_property(0x2201, 0x7F);
    }
}

TEST_F(Si4463Faults, BrownOutDropsTheConfigurationWithSdnLow) {
    bring_up(host, radio, table_26mhz(), kXo26);
    ASSERT_EQ(radio.property(0x1208), 0x2A);
    Si4463ChipFaults(radio).brown_out();
    EXPECT_FALSE(host.cts());
    ASSERT_NE(host.wait_cts(), kNever);
    EXPECT_EQ(radio.power(), Si4463::Power::Boot);
    host.command(kPowerUp26);
    ASSERT_NE(host.wait_cts(), kNever);
    EXPECT_EQ(host.property(0x1208), 0x00);  // reset value again
    EXPECT_EQ(host.property(0x1000), 0x08);
    EXPECT_EQ(host.property(0x1101), 0x2D);
    EXPECT_EQ(radio.counters().resets, 2u);
}

}  // namespace
