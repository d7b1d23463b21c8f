// Emulated debugger hosts that erase and program the module's flash through
// a flash algorithm loaded into RAM, the way real hosts drive them:
//
//  - KeilHost: an FLM (Keil FlashOS form), placed at any RAM address in one
//    of the two layouts of common hosts, entry points called one at a time
//    with R9/SP set for Init only, LR on a breakpoint header, the record's
//    time-outs, a canary under a stack of kStackSize bytes.
//  - IarHost: an IAR flash-loader executable at its link address, parameter
//    block and buffer filled by symbol, each entry run until FlashBreak, the
//    result read from `count`.
//
// Both then offer program(): erase what an image touches, program it, read
// the flash back and compare.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "hc32sim/cpu.hpp"
#include "hc32sim/elf_image.hpp"
#include "hc32sim/image_file.hpp"

namespace hc32sim {

// The FlashDevice record as hosts read it: "<H128sHLLLLBxxxLL", then
// (size, offset) pairs up to 0xFFFFFFFF, 0xFFFFFFFF.
struct FlashDeviceRecord {
    static constexpr size_t kSize = 4256;
    static constexpr size_t kHeaderSize = 160;

    uint16_t vers = 0;
    std::string dev_name;
    uint16_t dev_type = 0;
    uint32_t dev_adr = 0, sz_dev = 0, sz_page = 0, res = 0;
    uint8_t val_empty = 0;
    uint32_t to_prog = 0, to_erase = 0;
    struct Sectors {
        uint32_t size;
        uint32_t offset;  // from dev_adr
    };
    std::vector<Sectors> sectors;

    // Throws std::runtime_error when the bytes are too short or no end marker is found.
    static FlashDeviceRecord parse(std::span<const uint8_t> bytes);
    // Start addresses of the sectors that hold [address, address + size).
    std::vector<uint32_t> sectors_covering(uint32_t address, uint32_t size) const;
};

// An FLM as a host takes it apart.
struct KeilAlgorithm {
    // Throws std::runtime_error naming what is missing (PrgCode, PrgData,
    // DevDscr, FlashDevice, a required entry point).
    static KeilAlgorithm load(const std::string& path);

    std::vector<uint8_t> blob;                // PrgCode then PrgData, as loaded into RAM
    uint32_t code_size = 0;                   // PrgCode bytes
    uint32_t data_offset = 0;                 // PrgData within the blob
    std::map<std::string, uint32_t> entries;  // offsets within the blob, Thumb bit set
    std::vector<uint8_t> device_bytes;        // FlashDevice as stored in DevDscr
    FlashDeviceRecord device;
};

// Outcome of one call into an algorithm.
struct FlashCall {
    bool completed = false;  // came back to the host's breakpoint in time, nothing overrun
    uint32_t result = 0;     // R0 (Keil) or `count` (IAR)
    CpuStop stop = CpuStop::Fault;
    SimTime duration = 0;
    uint64_t cycles = 0;
    uint32_t stack_used = 0;  // deepest stack byte touched, from the fill pattern
    std::string problem;      // why it did not complete, empty when it did
};

struct ProgramReport {
    bool ok = false;
    std::string error;       // first problem, for the user
    SimTime work_time = 0;   // emulated time in the erase and programming calls
    SimTime total_time = 0;  // every call, Init/UnInit and the like included
    uint32_t max_stack_used = 0;
    uint32_t sectors_erased = 0;
    uint32_t bytes_programmed = 0;

    // Folds one call in; false (with `error` set) when the sequence must stop
    // because the call did not complete or its result, masked, is not 0.
    bool add(const char* what, const FlashCall& call, bool work, uint32_t result_mask = ~0u);
};

// What a host needs from the emulated module.
struct FlashTarget {
    Cpu& cpu;
    CoreClock& clock;
    // The first fault message, for reports (may be empty).
    std::function<std::string()> fault_message = {};
};

enum class KeilLayout : uint8_t {
    CodeAtTop,    // pyOCD: header 0xE7FDBE00 + code at the top of RAM, buffer below, stack below that
    CodeAtStart,  // probe-rs: header 0xBE00BE00 + code at the start of RAM, then stack, then buffer
};

class KeilHost {
public:
    static constexpr uint32_t kStackSize = 32;
    static constexpr uint32_t kCanary = 0xDEADF00D;
    // Time-outs of the calls the record does not time.
    static constexpr SimTime kInitTimeout = 2 * kSecond;
    static constexpr SimTime kChipEraseTimeout = 40 * kSecond;

