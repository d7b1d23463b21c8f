/*
 * Models a packet radio as an SPI device on a simulation scheduler. Pin levels decide power and
 * chip select; within a select period the first byte chooses between moving FIFO data, reading a
 * reply and collecting a command, which runs when select is released. An accepted command holds
 * CTS low until a scheduled event publishes its reply or completes a state change. Transmitted
 * bytes go to the medium one by one as they fall due, while received packets arrive whole. Both
 * feed the pending and level bits from which the interrupt and GPIO outputs are worked out.
 */
#include "hc32sim/si4463.hpp"

#include <algorithm>
#include <fmt/core.h>
#include <memory>

namespace hc32sim {

using namespace si446x;

namespace {
// Indexes into pend_, status_levels_ and kLevelBits. They also serve as bit positions in the group
// masks of enabled_groups() and fix the group order of the GET_INT_STATUS reply, so they can't be
// renumbered alone.
constexpr int kPh = 0, kModem = 1, kChip = 2;
// Status bits that are conditions (levels) rather than events.
constexpr std::array<uint8_t, 3> kLevelBits = {ph::kTxFifoAlmostEmpty | ph::kRxFifoAlmostFull, 0,
                                               chip::kFifoUnderflowOverflow | chip::kChipReady};
// RSSI the model reports: a quiet channel, and a strong nearby transmitter.
constexpr uint8_t kNoiseRssi = 0x28;
constexpr uint8_t kSignalRssi = 0xA0;
// begin_reception() drops the oldest session beyond this number, so listening() can't vouch for
// reception further back than the sessions kept.
constexpr size_t kMaxSessions = 32;
// GPIO_PIN_CFG reply modes of NIRQ and SDO after reset (their own functions).
constexpr uint8_t kNirqResetMode = 39;
constexpr uint8_t kSdoResetMode = 11;

uint16_t be16(uint8_t hi, uint8_t lo) { return static_cast<uint16_t>(hi << 8 | lo); }
}  // namespace

Si4463::Si4463(Scheduler& scheduler, uint32_t xtal_hz, std::string name)
    : scheduler_(scheduler), xtal_hz_(xtal_hz), name_(std::move(name)), alive_(std::make_shared<bool>(true)) {
    reset_chip_state();
}

// The nets may already be gone (they belong to the module), so they are not
// touched here; the watchers see alive_ cleared and stay quiet.
Si4463::~Si4463() { *alive_ = false; }

// ---------------------------------------------------------------- pins

void Si4463::connect(const Pins& pins) {
    pins_ = pins;
    // As alive.lock() && *lock would tell, without taking a reference at
    // every edge: while the weak pointer has not expired the flag exists.
    auto alive = [weak = std::weak_ptr<bool>(alive_), flag = alive_.get()] { return !weak.expired() && *flag; };
    if (pins_.sdn) {
        pins_.sdn->watch([this, alive](bool high) {
            if (alive()) set_sdn(high);
        });
        // The present level is applied at once, so a supplied chip whose SDN is already low starts
        // its reset without waiting for an edge.
        set_sdn(pins_.sdn->level());
    }
    if (pins_.nsel) {
        pins_.nsel->watch([this, alive](bool high) {
            if (alive()) set_nsel(high);
        });
        set_nsel(pins_.nsel->level());
    }
    update_pins();
}

// Reset needs both the supply and a low SDN, and set_supply() makes the mirrored check, so the two
// may arrive in either order. Requiring Power::Off means a repeated low level doesn't restart a
// running chip.
void Si4463::set_sdn(bool high) {
    sdn_high_ = high;
    if (high) {
        power_off();
    } else if (supply_ && power_ == Power::Off) {
        start_power_on_reset();
    }
}

void Si4463::set_supply(bool present) {
    supply_ = present;
    if (!present) {
        power_off();
    } else if (!sdn_high_ && power_ == Power::Off) {
        start_power_on_reset();
    }
}

void Si4463::set_nsel(bool high) {
    bool select = !high;
    // A repeated level must not count as an edge: it would wipe the frame being collected or end
    // it a second time.
    if (select == selected_) return;
    select_changing();
    selected_ = select;
    if (select) {
        begin_spi_frame();
    } else {
        end_spi_frame();
    }
}

// ---------------------------------------------------------------- power

void Si4463::power_off() {
    if (power_ == Power::Off) return;
    // Must come before the reset below, which clears state_ and tx_. Without them the frame on the
    // medium would stay open and the receive session would have no end time.
    leave_tx_rx();
    power_ = Power::Off;
    reset_chip_state();
    update_pins();
}

void Si4463::start_power_on_reset() {
    power_ = Power::Reset;
    ++counters_.resets;
    // This has to precede later(), which captures epoch_. Reset the other way round, the new epoch
    // would make the chip drop its own boot event and stay in Reset.
    reset_chip_state();
    later(Si4463Timing::kPowerOnReset, [this] {
        // The chip now takes commands, but just those marked in_boot; POWER_UP is what leads on to
        // Power::Up.
        power_ = Power::Boot;
        cts_ = true;
        update_pins();
    });
}

void Si4463::reset_chip_state() {
    // A new epoch disarms every action queued through later(). The logs, counters, warnings and
    // receive sessions are left alone, so they span resets.
    ++epoch_;
    ++transition_;
    ++tx_generation_;
    props_.clear();
    // props_ is filled in the order of property_groups(), which is what lets an index from
    // group_index() address both.
    for (const auto& g : property_groups()) props_.emplace_back(g.reset.begin(), g.reset.end());
    gpio_cfg_ = {};
    nirq_cfg_ = kNirqResetMode;
    sdo_cfg_ = kSdoResetMode;
    gen_cfg_ = 0;
    xo_declared_ = 0;
    cts_ = false;
    reply_ = {};
    pending_reply_.clear();
    cmd_err_status_ = 0;
    cmd_err_cmd_id_ = 0;
    state_ = State::Sleep;
    channel_ = 0;
    tx_condition_ = 0;
    tx_len_ = 0;
    rx_len_ = 0;
    rx_next_ = {};
    tx_fifo_.clear();
    rx_fifo_.clear();
    fifo_error_ = false;
    last_packet_length_ = 0;
    tx_ = {};
    latched_rssi_ = 0;
    pend_ = {};
    status_levels_ = {};
}

// Schedules work that belongs to the chip's current life. The epoch is captured by value and
// compared when the event fires, so an action queued before a reset is skipped, as is one whose
// chip has been destroyed. Such events remain in the scheduler and simply do nothing.
void Si4463::later(SimTime delay, std::function<void()> action) {
    uint64_t epoch = epoch_;
    std::weak_ptr<bool> alive = alive_;
    scheduler_.after(delay, [this, epoch, alive, action = std::move(action)] {
        auto a = alive.lock();
        if (a && *a && epoch == epoch_) action();
    });
}

// ---------------------------------------------------------------- SPI frames

void Si4463::begin_spi_frame() {
    ++counters_.frames;
    kind_ = FrameKind::None;
    frame_index_ = 0;
    frame_bytes_.clear();
    frame_dropped_ = 0;
    // Any SPI access wakes the chip from sleep.
    if (power_ == Power::Up && state_ == State::Sleep) {
        state_ = State::SpiActive;
        update_pins();
    }
}

// Gives the byte the chip shifts out. It reads frame_index_ without advancing it, and byte_in()
// does the advancing, so for each byte on the bus this has to be called first, and once: reading
// the receive FIFO pops it.
std::optional<uint8_t> Si4463::byte_out() {
    if (!selected_ || power_ == Power::Off) return std::nullopt;  // SDO floats
    size_t index = frame_index_;
    if (index == 0) return 0x00;
    bool up = power_ == Power::Up;
    switch (kind_) {
        case FrameKind::ReadCmdBuff: {
            // CTS is looked at afresh for each byte, so the reply bytes read as zero while a
            // command is still running.
            bool clear = cts_ && power_ != Power::Reset;
            if (index == 1) {
                if (!clear) ++counters_.cts_busy_answers;
                return clear ? 0xFF : 0x00;
            }
            // Byte 0 carries the opcode and byte 1 the CTS answer, so index 4 returns reply_[2].
            // Reads past the reply buffer give zero.
            return clear && index - 2 < reply_.size() ? reply_[index - 2] : 0x00;
        }
        case FrameKind::ReadRxFifo: {
            uint8_t b = 0x00;
            if (up) {
                if (!rx_fifo_.empty()) {
                    b = rx_fifo_.front();
                    rx_fifo_.pop_front();
                } else {
                    // Reading an empty FIFO is an underflow: the host gets a zero, and that zero
                    // also goes into the transfer log.
                    fifo_error();
                }
                update_status_levels();
            }
            frame_bytes_.push_back(b);
            return b;
        }
        case FrameKind::Frr:
            // Successive bytes step through the four registers and wrap round. Starting at
            // register 2, indexes 1, 2 and 3 read registers 2, 3 and 0.
            return up ? frr_value(prop(static_cast<uint16_t>(prop::kFrrCtlAMode + (frr_first_ + index - 1) % 4)))
                      : 0x00;
        default:
            return 0x00;
    }
}

void Si4463::byte_in(uint8_t mosi) {
    if (!selected_ || power_ == Power::Off) return;
    size_t index = frame_index_++;
    if (index == 0) {
        switch (mosi) {
            case cmd::kReadCmdBuff:
                kind_ = FrameKind::ReadCmdBuff;
                ++counters_.cts_polls;
                break;
            case cmd::kWriteTxFifo:
                kind_ = FrameKind::WriteTxFifo;
                break;
            case cmd::kReadRxFifo:
                kind_ = FrameKind::ReadRxFifo;
                break;
            case cmd::kFrrARead:
                kind_ = FrameKind::Frr;
                frr_first_ = 0;
                break;
            case cmd::kFrrBRead:
                kind_ = FrameKind::Frr;
                frr_first_ = 1;
                break;
            case cmd::kFrrCRead:
                kind_ = FrameKind::Frr;
                frr_first_ = 2;
                break;
            case cmd::kFrrDRead:
                kind_ = FrameKind::Frr;
                frr_first_ = 3;
                break;
            default:
                // An opcode without a case above starts a command. It is stored right here, so
                // execute() can rely on b[0] being present.
                kind_ = FrameKind::Command;
                frame_bytes_.push_back(mosi);
                break;
        }
        return;
    }
    switch (kind_) {
        case FrameKind::WriteTxFifo:
            frame_bytes_.push_back(mosi);
            // The byte is logged whatever happens, but it reaches the FIFO only when the chip is
            // up and there is room. On overflow the new byte is lost and the older ones stay.
            if (power_ == Power::Up) {
                if (tx_fifo_.size() < kFifoSize) {
                    tx_fifo_.push_back(mosi);
                } else {
                    fifo_error();
                }
                update_status_levels();
            }
            break;
        case FrameKind::Command:
            if (frame_bytes_.size() < kCmdBufferSize) {
                frame_bytes_.push_back(mosi);
            } else {
                // Excess bytes are counted for the log and not stored; the command still runs on
                // the bytes that fitted.
                ++frame_dropped_;
            }
            break;
        default:
            break;
    }
}

void Si4463::clocked_at(uint32_t sck_hz) {
    // The flag is needed besides the duplicate check in warn(), because the text contains the
    // clock rate and would differ at each new speed.
    if (sck_hz <= kMaxSckHz || sck_warned_) return;
    sck_warned_ = true;
    warn(fmt::format("SCK at {:.3f} MHz is above the Si4463's {} MHz maximum", sck_hz / 1e6, kMaxSckHz / 1'000'000));
}

void Si4463::end_spi_frame() {
    switch (kind_) {
        case FrameKind::Command:
            // Releasing select is what runs a command, so handlers see the complete byte list and
            // nothing takes effect halfway through a frame.
            execute(frame_bytes_, frame_dropped_);
            break;
        case FrameKind::WriteTxFifo:
        case FrameKind::ReadRxFifo:
            if (power_ == Power::Up) {
                fifo_transfers_.push_back({scheduler_.now(), kind_ == FrameKind::WriteTxFifo, frame_bytes_});
                trim_log(fifo_transfers_);
            }
            break;
        default:
            break;
    }
    kind_ = FrameKind::None;
}

// ---------------------------------------------------------------- commands

template <class Log>
void Si4463::trim_log(Log& log) {
    // The oldest entries go first, and each one lost is counted. A length of zero keeps no log at
    // all.
    while (log.size() > log_length_) {
        log.pop_front();
        ++counters_.log_dropped;
    }
}

void Si4463::set_log_length(size_t entries) {
    log_length_ = entries;
    trim_log(commands_);
    trim_log(fifo_transfers_);
}

void Si4463::log_command(const std::vector<uint8_t>& bytes, Command::Outcome outcome, uint8_t error, size_t dropped) {
    commands_.push_back({scheduler_.now(), bytes, outcome, error, dropped});
    trim_log(commands_);
}

// Keeps the code and opcode of the latest error for GET_CHIP_STATUS, overwriting an earlier one,
// and raises the pending bit that can pull NIRQ low.
void Si4463::command_error(uint8_t command, uint8_t code) {
    ++counters_.command_errors;
    cmd_err_status_ = code;
    cmd_err_cmd_id_ = command;
    set_pending(kChip, chip::kCmdError);
}

// The command set, one row per command in code order: the code, whether the
// boot image takes it before POWER_UP, how long CTS stays low and the handler.
struct Si4463::CommandRow {
    uint8_t code;
    bool in_boot;
    // Applies when the handler gives a reply or a completion action. A handler that names a next
    // state has CTS held for transition_time() instead.
    SimTime busy;
    Response (Si4463::*handle)(const Args&);
};

std::span<const Si4463::CommandRow> Si4463::command_table() {
    using T = Si4463Timing;
    static constexpr CommandRow kTable[] = {
        {cmd::kNop, true, T::kCommand, &Si4463::cmd_nop},
        {cmd::kPartInfo, true, T::kCommand, &Si4463::cmd_part_info},
        {cmd::kPowerUp, true, T::kPowerUp, &Si4463::cmd_power_up},
        {cmd::kFuncInfo, true, T::kCommand, &Si4463::cmd_func_info},
        {cmd::kSetProperty, false, T::kProperty, &Si4463::cmd_set_property},
        {cmd::kGetProperty, false, T::kProperty, &Si4463::cmd_get_property},
        {cmd::kGpioPinCfg, false, T::kCommand, &Si4463::cmd_gpio_pin_cfg},
        {cmd::kGetAdcReading, false, T::kCommand, &Si4463::cmd_get_adc_reading},
        {cmd::kFifoInfo, false, T::kCommand, &Si4463::cmd_fifo_info},
        {cmd::kPacketInfo, false, T::kCommand, &Si4463::cmd_packet_info},
        {cmd::kIrCal, false, T::kIrCal, &Si4463::cmd_ircal},
        {cmd::kProtocolCfg, false, T::kCommand, &Si4463::cmd_protocol_cfg},
        {cmd::kGetIntStatus, false, T::kCommand, &Si4463::cmd_get_int_status},
        {cmd::kGetPhStatus, false, T::kCommand, &Si4463::cmd_get_ph_status},
        {cmd::kGetModemStatus, false, T::kCommand, &Si4463::cmd_get_modem_status},
        {cmd::kGetChipStatus, true, T::kCommand, &Si4463::cmd_get_chip_status},
        {cmd::kStartTx, false, T::kSequencer, &Si4463::cmd_start_tx},
        {cmd::kStartRx, false, T::kSequencer, &Si4463::cmd_start_rx},
        {cmd::kRequestDeviceState, false, T::kCommand, &Si4463::cmd_request_device_state},
        // NO_CHANGE takes the command time; any other state the sequencer's.
        {cmd::kChangeState, false, T::kCommand, &Si4463::cmd_change_state},
        {cmd::kRxHop, false, T::kCommand, &Si4463::cmd_rx_hop},
    };
    return kTable;
}

const Si4463::CommandRow* Si4463::find_command(uint8_t code) {
    for (const CommandRow& row : command_table()) {
        if (row.code == code) return &row;
    }
    return nullptr;
}

// Runs one collected command. The handler is called at once and describes its result in a
// Response; the reply, the completion action or the state change then follows after a delay with
// CTS low.
void Si4463::execute(const Args& b, size_t dropped) {
    using Outcome = Command::Outcome;
    // A frame can still end here after its chip lost power, since power_off() leaves the frame
    // kind alone. It is logged as ignored and raises no error.
    if (power_ == Power::Reset || power_ == Power::Off) {
        log_command(b, Outcome::Ignored, 0, dropped);
        return;
    }
    const uint8_t code = b[0];
    // The running command is not disturbed: its pending reply and its completion event stay as
    // they were.
    if (!cts_) {
        command_error(code, err::kCommandBusy);
        log_command(b, Outcome::Busy, err::kCommandBusy, dropped);
        return;
    }
    const CommandRow* row = find_command(code);
    // An unknown opcode and a known one that the boot image doesn't take are refused with the same
    // code.
    Response r = row && (row->in_boot || power_ != Power::Boot) ? (this->*row->handle)(b) : refuse(err::kBadCommand);
    // A refused command leaves CTS high and reply_ untouched, so the host has to look at the chip
    // status to learn of the error.
    if (r.error != err::kNone) {
        command_error(code, r.error);
        log_command(b, Outcome::Error, r.error, dropped);
        return;
    }
    ++counters_.commands;
    log_command(b, Outcome::Accepted, 0, dropped);
    if (r.next_state) {
        go_to(*r.next_state, true);
    } else {
        reply_after(row->busy, std::move(r.reply), std::move(r.on_done));
    }
}

void Si4463::reply_after(SimTime busy, std::vector<uint8_t> reply, std::function<void()> on_done) {
    cts_ = false;
    pending_reply_ = std::move(reply);
    update_pins();
    later(busy, [this, on_done = std::move(on_done)] {
        // Runs before finish_command() so that it may still replace pending_reply_, as
        // cmd_gpio_pin_cfg() does.
        if (on_done) on_done();
        finish_command();
    });
}

void Si4463::finish_command() {
    // Cleared first, so a short reply is padded with zeros and nothing from the previous command
    // shows through. A reply longer than the buffer is cut.
    reply_ = {};
    std::copy_n(pending_reply_.begin(), std::min(pending_reply_.size(), reply_.size()), reply_.begin());
    pending_reply_.clear();
    cts_ = true;
    update_pins();
}

// ---------------------------------------------------------------- command handlers

Si4463::Response Si4463::refuse(uint8_t error) {
    Response r;
    r.error = error;
    return r;
}

Si4463::Response Si4463::answer(std::vector<uint8_t> reply) {
    Response r;
    r.reply = std::move(reply);
    return r;
}

Si4463::Response Si4463::then(std::function<void()> on_done) {
    Response r;
    r.on_done = std::move(on_done);
    return r;
}

// Handlers return the target and don't change state_ themselves; execute() passes it to go_to(),
// which holds CTS until the move is complete.
Si4463::Response Si4463::move_to(State to) {
    Response r;
    r.next_state = to;
    return r;
}

Si4463::Response Si4463::cmd_nop(const Args&) { return {}; }

Si4463::Response Si4463::cmd_part_info(const Args&) {
    return answer({kChipRev, kPart >> 8, kPart & 0xFF, kPBuild, kId >> 8, kId & 0xFF, kCustomer, kRomId});
}

Si4463::Response Si4463::cmd_func_info(const Args&) {
    return answer({kRevExt, kRevBranch, kRevInt, kPatch >> 8, kPatch & 0xFF, kFuncPro});
}

Si4463::Response Si4463::cmd_power_up(const Args& b) {
    uint8_t boot = arg(b, 1);
    // The crystal frequency comes high byte first in bytes 3 to 6: 01 C9 C3 80 gives 30,000,000
    // Hz.
    uint32_t xo = static_cast<uint32_t>(arg(b, 3)) << 24 | static_cast<uint32_t>(arg(b, 4)) << 16 |
                  static_cast<uint32_t>(arg(b, 5)) << 8 | arg(b, 6);
    if ((boot & 0x3F) != kFuncPro) return refuse(err::kBadBootMode);
    if (xo < kXoMinHz || xo > kXoMaxHz) return refuse(err::kBadArg);
    // A wrong but permitted frequency is accepted with a warning; the value is kept in
    // xo_declared_, apart from the real crystal's.
    if (xo != xtal_hz_) {
        warn(fmt::format("POWER_UP declares XO_FREQ {} Hz, but the crystal is {} Hz", xo, xtal_hz_));
    }
    if (arg(b, 2) & 0x01) warn("POWER_UP asks for a TCXO; the module has a crystal");
    xo_declared_ = xo;
    ++counters_.power_ups;
    return then([this] {
        // Noted before power_ changes. A POWER_UP sent to a chip already up keeps its current
        // state unless it is asleep, while the first one ends in READY.
        bool first = power_ == Power::Boot;
        power_ = Power::Up;
        if (first || state_ == State::Sleep) state_ = State::Ready;
        // Comes after power_ is set, because chip-ready and the FIFO levels are reported only
        // while the chip is up.
        update_status_levels();
        update_pins();
    });
}

// Checks the group, start and count shared by both property commands, and yields an index into
// props_, not the group number. The sum is made in size_t, so start 250 with count 10 is compared
// as 260 and doesn't wrap to 4.
Si4463::PropertyRange Si4463::property_range(const Args& b, unsigned max_count) const {
    uint8_t group = arg(b, 1), count = arg(b, 2), start = arg(b, 3);
    if (count > max_count) return {.error = err::kBadArg};
    int gi = group_index(group);
    if (gi < 0 || static_cast<size_t>(start) + count > props_[gi].size()) return {.error = err::kBadProperty};
    return {.group = gi};
}

Si4463::Response Si4463::cmd_set_property(const Args& b) {
    PropertyRange range = property_range(b, kMaxPropsPerCommand);
    if (range.error != err::kNone) return refuse(range.error);
    uint8_t count = arg(b, 2), start = arg(b, 3);
    // The whole range has been checked by now, so a refused command has written nothing.
    for (unsigned i = 0; i < count; ++i) props_[range.group][start + i] = arg(b, 4 + i);
    // FIFO thresholds and interrupt enables are themselves properties, so a write can change the
    // levels and NIRQ with no FIFO or radio activity.
    return then([this] {
        update_status_levels();
        update_pins();
    });
}

Si4463::Response Si4463::cmd_get_property(const Args& b) {
    PropertyRange range = property_range(b, kCmdBufferSize);
    if (range.error != err::kNone) return refuse(range.error);
    uint8_t count = arg(b, 2), start = arg(b, 3);
    const std::vector<uint8_t>& group = props_[range.group];
    return answer(std::vector<uint8_t>(group.begin() + start, group.begin() + start + count));
}

Si4463::Response Si4463::cmd_gpio_pin_cfg(const Args& b) {
    for (int i = 0; i < 4; ++i) {
        uint8_t v = arg(b, 1 + i);
        // Do-nothing leaves the pin's whole configuration as it was, including the pull bit sent
        // along with it.
        if ((v & gpio_mode::kModeMask) == gpio_mode::kDoNothing) continue;
        // Bit 7 is stripped because the reply uses it for the pin level.
        gpio_cfg_[i] = v & 0x7F;
        uint8_t mode = v & gpio_mode::kModeMask;
        bool modelled = mode == gpio_mode::kTristate || mode == gpio_mode::kDrive0 || mode == gpio_mode::kDrive1 ||
                        mode == gpio_mode::kInput || mode == gpio_mode::kCts || mode == gpio_mode::kInvCts ||
                        mode == gpio_mode::kTxState || mode == gpio_mode::kRxState;
        if (!modelled) warn(fmt::format("GPIO{} mode {} is not modelled: the pin is left undriven", i, mode));
    }
    // For NIRQ, SDO and the general setting a zero value means keep the old one; for the first two
    // only the mode bits are tested.
    if (arg(b, 5) & gpio_mode::kModeMask) nirq_cfg_ = arg(b, 5) & 0x7F;
    if (arg(b, 6) & gpio_mode::kModeMask) sdo_cfg_ = arg(b, 6) & 0x7F;
    if (arg(b, 7)) gen_cfg_ = arg(b, 7);
    // The reply shows the new configuration with each pin's level in bit 7,
    // so it is taken once the pins have changed.
    return then([this] {
        update_pins();
        std::vector<uint8_t> r;
        for (int i = 0; i < 4; ++i) {
            // A connected net is asked for its real level, which other drivers may influence.
            // Without a net, the chip's own output stands in, and an undriven pin counts as low.
            bool level = pins_.gpio[i] ? pins_.gpio[i]->level() : gpio_output(i).value_or(false);
            r.push_back(static_cast<uint8_t>(gpio_cfg_[i] | (level ? 0x80 : 0)));
        }
        bool nirq_level = pins_.nirq ? pins_.nirq->level() : !nirq_asserted();
        r.push_back(static_cast<uint8_t>(nirq_cfg_ | (nirq_level ? 0x80 : 0)));
        r.push_back(sdo_cfg_);
        r.push_back(gen_cfg_);
        // finish_command() runs right after this and publishes what is stored here; the handler
        // itself returned an empty reply.
        pending_reply_ = r;
    });
}

Si4463::Response Si4463::cmd_get_adc_reading(const Args&) {
    // GPIO 0 V, battery 3.3 V (3 x ADC / 1280), temperature 25 C (899 x ADC / 4096 - 293).
    return answer({0x00, 0x00, 0x05, 0x80, 0x05, 0xA9});
}

Si4463::Response Si4463::cmd_fifo_info(const Args& b) {
    uint8_t a = arg(b, 1);
    // Bit 1 clears the receive FIFO and bit 0 the transmit one. This comes before the counts are
    // taken, so the reply shows bytes waiting and space free after the reset.
    reset_fifos(a & 0x02, a & 0x01);
    return answer({static_cast<uint8_t>(rx_fifo_.size()), static_cast<uint8_t>(kFifoSize - tx_fifo_.size())});
}

Si4463::Response Si4463::cmd_packet_info(const Args&) {
    return answer({static_cast<uint8_t>(last_packet_length_ >> 8), static_cast<uint8_t>(last_packet_length_)});
}

Si4463::Response Si4463::cmd_ircal(const Args&) { return {}; }

Si4463::Response Si4463::cmd_protocol_cfg(const Args& b) {
    if (arg(b, 1) > 1) return refuse(err::kBadArg);
    return {};
}

Si4463::Response Si4463::cmd_get_int_status(const Args& b) {
    // Built before anything is cleared, so the host still sees the bits this very command removes.
    // The arguments are keep masks: 0x00 clears a group's pending bits and 0xFF leaves them.
    std::vector<uint8_t> r = {int_pend_byte(), int_status_byte(),   pend_[kPh],   status_byte(kPh),
                              pend_[kModem],   status_byte(kModem), pend_[kChip], status_byte(kChip)};
    for (int g = 0; g < 3; ++g) clear_pending(g, arg(b, 1 + g));
    return answer(r);
}

Si4463::Response Si4463::cmd_get_ph_status(const Args& b) {
    std::vector<uint8_t> r = {pend_[kPh], status_byte(kPh)};
    clear_pending(kPh, arg(b, 1));
    return answer(r);
}

Si4463::Response Si4463::cmd_get_modem_status(const Args& b) {
    // The current reading is the quiet channel's, and zero outside RX. The strong value appears
    // only in latched_rssi_, set when a packet arrives.
    uint8_t rssi = state_ == State::Rx ? kNoiseRssi : 0;
    std::vector<uint8_t> r = {pend_[kModem], status_byte(kModem), rssi, latched_rssi_, rssi, rssi, 0, 0};
    clear_pending(kModem, arg(b, 1));
    return answer(r);
}

Si4463::Response Si4463::cmd_get_chip_status(const Args& b) {
    std::vector<uint8_t> r = {pend_[kChip], status_byte(kChip), cmd_err_status_, cmd_err_cmd_id_};
    clear_pending(kChip, arg(b, 1));
    return answer(r);
}

void Si4463::clear_pending(int group, uint8_t keep) {
    pend_[group] &= keep;
    // A FIFO error stays pending until the FIFO is reset.
    if (group == kChip) {
        // update_status_levels() adds a pending bit only when its level rises, so without this
        // line a lasting FIFO error would vanish after one read.
        pend_[kChip] |= status_levels_[kChip] & chip::kFifoUnderflowOverflow;
        if (!(pend_[kChip] & chip::kCmdError)) cmd_err_status_ = 0;
    }
    update_pins();
}

Si4463::Response Si4463::cmd_start_tx(const Args& b) {
    if (state_ == State::Tx) return refuse(err::kInvalidState);
    channel_ = arg(b, 1);
    tx_condition_ = arg(b, 2);
    // The length has 13 bits, so 0x2005 is taken as 5. Zero makes tx_packet_length() add up the
    // configured fields.
    tx_len_ = be16(arg(b, 3), arg(b, 4)) & 0x1FFF;
    if (tx_condition_ & 0x03) warn("START_TX with a wake-up-timer start is not modelled: it starts at once");
    return move_to(State::Tx);
}

Si4463::Response Si4463::cmd_start_rx(const Args& b) {
    channel_ = arg(b, 1);
    rx_len_ = be16(arg(b, 3), arg(b, 4));
    // Entry 1 is the state to enter after a good packet and entry 2 the one after a rejected
    // packet; receive() picks between them.
    rx_next_ = {static_cast<uint8_t>(arg(b, 5) & 0x0F), static_cast<uint8_t>(arg(b, 6) & 0x0F),
                static_cast<uint8_t>(arg(b, 7) & 0x0F)};
    if (arg(b, 2) & 0x01) warn("START_RX with a wake-up-timer start is not modelled: it starts at once");
    return move_to(State::Rx);
}

Si4463::Response Si4463::cmd_request_device_state(const Args&) {
    return answer({static_cast<uint8_t>(state_), channel_});
}

Si4463::Response Si4463::cmd_change_state(const Args& b) {
    uint8_t next = arg(b, 1) & 0x0F;
    if (next > static_cast<uint8_t>(State::Rx)) return refuse(err::kBadArg);
    // No change goes the ordinary reply route, so it neither ends a running transmission nor
    // starts a new receive session.
    if (next == static_cast<uint8_t>(State::NoChange)) return {};
    return move_to(static_cast<State>(next));
}

Si4463::Response Si4463::cmd_rx_hop(const Args&) {
    if (state_ != State::Rx) return refuse(err::kInvalidState);
    warn("RX_HOP is accepted but the receiver keeps its channel");
    return {};
}

// ---------------------------------------------------------------- properties

int Si4463::group_index(uint8_t group) const {
    auto groups = property_groups();
    for (size_t i = 0; i < groups.size(); ++i) {
        if (groups[i].group == group) return static_cast<int>(i);
    }
    return -1;
}

// The high byte of the id names the group and the low byte the place in it. A property that
// doesn't exist reads as zero here, while property() reports it as absent.
uint8_t Si4463::prop(uint16_t id) const {
    int gi = group_index(static_cast<uint8_t>(id >> 8));
    size_t index = id & 0xFF;
    return gi >= 0 && index < props_[gi].size() ? props_[gi][index] : 0;
}

uint32_t Si4463::prop_be(uint16_t id, unsigned bytes) const {
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v = v << 8 | prop(static_cast<uint16_t>(id + i));
    return v;
}

std::optional<uint8_t> Si4463::property(uint16_t id) const {
    int gi = group_index(static_cast<uint8_t>(id >> 8));
    size_t index = id & 0xFF;
    if (gi < 0 || index >= props_[gi].size()) return std::nullopt;
    return props_[gi][index];
}

// ---------------------------------------------------------------- states

SimTime Si4463::transition_time(State from, State to) const {
    switch (to) {
        case State::TxTune:
        case State::RxTune:
            return from == to ? Si4463Timing::kStateChange : Si4463Timing::kTune;
        case State::Tx:
            // One tuning time to reach the tune state and one to go on from it, matching the
            // intermediate step scheduled in go_to().
            return from == State::TxTune ? Si4463Timing::kTune : 2 * Si4463Timing::kTune;
        case State::Rx:
            return from == State::RxTune ? Si4463Timing::kTune : 2 * Si4463Timing::kTune;
        default:
            return Si4463Timing::kStateChange;
    }
}

void Si4463::go_to(State to, bool hold_cts) {
    // Runs while state_ still names the state being left. It also stops the byte events and the
    // session that could otherwise call go_to() during the move; if one did, the newer number
    // would cancel this move and a held CTS would stay low.
    leave_tx_rx();
    SimTime t = transition_time(state_, to);
    // Both events below carry this number, so a later go_to() makes them do nothing.
    uint64_t transition = ++transition_;
    if (hold_cts) {
        cts_ = false;
        pending_reply_.clear();
    }
    // The sequencer passes through the tune state on the way to TX or RX.
    if ((to == State::Tx && state_ != State::TxTune) || (to == State::Rx && state_ != State::RxTune)) {
        State tune = to == State::Tx ? State::TxTune : State::RxTune;
        later(Si4463Timing::kTune, [this, transition, tune] {
            if (transition == transition_) state_ = tune;
        });
    }
    later(t, [this, transition, to, hold_cts] {
        if (transition != transition_) return;
        // Set before the begin calls, because begin_transmission() may turn straight to READY and
        // needs the correct starting state.
        state_ = to;
        set_pending(kChip, chip::kStateChange);
        if (to == State::Tx) begin_transmission();
        if (to == State::Rx) begin_reception();
        // The transition number was checked on entry only, so CTS is released even when
        // begin_transmission() has just started another move.
        if (hold_cts) finish_command();
        update_pins();
    });
    update_pins();
}

void Si4463::leave_tx_rx() {
    // The last argument keeps end_transmission() from choosing a next state: the caller is already
    // changing state or powering off.
    if (state_ == State::Tx && tx_.active) end_transmission(false, false);
    if (state_ == State::Rx) end_rx_session();
}

// ---------------------------------------------------------------- transmitter

unsigned Si4463::tx_packet_length() const {
    // A length given with START_TX wins. Otherwise fields of 13 bits each, four properties apart,
    // are summed up to the first zero one: 1, 16, 0 gives 17 even if a fourth field is set.
    if (tx_len_ != 0) return tx_len_;
    unsigned total = 0;
    for (int n = 0; n < 5; ++n) {
        uint16_t base = static_cast<uint16_t>(prop::kPktField1Length12_8 + 4 * n);
        unsigned len = (prop(base) & 0x1F) << 8 | prop(static_cast<uint16_t>(base + 1));
        if (len == 0) break;
        total += len;
    }
    return total;
}

void Si4463::begin_transmission() {
    RadioSettings s = settings();
    SimTime bit = s.bit_time();
    unsigned total = tx_packet_length();
    note_unmodelled_coding();
    // Nothing goes on air in any of these cases. The chip returns to READY without a packet-sent
    // event.
    if (bit == 0 || total == 0 || tx_fifo_.empty()) {
        if (bit == 0) warn("START_TX with no data rate set up: nothing sent");
        if (tx_fifo_.empty()) fifo_error();  // START_TX with an empty FIFO underflows
        go_to(State::Ready, false);
        return;
    }
    ++tx_generation_;
    tx_ = {};
    tx_.active = true;
    tx_.total = total;
    tx_.bit_time = bit;
    // Preamble and sync word in bits: 40 preamble bits and 2 sync bytes make 56 bit times before
    // the first data byte.
    unsigned header = s.preamble_bits + 8 * static_cast<unsigned>(s.sync.size());
    tx_.data_start = scheduler_.now() + header * bit;
    if (medium_) tx_.frame = medium_->begin_frame(medium_id_, scheduler_.now(), bit, header, total, s.air(channel_));
    schedule_tx_byte(tx_.data_start);
}

// The carrier is on from the preamble; the packet goes out only as the
// modulator takes its bytes.
void Si4463::schedule_tx_byte(SimTime on_time) {
    SimTime due = modulator_ ? modulator_->byte_due(on_time) : on_time;
    // With no due time nothing is queued, and the transmission stays active with its frame open.
    if (due == kNever) return;
    uint64_t gen = tx_generation_;
    later(due - scheduler_.now(), [this, gen] {
        if (gen == tx_generation_) tx_byte_due();
    });
}

// The byte on air has gone out; the next one is taken from the FIFO.
void Si4463::tx_byte_due() {
    // The pending byte is handed to the medium only once its air time is over, so a transmission
    // cut short doesn't deliver the byte it was in.
    if (tx_.have_pending) {
        if (medium_ && tx_.frame) medium_->add_byte(tx_.frame, tx_.pending);
        ++tx_.sent;
        tx_.have_pending = false;
    }
    if (tx_.sent == tx_.total) {
        end_transmission(true, true);
        return;
    }
    // Bytes are taken one at a time, so a packet may exceed the FIFO if the host refills it in
    // time. If it runs dry, the frame ends incomplete and no packet-sent event is raised.
    if (tx_fifo_.empty()) {
        fifo_error();
        end_transmission(false, true);
        return;
    }
    tx_.pending = tx_fifo_.front();
    tx_fifo_.pop_front();
    tx_.have_pending = true;
    update_status_levels();
    // Counted from data_start and not from now, so a late byte doesn't shift the nominal times of
    // those after it. With sent at 0 the next step is due 8 bit times after the data start, with
    // sent at 1 it is 16.
    schedule_tx_byte(tx_.data_start + 8ull * (tx_.sent + 1) * tx_.bit_time);
}

void Si4463::end_transmission(bool completed, bool move_on) {
    // Disarms the byte event still queued, which would otherwise act on a finished packet.
    ++tx_generation_;
    if (medium_ && tx_.frame) medium_->end_frame(tx_.frame, scheduler_.now(), !completed);
    tx_.active = false;
    tx_.frame = 0;
    if (completed) {
        ++counters_.packets_sent;
        set_pending(kPh, ph::kPacketSent);
    }
    if (!move_on) return;
    // TXCOMPLETE_STATE 0 ("no change") is read as a return to READY.
    uint8_t next = completed ? static_cast<uint8_t>(tx_condition_ >> 4) : 0;
    State to = next == 0 || next > static_cast<uint8_t>(State::Rx) ? State::Ready : static_cast<State>(next);
    if (to == State::Tx) to = State::Ready;  // RETRANSMIT is not modelled
    go_to(to, false);
}

// ---------------------------------------------------------------- receiver

void Si4463::begin_reception() {
    RadioSettings s = settings();
    note_unmodelled_coding();
    // The settings are copied as they are now, so later property writes don't alter what this
    // session listens to. An end time of kNever marks it as open.
    sessions_.push_back({next_session_++, scheduler_.now(), kNever, s.air(channel_), s.preamble_threshold_bits});
    if (sessions_.size() > kMaxSessions) sessions_.erase(sessions_.begin());
}

void Si4463::end_rx_session() {
    if (!sessions_.empty() && sessions_.back().until == kNever) sessions_.back().until = scheduler_.now();
}

std::optional<MediumRadio::Listening> Si4463::listening(SimTime from, SimTime to) const {
    for (const auto& s : sessions_) {
        // One session has to cover the whole span. For 100 to 200, a session from 50 to 150 fails,
        // even if the next one starts right after it.
        if (s.since <= from && s.until >= to) return Listening{s.id, s.since, s.setting, s.preamble_threshold_bits};
    }
    return std::nullopt;
}

Reception Si4463::receive(const Frame&, std::span<const uint8_t> air, size_t genuine, uint64_t session) {
    // The session id shows that the receiver has stayed on since the medium chose it. The end time
    // matters too: during a move out of RX, state_ still says Rx although the session is closed.
    if (power_ != Power::Up || state_ != State::Rx || sessions_.empty() || sessions_.back().id != session ||
        sessions_.back().until != kNever) {
        return Reception::ReceiverLeft;
    }
    // Raised before the packet is parsed, so a rejected packet also leaves preamble and sync
    // events behind.
    set_pending(kModem, modem::kPreambleDetect | modem::kSyncDetect);
    latched_rssi_ = kSignalRssi;
    PacketLayout p = parse_packet(air);
    if (!p.valid) {
        ++counters_.packets_rejected;
        // A packet that doesn't fit the configured layout is reported to the host through the CRC
        // error bit.
        set_pending(kPh, ph::kCrcError);
        enter_rx_next_state(rx_next_[2]);
        return Reception::Rejected;
    }
    bool overflow = false;
    for (uint8_t b : p.fifo) {
        if (rx_fifo_.size() < kFifoSize) {
            rx_fifo_.push_back(b);
        } else if (!overflow) {
            // Counts one FIFO error per packet, however many bytes are lost. The packet still
            // counts as received, and its first bytes stay readable.
            overflow = true;
            fifo_error();
        }
    }
    last_packet_length_ = p.variable_length;
    ++counters_.packets_received;
    set_pending(kPh, ph::kPacketRx);
    update_status_levels();
    enter_rx_next_state(rx_next_[1]);
    if (overflow) return Reception::Overflow;
    // Using more bytes than were genuine means the configured length ran past the real data: 20
    // used of 15 genuine is truncated.
    return p.used > genuine ? Reception::Truncated : Reception::Delivered;
}

void Si4463::enter_rx_next_state(uint8_t next) {
    if (next == 0) return;  // stay in RX
    if (next > static_cast<uint8_t>(State::Rx)) next = static_cast<uint8_t>(State::Ready);
    // Asking for RX again also passes here: the session is closed and a new one opens after
    // tuning, with a new id.
    go_to(static_cast<State>(next), false);
}

// Splits the received bytes into fields as the length properties direct. With a one-byte length in
// field 1, a variable field 2 and no adjustment, 05 and five more bytes give a variable length of
// 5 and 6 bytes used; the FIFO gets 6 bytes, or 5 if the length is kept out of it.
Si4463::PacketLayout Si4463::parse_packet(std::span<const uint8_t> air) const {
    PacketLayout p;
    size_t pos = 0;
    auto take = [&](size_t n, bool store) {
        // Takes all or nothing. A false result makes the caller return before valid is set, which
        // rejects the packet.
        if (pos + n > air.size()) return false;
        if (store) p.fifo.insert(p.fifo.end(), air.begin() + pos, air.begin() + pos + n);
        pos += n;
        return true;
    };
    uint8_t len_cfg = prop(prop::kPktLen);
    unsigned dst = len_cfg & pkt_len::kDstFieldMask;
    if (rx_len_ != 0 || dst == 0) {
        // Fixed length: RX_LEN, else the field lengths.
        unsigned total = rx_len_;
        if (total == 0) {
            for (int n = 1; n <= 5; ++n) {
                unsigned len = field_length(n);
                if (len == 0) break;
                total += len;
            }
        }
        // A total of zero is invalid, so a receiver with neither RX_LEN nor fields set up rejects
        // the packet.
        p.valid = total > 0 && take(total, true);
        p.variable_length = static_cast<uint16_t>(total);
        p.used = pos;
        return p;
    }
    unsigned source = prop(prop::kPktLenFieldSource) & 0x07;
    if (source == 0) source = 1;
    unsigned size = (len_cfg & pkt_len::kSize) ? 2 : 1;
    bool in_fifo = len_cfg & pkt_len::kInFifo;
    // Signed, so 0xFE means -2 and a received length of 12 sizes the field at 10.
    int8_t adjust = static_cast<int8_t>(prop(prop::kPktLenAdjust));
    if (source >= dst) return p;  // the length must arrive before the field it sizes
    for (unsigned n = 1; n <= 5; ++n) {
        unsigned max = field_length(static_cast<int>(n));
        if (n == dst) {
            long len = static_cast<long>(p.length_value) + adjust;
            // The field's configured length is the upper limit for the received one. Zero is
            // allowed and leaves the field empty.
            if (len < 0 || len > static_cast<long>(max)) return p;
            p.variable_length = static_cast<uint16_t>(len);
            if (!take(static_cast<size_t>(len), true)) return p;
            continue;
        }
        if (max == 0) break;
        if (n == source) {
            if (max < size) return p;
            // The length occupies the last bytes of its field: with a field of 3 and a size of 1,
            // two data bytes come first and the third is the length.
            if (!take(max - size, true)) return p;
            if (pos + size > air.size()) return p;
            // Bytes 01 2C mean 300 with the high byte first, and 11265 when the endian bit puts
            // the low byte first.
            p.length_value = size == 2 ? ((len_cfg & pkt_len::kEndian) ? (air[pos + 1] << 8 | air[pos])
                                                                       : (air[pos] << 8 | air[pos + 1]))
                                       : air[pos];
            if (!take(size, in_fifo)) return p;
            continue;
        }
        if (!take(max, true)) return p;
    }
    p.valid = true;
    p.used = pos;
    return p;
}

unsigned Si4463::field_length(int n) const {
    // FIELD_SPLIT selects the receive field definitions; otherwise receive uses the transmit ones.
    uint16_t first =
        (prop(prop::kPktConfig1) & kPktConfig1FieldSplit) ? prop::kPktRxField1Length12_8 : prop::kPktField1Length12_8;
    // Fields are numbered from 1 and lie four properties apart, so field 3 starts 8 after the
    // first.
    uint16_t base = static_cast<uint16_t>(first + 4 * (n - 1));
    return (prop(base) & 0x1F) << 8 | prop(static_cast<uint16_t>(base + 1));
}

void Si4463::note_unmodelled_coding() {
    bool crc = (prop(prop::kPktCrcConfig) & 0x0F) != 0;
    bool coding = false;
    for (int n = 0; n < 5; ++n) {
        uint16_t base = static_cast<uint16_t>(prop::kPktField1Length12_8 + 4 * n);
        if (prop(static_cast<uint16_t>(base + 2)) & 0x03) coding = true;  // whitening, Manchester
        // A field's CRC bits matter only when the CRC configuration selects something in its low
        // four bits.
        if (crc && (prop(static_cast<uint16_t>(base + 3)) & 0xA2)) coding = true;
    }
    if (coding) warn("the packet handler asks for CRC, whitening or Manchester coding, which are not modelled");
}

// ---------------------------------------------------------------- FIFOs

void Si4463::fifo_error() {
    // Stays set until either FIFO is reset or the chip is. Further errors raise the counter but no
    // new pending bit, because the level is already high.
    fifo_error_ = true;
    ++counters_.fifo_errors;
    update_status_levels();
}

void Si4463::reset_fifos(bool rx, bool tx) {
    if (rx) rx_fifo_.clear();
    if (tx) tx_fifo_.clear();
    if (rx || tx) {
        // Resetting either FIFO clears the shared error. The flag must fall before the update
        // below, or the level would be set again.
        fifo_error_ = false;
        pend_[kChip] &= static_cast<uint8_t>(~chip::kFifoUnderflowOverflow);
    }
    update_status_levels();
}

// ---------------------------------------------------------------- interrupts and pins

void Si4463::set_pending(int group, uint8_t bits) {
    pend_[group] |= bits;
    update_pins();
}

void Si4463::update_status_levels() {
    std::array<uint8_t, 3> now{};
    if (power_ == Power::Up) {
        if (kFifoSize - tx_fifo_.size() >= prop(prop::kPktTxThreshold)) now[kPh] |= ph::kTxFifoAlmostEmpty;
        // A threshold of zero is treated as 1, so an empty FIFO doesn't report itself almost full.
        if (rx_fifo_.size() >= std::max<uint8_t>(1, prop(prop::kPktRxThreshold))) now[kPh] |= ph::kRxFifoAlmostFull;
        now[kChip] |= chip::kChipReady;
    }
    if (fifo_error_) now[kChip] |= chip::kFifoUnderflowOverflow;
    for (int g = 0; g < 3; ++g) {
        // Only a rising level becomes pending: going from 01 to 11 adds 10. A bit the host has
        // cleared therefore doesn't return until its level has dropped and risen again.
        pend_[g] |= now[g] & ~status_levels_[g];
        status_levels_[g] = now[g];
    }
    update_pins();
}

uint8_t Si4463::status_byte(int group) const {
    // Level bits show the condition as it is now, while event bits have no level and are shown for
    // as long as they are pending.
    return static_cast<uint8_t>(status_levels_[group] | (pend_[group] & ~kLevelBits[group]));
}

// INT_PEND and INT_STATUS: a group counts when INT_CTL_ENABLE enables it and
// one of its set bits is enabled in the group's own enable property.
uint8_t Si4463::enabled_groups(const std::array<uint8_t, 3>& bits) const {
    // Has to follow the order of kPh, kModem and kChip, since g picks the enable property, the
    // bits and the group's place in the mask.
    static constexpr uint16_t kEnables[3] = {prop::kIntCtlPhEnable, prop::kIntCtlModemEnable, prop::kIntCtlChipEnable};
    uint8_t groups = prop(prop::kIntCtlEnable);
    uint8_t r = 0;
    for (int g = 0; g < 3; ++g) {
        if ((groups & (1u << g)) && (bits[g] & prop(kEnables[g]))) r |= static_cast<uint8_t>(1u << g);
    }
    return r;
}

uint8_t Si4463::int_pend_byte() const { return enabled_groups(pend_); }

uint8_t Si4463::int_status_byte() const {
    return enabled_groups({status_byte(kPh), status_byte(kModem), status_byte(kChip)});
}

bool Si4463::nirq_asserted() const { return power_ == Power::Up && int_pend_byte() != 0; }

std::optional<bool> Si4463::gpio_output(int n) const {
    // An empty result means the chip doesn't drive the pin, which differs from driving it low.
    if (power_ != Power::Up) return std::nullopt;
    switch (gpio_cfg_[n] & gpio_mode::kModeMask) {
        case gpio_mode::kDrive0:
            return false;
        case gpio_mode::kDrive1:
            return true;
        case gpio_mode::kCts:
            return cts_;
        case gpio_mode::kInvCts:
            return !cts_;
        case gpio_mode::kTxState:
            return state_ == State::Tx;
        case gpio_mode::kRxState:
            return state_ == State::Rx;
        default:
            return std::nullopt;
    }
}

void Si4463::update_pins() {
    // The line is pulled low or let go, not driven high, so its idle level has to come from
    // elsewhere on the net.
    if (pins_.nirq) pins_.nirq->drive(this, nirq_asserted() ? Drive::strong(false) : Drive::off());
    for (int i = 0; i < 4; ++i) {
        if (!pins_.gpio[i]) continue;
        auto level = gpio_output(i);
        // A driven level takes precedence; an undriven pin gets a pull-up if its configuration
        // asks for one, and is released otherwise.
        Drive d = level                                                           ? Drive::strong(*level)
                  : (power_ == Power::Up && (gpio_cfg_[i] & gpio_mode::kPullCtl)) ? Drive::pull(true)
                                                                                  : Drive::off();
        pins_.gpio[i]->drive(this, d);
    }
}

uint8_t Si4463::frr_value(uint8_t mode) const {
    switch (mode) {
        case frr::kIntStatus:
            return int_status_byte();
        case frr::kIntPend:
            return int_pend_byte();
        case frr::kIntPhStatus:
            return status_byte(kPh);
        case frr::kIntPhPend:
            return pend_[kPh];
        case frr::kIntModemStatus:
            return status_byte(kModem);
        case frr::kIntModemPend:
            return pend_[kModem];
        case frr::kIntChipStatus:
            return status_byte(kChip);
        case frr::kIntChipPend:
            return pend_[kChip];
        case frr::kCurrentState:
            return static_cast<uint8_t>(state_);
        case frr::kLatchedRssi:
            return latched_rssi_;
        default:
            return 0;
    }
}

void Si4463::warn(std::string message) {
    // Each text is kept once, so conditions met on every packet don't flood the list.
    if (std::find(warnings_.begin(), warnings_.end(), message) == warnings_.end())
        warnings_.push_back(std::move(message));
}

// ---------------------------------------------------------------- medium

void Si4463::join(Medium& medium) {
    // Held as a plain pointer and used for each frame sent, so the medium has to outlive the
    // chip's transmissions.
    medium_ = &medium;
    medium_id_ = medium.join(*this, name_);
}

}  // namespace hc32sim
