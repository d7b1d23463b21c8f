// The simulated Si4463 transceiver: the Si446x SPI command protocol as a state
// machine on chip-select edges and bytes, with CTS timing, the property map,
// the 64-byte FIFOs, the device states and sequencer, the interrupt groups,
// the variable-length packet handler and the GPIO outputs, on air through a
// Medium. All behaviour follows the chip's command set (si4463_facts.hpp);
// nothing here knows what the firmware is going to send.
//
// Model choices where the chip leaves room (each in one place):
//  - SDO during the command byte of a frame, and after the last reply byte,
//    reads 0x00; with SDN high the output floats. A byte's answer is taken
//    when its first bit goes out (a READ_RX_FIFO byte leaves the FIFO then).
//  - Arguments a command frame leaves out count as 0 (so GET_INT_STATUS
//    without arguments clears everything, as on the chip). Bytes beyond the
//    16-byte command buffer are dropped and noted in the command log.
//  - A command rejected for its content (bad command, argument, property,
//    state) sets CMD_ERROR without lowering CTS.
//  - POWER_UP while already powered up runs the calibration again and keeps
//    the configuration. The chip enters READY after POWER_UP.
//  - TXCOMPLETE_STATE 0 returns to READY; a TX FIFO underflow ends the
//    packet there (cut short) and returns to READY without PACKET_SENT.
//  - An invalid received packet (length above its field maximum) sets
//    PH CRC_ERROR and enters RXINVALID_STATE. Receive packets are judged
//    once their last bit is in (the medium's rule).
//  - FIFO_UNDERFLOW_OVERFLOW stays pending until a FIFO reset.
//  - TX FIFO almost empty: free space >= PKT_TX_THRESHOLD; RX FIFO almost
//    full: count >= PKT_RX_THRESHOLD.
//  - GPIO pins: DRIVE0/1, CTS, INV_CTS, TX_STATE and RX_STATE are driven;
//    every other mode leaves the pin undriven (with PULL_CTL: pulled up).
//    After reset all four pins are undriven: the chip's power-on pin
//    functions are not modelled, so the push-button sharing GPIO0 keeps
//    working. nIRQ is open drain, low while an enabled interrupt is pending.
//  - CRC, whitening and Manchester coding are not modelled; a packet
//    handler configuration that asks for them is noted in warnings().
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hc32sim/medium.hpp"
#include "hc32sim/net.hpp"
#include "hc32sim/radio.hpp"
#include "hc32sim/si4463_facts.hpp"
#include "hc32sim/spi_device.hpp"
#include "hc32sim/time.hpp"

namespace hc32sim {

// How long the chip takes, in one place (the command table says which
// command takes which). Where the data sheet gives a range the model takes a
// typical value.
struct Si4463Timing {
    static constexpr SimTime kPowerOnReset = 6 * kMillisecond;  // SDN low to boot mode (data sheet 6, max 14)
    static constexpr SimTime kPowerUp = 15 * kMillisecond;      // POWER_UP: crystal start and calibrations
    static constexpr SimTime kCommand = 20 * kMicrosecond;      // most commands
    static constexpr SimTime kProperty = 25 * kMicrosecond;     // SET_PROPERTY / GET_PROPERTY
    static constexpr SimTime kIrCal = 100 * kMillisecond;       // image rejection calibration
    static constexpr SimTime kStateChange = 20 * kMicrosecond;  // into SLEEP, SPI_ACTIVE, READY, READY2
    static constexpr SimTime kTune = 75 * kMicrosecond;         // READY to TX/RX tune, tune to TX/RX
    // START_TX and START_RX (and CHANGE_STATE to a new state) hold CTS low
    // until the sequencer reaches that state, for the times above.
    static constexpr SimTime kSequencer = kNever;
};

// Radio settings decoded from the properties by the Si446x formulas.
struct RadioSettings {
    uint32_t xo_hz = 0;
    uint8_t modulation = 0;     // MODEM_MOD_TYPE bits 2:0
    unsigned outdiv = 0;        // from MODEM_CLKGEN_BAND.BAND
    unsigned npresc = 0;        // 2 with SY_SEL, else 4
    uint32_t inte = 0;          // FREQ_CONTROL_INTE
    uint32_t frac = 0;          // FREQ_CONTROL_FRAC, 20 bits
    uint32_t step = 0;          // FREQ_CONTROL_CHANNEL_STEP_SIZE
    uint32_t freq_dev = 0;      // MODEM_FREQ_DEV, 17 bits
    uint32_t data_rate = 0;     // MODEM_DATA_RATE, 24 bits
    uint32_t ncomod = 0;        // MODEM_TX_NCO_MODE bits 25:0
    unsigned txosr_factor = 0;  // 10, 40 or 20
    unsigned preamble_bits = 0;
    std::vector<uint8_t> sync;  // sync word as sent (empty with SKIP_TX)
    unsigned preamble_threshold_bits = 0;

