// Rows of the radio driver: SPI bytes and emulated time of one bring-up per
// crystal build, the cost of one byte exchange against the SPI's own transfer
// time, and the size of the relocatable driver object.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fmt/core.h>

#include "bench.hpp"
#include "hc32sim/module.hpp"
#include "hc32sim/radio_module.hpp"
#include "hc32sim/si4463.hpp"

namespace hc32bench {
namespace {

using namespace hc32sim;

// A driver test image on a module with its radio, in its idle loop.
struct DriverModule {
    // Declared before radio because members are built in this order: the radio's constructor takes
    // this module's scheduler. Destruction runs the other way, so the radio goes first and its
    // scheduler outlives it.
    Module module;
    Si4463 radio;

    // Connects the radio before loading the image, then runs the firmware in steps of 1 ms until
    // it sets g_TestReady. The limit is 500 ms of emulated time, so a slow host cannot cause a
    // timeout.
    DriverModule(const Context& ctx, const char* image, uint32_t xtal_hz) : radio(module.scheduler(), xtal_hz) {
        attach_radio(radio, module.mcu());
        module.load_elf((ctx.fw_dir / "tests" / image).string());
        const SimTime limit = module.now() + 500 * kMillisecond;
        while (module.read_variable("g_TestReady") == 0 && module.now() < limit) {
            if (!module.run_for(kMillisecond).ok()) throw std::runtime_error(module.fault_message());
        }
        // The loop ends on either condition, so the flag is read again: an image that became ready
        // in the very last step still passes.
        if (module.read_variable("g_TestReady") == 0) throw std::runtime_error(std::string(image) + ": not ready");
    }
    // Any stop other than a normal return throws, so the cycle counts the callers report or add up
    // come from calls that ran to their end.
    Cpu::CallResult call(const char* fn, std::initializer_list<uint32_t> args) {
        Cpu::CallResult r = module.call(fn, args, 200'000'000);
        if (r.stop != CpuStop::Returned) throw std::runtime_error(std::string(fn) + ": " + module.fault_message());
        return r;
    }
};

// The module's byte, poll and time counters are running totals, so each figure is the difference
// between a reading before and one after the measured call. Every build gets a fresh module, and
// nothing carries over from one crystal to the other.
void bring_up_rows(std::vector<Row>& rows, const Context& ctx, const char* image, uint32_t xtal_hz, const char* build) {
    DriverModule m(ctx, image, xtal_hz);
    // The second bring-up: the first also waits out the radio's first power-on.
    m.call("SI446x_Init", {});
    // These readings must come after the first SI446x_Init and directly before the second; any
    // driver call in between would be counted as part of the bring-up.
    const uint64_t bytes0 = m.module.mcu().spi().bytes_transferred();
    const uint64_t polls0 = m.radio.counters().cts_polls;
    const SimTime t0 = m.module.now();
    Cpu::CallResult r = m.call("SI446x_Init", {});
    // Both operands become double before the division, which keeps the fraction of a millisecond.
    const double ms = double(m.module.now() - t0) / double(kMillisecond);
    const uint64_t bytes = m.module.mcu().spi().bytes_transferred() - bytes0;
    const uint64_t polls = m.radio.counters().cts_polls - polls0;
    const std::string note = fmt::format("{}, core at {:.2f} MHz", build, m.module.clock().hclk_hz() / 1e6);
    // Each CTS poll is taken as a frame of two bytes, so 10 polls account for 20 of the
    // transferred bytes. If the driver's poll frame changes length, this factor and the one in
    // exchange_rows must follow.
    rows.push_back({"radio driver", fmt::format("bring-up {} SPI bytes", build), std::to_string(bytes), "bytes",
                    fmt::format("{} of them in {} CTS polls", 2 * polls, polls)});
    rows.push_back({"radio driver", fmt::format("bring-up {} time", build), fmt::format("{:.2f}", ms), "emul. ms",
                    note + ", 10 ms shutdown pulse included"});
    rows.push_back(
        {"radio driver", fmt::format("bring-up {} cycles", build), std::to_string(r.cycles), "cycles", note});
}

// Brings the radio up once, then averages 64 calls of each function. Only the cycles of the calls
// themselves are added up.
std::vector<Row> exchange_rows(const Context& ctx) {
    std::vector<Row> rows;
    DriverModule m(ctx, "radio_driver_26m_a.elf", 26'000'000);
    m.call("SI446x_Init", {});
    // 8 bits at 32 clocks each make 256 cycles a byte, and 512 for a two-byte poll. This equals
    // core cycles only while PCLK runs undivided from HCLK, so it must be changed along with the
    // driver's SPI rate or clock set-up.
    constexpr uint64_t kSpiCycles = 8 * 32;  // one byte at PCLK/32, PCLK = HCLK
    constexpr int kRounds = 64;
    uint64_t exchange = 0, poll = 0;
    for (int i = 0; i < kRounds; ++i) {
        exchange += m.call("drv_spi_read_write_byte", {0xFF}).cycles;
        poll += m.call("SI446x_Wait_Cts", {}).cycles;
    }
    // What the average exceeds 256 by is the software cost of the call: loading the data register,
    // polling the status and returning.
    rows.push_back({"radio driver", "byte exchange", fmt::format("{:.1f}", double(exchange) / kRounds), "cycles",
                    fmt::format("drv_spi_read_write_byte; the SPI transfer itself takes {} cycles", kSpiCycles)});
    rows.push_back({"radio driver", "CTS poll of a ready radio", fmt::format("{:.1f}", double(poll) / kRounds),
                    "cycles", fmt::format("SI446x_Wait_Cts: one frame of 2 bytes ({} SPI cycles)", 2 * kSpiCycles)});
    return rows;
}

// Allocated bytes of the relocatable object, by kind of section.
std::vector<Row> object_rows(const Context& ctx) {
    const std::filesystem::path path = ctx.fw_dir / "si446x_driver_obj.o";
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator stop the line from being parsed as a
    // function declaration.
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that fails to open gives an empty vector, so this one test covers both a missing and
    // a truncated object.
    if (file.size() < sizeof(Elf32_Ehdr)) throw std::runtime_error("cannot read " + path.string());
    Elf32_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    uint64_t text = 0, rodata = 0, data = 0, bss = 0;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf32_Shdr sh;
        // The step is the entry size stated in the file, not sizeof sh. With a table at 1000 and
        // entries of 40 bytes, entry 3 starts at 1120. The next test makes sure the whole header
        // lies inside the file before it is copied.
        const size_t off = eh.e_shoff + size_t(i) * eh.e_shentsize;
        if (off + sizeof sh > file.size()) throw std::runtime_error("bad section table in " + path.string());
        std::memcpy(&sh, file.data() + off, sizeof sh);
        // Sections without SHF_ALLOC, such as symbol tables and debug data, take no space on the
        // target.
        if (!(sh.sh_flags & SHF_ALLOC)) continue;
        // The order of the tests matters: .bss is writable too, so it has to be caught by its type
        // before the SHF_WRITE test would count it as data.
        if (sh.sh_type == SHT_NOBITS) bss += sh.sh_size;
        else if (sh.sh_flags & SHF_EXECINSTR) text += sh.sh_size;
        else if (sh.sh_flags & SHF_WRITE) data += sh.sh_size;
        else rodata += sh.sh_size;
    }
    // Initialised data also needs flash for its start values, but is reported here under RAM only.
    return {
        {"radio driver", "si446x_driver_obj code", std::to_string(text), "bytes", "26 MHz table, bounded CTS wait"},
        {"radio driver", "si446x_driver_obj read-only data", std::to_string(rodata), "bytes",
         "363-byte configuration table and the packet-format writes"},
        {"radio driver", "si446x_driver_obj RAM", std::to_string(data + bss), "bytes", "the recovery flags"},
    };
}

// The rows are appended in the order of the calls. An exception from any step leaves the function,
// so no partial set of rows is returned.
std::vector<Row> radio_driver_rows(const Context& ctx) {
    std::vector<Row> rows;
    bring_up_rows(rows, ctx, "radio_driver_26m_a.elf", 26'000'000, "26 MHz");
    bring_up_rows(rows, ctx, "radio_driver_30m_b.elf", 30'000'000, "30 MHz");
    for (Row& r : exchange_rows(ctx)) rows.push_back(std::move(r));
    for (Row& r : object_rows(ctx)) rows.push_back(std::move(r));
    return rows;
}

}  // namespace

HC32_BENCH_ROWS(40_radio_driver, radio_driver_rows);

}  // namespace hc32bench