    // Loads the algorithm into RAM. `ram_offset` moves the whole layout (for
    // running the same algorithm at different addresses).
    KeilHost(FlashTarget target, const KeilAlgorithm& algorithm, KeilLayout layout, uint32_t ram_offset = 0);

    uint32_t header_address() const { return header_; }
    uint32_t code_address() const { return code_; }
    uint32_t data_address() const { return code_ + algorithm_.data_offset; }
    uint32_t buffer_address() const { return buffer_; }
    uint32_t stack_top() const { return stack_top_; }

    FlashCall init(uint32_t adr, uint32_t clk, uint32_t fnc);
    FlashCall uninit(uint32_t fnc);
    FlashCall erase_chip();
    FlashCall erase_sector(uint32_t adr);
    FlashCall program_page(uint32_t adr, std::span<const uint8_t> bytes);

    // Init(1), EraseSector for every sector the image touches (or EraseChip),
    // UnInit(1); Init(2), ProgramPage page by page, UnInit(2); Init(3), read
    // back and compare, UnInit(3).
    ProgramReport program(const FlashImage& image, bool chip_erase = false);

    // Every call made, as "Name(arg, ...)" with hexadecimal arguments.
    const std::vector<std::string>& calls() const { return calls_; }

private:
    FlashCall call(const std::string& entry, std::initializer_list<uint32_t> args, SimTime timeout);

    std::vector<std::string> calls_;
    FlashTarget target_;
    const KeilAlgorithm& algorithm_;
    uint32_t header_ = 0, code_ = 0, buffer_ = 0, stack_top_ = 0, canary_ = 0;
    bool initialised_ = false;
};

// The IAR loader's parameter block, as the host writes and reads it.
struct FlashParams {
    uint32_t base_ptr = 0;
    uint32_t count = 0;
    uint32_t offset_into_block = 0;
    uint32_t buffer = 0;
    uint32_t block_size = 0;
};

struct FlashEraseEntry {
    uint32_t start;
    uint32_t length;
};

class IarHost {
public:
    static constexpr uint32_t kOverrideBufsize = 0x020000;
    static constexpr uint32_t kStackSize = 128;  // CSTACK below the initial stack pointer
    static constexpr SimTime kCallTimeout = 10 * kSecond;

    // Loads the loader at its link address. Throws std::runtime_error when a
    // symbol the host needs is missing.
    IarHost(FlashTarget target, const ElfImage& loader);

    uint32_t buffer_address() const { return buffer_; }
    uint32_t buffer_capacity() const { return buffer_end_ - buffer_; }
    uint32_t params_address() const { return params_; }
    uint32_t flash_break() const { return flash_break_; }
    // Bytes per write call: the buffer, or what FlashInit asked for.
    uint32_t write_size() const { return write_size_; }

    // Runs one entry with `params` written to theFlashParams; they are read
    // back into `params` afterwards. The result is `count`.
    FlashCall run_entry(const std::string& entry, FlashParams& params);

    FlashCall init(uint32_t base = 0, uint32_t image_size = 0, uint32_t flags = 0);
    FlashCall write(uint32_t block, uint32_t offset, std::span<const uint8_t> bytes);
    FlashCall erase_write(uint32_t block, uint32_t block_size, uint32_t offset, std::span<const uint8_t> bytes);
    FlashCall erase_list(std::span<const FlashEraseEntry> entries);
    FlashCall signoff();

    // Init; per 512-byte block the image touches one erase-write call and
    // write calls for the rest of the block; signoff; read back and compare.
    ProgramReport program(const FlashImage& image);

private:
    FlashTarget target_;
    const ElfImage& loader_;
    uint32_t initial_sp_ = 0;
    uint32_t buffer_ = 0, buffer_end_ = 0, params_ = 0, flash_break_ = 0;
    uint32_t write_size_ = 0;
};

// Compares the flash with the image; returns the first differing address or kNoAddress.
uint32_t first_mismatch(Cpu& cpu, const FlashImage& image);

// Stack measurement as probe-rs does it: fill the stack before a call, and
// afterwards the deepest byte that no longer holds the fill is the use.
constexpr uint8_t kStackFill = 0x56;
void fill_stack(Cpu& cpu, uint32_t top, uint32_t size);
uint32_t stack_used(const Cpu& cpu, uint32_t top, uint32_t size);

}  // namespace hc32sim