    // Carrier of `channel`, rounded to the nearest hertz.
    uint64_t carrier_hz(uint8_t channel = 0) const;
    uint32_t channel_step_hz() const;
    uint32_t deviation_hz() const;
    double data_rate_bps() const;
    // One bit on air, rounded to the picosecond; 0 if the rate is not set up.
    SimTime bit_time() const;
    // Air time of a packet of `bytes` bytes after preamble and sync word.
    SimTime air_time(unsigned bytes) const;
    AirSetting air(uint8_t channel) const;
};

class Si4463 : public SpiDevice, public MediumRadio, public Radio {
public:
    using State = si446x::State;

    enum class Power : uint8_t {
        Off,    // SDN high, never released, or no supply: nothing answers, nothing kept
        Reset,  // power-on reset running after SDN fell
        Boot,   // waiting for POWER_UP
        Up,     // running the main image
    };

    struct Command {
        enum class Outcome : uint8_t { Accepted, Busy, Error, Ignored };
        SimTime time;                // chip select rose
        std::vector<uint8_t> bytes;  // as received, at most 16
        Outcome outcome;
        uint8_t error;   // CMD_ERR_STATUS for Busy and Error
        size_t dropped;  // bytes beyond the command buffer
    };
    struct FifoTransfer {
        SimTime time;
        bool tx;                     // WRITE_TX_FIFO (true) or READ_RX_FIFO
        std::vector<uint8_t> bytes;  // written, or read out
    };
    struct Counters {
        uint64_t frames = 0;            // chip-select frames
        uint64_t cts_polls = 0;         // READ_CMD_BUFF frames
        uint64_t cts_busy_answers = 0;  // of which answered not clear
        uint64_t commands = 0;          // command frames accepted
        uint64_t command_errors = 0;
        uint64_t packets_sent = 0;
        uint64_t packets_received = 0;
        uint64_t packets_rejected = 0;
        uint64_t fifo_errors = 0;  // overflows and underflows
        uint64_t power_ups = 0;
        uint64_t resets = 0;       // power-on resets started
        uint64_t log_dropped = 0;  // oldest log entries given up for newer ones
    };

    // `xtal_hz`: the crystal on the module (26 or 30 MHz). A POWER_UP whose
    // XO_FREQ disagrees is noted in warnings(); the chip then still runs from
    // the real crystal, so its carrier is off frequency, as a real one's would be.
    Si4463(Scheduler& scheduler, uint32_t xtal_hz, std::string name = "si4463");
    ~Si4463() override;
    Si4463(const Si4463&) = delete;
    Si4463& operator=(const Si4463&) = delete;

    // Pins. connect() (once) follows SDN and nSEL on their nets and drives
    // nIRQ and GPIO0-3 (any may be null); the nets must outlive the radio's
    // use of them. Without nets, tests call set_sdn/set_nsel.
    struct Pins {
        Net* sdn = nullptr;
        Net* nsel = nullptr;
        Net* nirq = nullptr;
        std::array<Net*, 4> gpio{};
    };
    void connect(const Pins& pins);
    void set_sdn(bool high);
    void set_nsel(bool high);
    // VDD: present from the start. Losing it loses everything, as SDN does;
    // when it returns with SDN low the chip runs its power-on reset.
    void set_supply(bool present);

    // The modulator behind the packet handler: it takes each byte of a
    // packet when it is due on air. The chip's own is always on time; a
    // fault layer may fit another (null: the chip's own again).
    class Modulator {
    public:
        virtual ~Modulator() = default;
        // When the byte due at `on_time` is taken; kNever: not at all.
        virtual SimTime byte_due(SimTime on_time) const = 0;
    };
    void fit_modulator(const Modulator* modulator) { modulator_ = modulator; }

    // SpiDevice: a mode 0 device, at most kMaxSckHz on SCK (a faster clock is noted in warnings()).
    static constexpr uint32_t kMaxSckHz = 10'000'000;
    std::optional<uint8_t> byte_out() override;
    void byte_in(uint8_t mosi) override;
    void clocked_at(uint32_t sck_hz) override;
    bool selected() const override { return selected_; }

    // Radio.
    const std::string& name() const override { return name_; }
    void join(Medium& medium) override;
    int medium_id() const override { return medium_id_; }
    const std::vector<std::string>& warnings() const override { return warnings_; }

    // Observability.
    uint32_t xtal_hz() const { return xtal_hz_; }
    Power power() const { return power_; }
    State state() const { return state_; }
    uint8_t channel() const { return channel_; }
    bool cts() const { return cts_; }
    std::optional<uint8_t> property(uint16_t id) const;
    RadioSettings settings() const;
    const std::deque<uint8_t>& tx_fifo() const { return tx_fifo_; }
    const std::deque<uint8_t>& rx_fifo() const { return rx_fifo_; }
    // The latest log_length() command frames and FIFO frames, oldest first.
    // Tests read long histories; a front end that never reads them keeps a
    // short one, since a full log costs megabytes per radio.
    static constexpr size_t kLogLength = 200'000;
    size_t log_length() const { return log_length_; }
    void set_log_length(size_t entries);
    const std::deque<Command>& commands() const { return commands_; }
    const std::deque<FifoTransfer>& fifo_transfers() const { return fifo_transfers_; }
    const Counters& counters() const { return counters_; }
    uint8_t ph_pend() const { return pend_[0]; }
    uint8_t modem_pend() const { return pend_[1]; }
    uint8_t chip_pend() const { return pend_[2]; }
    uint8_t cmd_error() const { return cmd_err_status_; }
    bool nirq_asserted() const;
    // Level the model drives on GPIO n (nullopt: not driven).
    std::optional<bool> gpio_output(int n) const;

    // MediumRadio.
    std::optional<Listening> listening(SimTime from, SimTime to) const override;
    bool listened_after(SimTime t) const override { return !sessions_.empty() && sessions_.back().until > t; }
    Scheduler& radio_scheduler() override { return scheduler_; }
    Reception receive(const Frame& frame, std::span<const uint8_t> demodulated, size_t genuine,
                      uint64_t session) override;

private:
    enum class FrameKind : uint8_t { None, Command, ReadCmdBuff, WriteTxFifo, ReadRxFifo, Frr };
    struct RxSession {
        uint64_t id;
        SimTime since;
        SimTime until;  // kNever while in RX
        AirSetting setting;
        unsigned preamble_threshold_bits;
    };
    struct TxJob {
        bool active = false;
        uint64_t frame = 0;  // medium frame, 0 without a medium
        unsigned total = 0;  // bytes in the packet
        unsigned sent = 0;   // bytes whose last bit went out
        bool have_pending = false;
        uint8_t pending = 0;  // byte on air now
        SimTime data_start = 0;
        SimTime bit_time = 0;
    };
    struct PacketLayout {
        bool valid = false;
        std::vector<uint8_t> fifo;     // what goes into the RX FIFO
        size_t used = 0;               // bytes taken from the air
        uint32_t length_value = 0;     // the received length field
        uint16_t variable_length = 0;  // PACKET_INFO's LENGTH
    };

    using Args = std::vector<uint8_t>;  // a command frame: code, then arguments
    // What a command handler decided; the engine applies it.
    struct Response {
        uint8_t error = si446x::err::kNone;  // refused with this CMD_ERR_STATUS; CTS stays high
        std::vector<uint8_t> reply;
        std::function<void()> on_done;    // at the end of the busy time, before CTS rises
        std::optional<State> next_state;  // CTS low until the sequencer reaches this state
    };
    static Response refuse(uint8_t error);
    static Response answer(std::vector<uint8_t> reply);
    static Response then(std::function<void()> on_done);
    static Response move_to(State to);
    struct CommandRow;
    static std::span<const CommandRow> command_table();
    static const CommandRow* find_command(uint8_t code);

    // Power and reset.
    void power_off();
    void start_power_on_reset();
    void reset_chip_state();
    // Schedules `action` after `delay`; dropped if the chip loses power first.
    void later(SimTime delay, std::function<void()> action);

    // SPI frames and the command engine.
    void begin_spi_frame();
    void end_spi_frame();
    void execute(const Args& bytes, size_t dropped);
    template <class Log>
    void trim_log(Log& log);
    void log_command(const Args& bytes, Command::Outcome outcome, uint8_t error, size_t dropped);
    void command_error(uint8_t command, uint8_t code);
    // CTS low for `busy`, then `on_done`, then the reply and CTS high.
    void reply_after(SimTime busy, std::vector<uint8_t> reply, std::function<void()> on_done = {});
    void finish_command();
    static uint8_t arg(const Args& bytes, size_t i) { return i < bytes.size() ? bytes[i] : 0; }

    // Command handlers, one per row of the command table.
    Response cmd_nop(const Args& b);
    Response cmd_part_info(const Args& b);
    Response cmd_power_up(const Args& b);
    Response cmd_func_info(const Args& b);
    Response cmd_set_property(const Args& b);
    Response cmd_get_property(const Args& b);
    Response cmd_gpio_pin_cfg(const Args& b);
    Response cmd_get_adc_reading(const Args& b);
    Response cmd_fifo_info(const Args& b);
    Response cmd_packet_info(const Args& b);
    Response cmd_ircal(const Args& b);
    Response cmd_protocol_cfg(const Args& b);
    Response cmd_get_int_status(const Args& b);
    Response cmd_get_ph_status(const Args& b);
    Response cmd_get_modem_status(const Args& b);
    Response cmd_get_chip_status(const Args& b);
    Response cmd_start_tx(const Args& b);
    Response cmd_start_rx(const Args& b);
    Response cmd_request_device_state(const Args& b);
    Response cmd_change_state(const Args& b);
    Response cmd_rx_hop(const Args& b);

    // Properties.
    int group_index(uint8_t group) const;
    // The property group of a SET_PROPERTY/GET_PROPERTY range, or the error the chip reports.
    struct PropertyRange {
        int group = -1;
        uint8_t error = si446x::err::kNone;
    };
    PropertyRange property_range(const Args& b, unsigned max_count) const;
    uint8_t prop(uint16_t id) const;
    uint32_t prop_be(uint16_t id, unsigned bytes) const;

    // States and sequencer.
    SimTime transition_time(State from, State to) const;
    // With `hold_cts`, CTS stays low until the new state is reached.
    void go_to(State to, bool hold_cts);
    void leave_tx_rx();

    // Transmitter and receiver.
    unsigned tx_packet_length() const;
    void begin_transmission();
    void schedule_tx_byte(SimTime on_time);
    void tx_byte_due();
    void end_transmission(bool completed, bool move_on);
    void begin_reception();
    void end_rx_session();
    void enter_rx_next_state(uint8_t next_state);
    PacketLayout parse_packet(std::span<const uint8_t> air) const;
    unsigned field_length(int n) const;
    void note_unmodelled_coding();

    // FIFOs.
    void fifo_error();
    void reset_fifos(bool rx, bool tx);

    // Interrupts and pins.
    void set_pending(int group, uint8_t bits);
    void clear_pending(int group, uint8_t keep);
    void update_status_levels();
    void update_pins();
    uint8_t status_byte(int group) const;
    uint8_t enabled_groups(const std::array<uint8_t, 3>& bits) const;
    uint8_t int_pend_byte() const;
    uint8_t int_status_byte() const;
    uint8_t frr_value(uint8_t mode) const;
    void warn(std::string message);

    Scheduler& scheduler_;
    uint32_t xtal_hz_;
    std::string name_;
    Pins pins_;
    Medium* medium_ = nullptr;
    int medium_id_ = -1;

    Power power_ = Power::Off;
    uint64_t epoch_ = 0;  // bumped on every power loss: pending events of the old life are dropped
    bool sdn_high_ = false;
    bool supply_ = true;
    bool selected_ = false;
    bool sck_warned_ = false;

    // SPI frame in progress.
    FrameKind kind_ = FrameKind::None;
    size_t frame_index_ = 0;
    uint8_t frr_first_ = 0;
    std::vector<uint8_t> frame_bytes_;
    size_t frame_dropped_ = 0;

    // Command engine.
    bool cts_ = false;
    std::array<uint8_t, si446x::kCmdBufferSize> reply_{};
    std::vector<uint8_t> pending_reply_;
    uint8_t cmd_err_status_ = 0;
    uint8_t cmd_err_cmd_id_ = 0;

    // Chip configuration.
    std::vector<std::vector<uint8_t>> props_;  // indexed like si446x::property_groups()
    std::array<uint8_t, 4> gpio_cfg_{};
    uint8_t nirq_cfg_ = 0;
    uint8_t sdo_cfg_ = 0;
    uint8_t gen_cfg_ = 0;
    uint32_t xo_declared_ = 0;

    // State machine.
    State state_ = State::Sleep;
    uint8_t channel_ = 0;
    uint8_t tx_condition_ = 0;
    uint16_t tx_len_ = 0;
    uint16_t rx_len_ = 0;
    std::array<uint8_t, 3> rx_next_{};  // timeout, valid, invalid
    uint64_t transition_ = 0;           // bumped by each new transition, so stale arrivals are dropped

    // FIFOs and packets.
    std::deque<uint8_t> tx_fifo_;
    std::deque<uint8_t> rx_fifo_;
    bool fifo_error_ = false;
    uint16_t last_packet_length_ = 0;
    TxJob tx_;
    uint64_t tx_generation_ = 0;  // bumped when a transmission ends, so its byte events are dropped
    std::vector<RxSession> sessions_;
    uint64_t next_session_ = 1;
    uint8_t latched_rssi_ = 0;

    // Interrupts: index 0 PH, 1 MODEM, 2 CHIP.
    std::array<uint8_t, 3> pend_{};
    std::array<uint8_t, 3> status_levels_{};  // level-type status bits, to see them rise

    const Modulator* modulator_ = nullptr;  // null: the chip's own, always on time

    size_t log_length_ = kLogLength;
    std::deque<Command> commands_;
    std::deque<FifoTransfer> fifo_transfers_;
    Counters counters_;
    std::vector<std::string> warnings_;
    std::shared_ptr<bool> alive_;  // lets net watchers outlive the model safely
};

}  // namespace hc32sim
