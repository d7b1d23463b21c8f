// Rows of the emulator core: image sizes, and emulator speed on a compute
// loop, on the delay1ms busy wait and on the polling of the node images.
#include <elf.h>

#include <algorithm>

#include <fmt/core.h>

#include "bench.hpp"
#include "hc32sim/elf_image.hpp"
#include "hc32sim/module.hpp"
#include "hc32sim/radio_module.hpp"
#include "speed.hpp"

namespace hc32bench {
namespace {

using namespace hc32sim;

bool in_ram(uint32_t a) { return a >= kRamBase && a - kRamBase < kRamSize; }
bool in_flash(uint32_t a) { return a - kFlashBase < kFlashSize; }

// Flash: every byte stored in flash (code, constants, .data's initial
// values). RAM: every allocated section placed in RAM (.data, .bss, stack, heap).
std::vector<Row> image_rows(const Context& ctx) {
    std::vector<std::filesystem::path> images;
    for (const auto& e : std::filesystem::directory_iterator(ctx.fw_dir))
        if (e.is_regular_file() && e.path().extension() == ".elf") images.push_back(e.path());
    std::sort(images.begin(), images.end());
    std::vector<Row> rows;
    for (const auto& path : images) {
        ElfImage image = ElfImage::load(path.string());
        uint64_t flash = 0, ram = 0;
        for (const Segment& s : image.segments())
            if (in_flash(s.load_address)) flash += s.bytes.size();
        for (const Section& s : image.sections())
            if (in_ram(s.address)) ram += s.size;
        std::string name = path.stem().string();
        rows.push_back({"image", name + " flash", std::to_string(flash), "bytes", "text + rodata + data"});
        rows.push_back({"image", name + " RAM", std::to_string(ram), "bytes", "data + bss + stack/heap sections"});
    }
    return rows;
}

std::vector<Row> speed(const Context& ctx) {
    std::vector<Row> rows;
    {
        Module m;
        m.load_elf((ctx.fw_dir / "tests" / "sim_core.elf").string());
        Speed s = measure(m, [&] {
            auto r = m.call("sc_spin", {20'000'000, 1}, UINT64_MAX);
            if (r.stop != CpuStop::Returned) throw std::runtime_error(m.fault_message());
        });
        speed_rows(rows, "compute loop", s,
                   fmt::format("xorshift32 loop at {} MHz (sim_core)", m.clock().hclk_hz() / 1e6));
    }
    for (bool skipping : {true, false}) {
        Module m;
        m.load_elf((ctx.fw_dir / "tests" / "bsp_22m.elf").string());
        m.cpu().set_poll_skipping(skipping);
        m.run_for(50 * kMillisecond);  // SystemClkConfig: 22.12 MHz
        uint32_t ms = skipping ? 10'000 : 1'000;
        Speed s = measure(m, [&] {
            auto r = m.call("delay1ms", {ms}, UINT64_MAX);
            if (r.stop != CpuStop::Returned) throw std::runtime_error(m.fault_message());
        });
        speed_rows(rows, skipping ? "delay1ms busy wait" : "delay1ms, no skipping", s,
                   fmt::format("delay1ms({}) at {:.2f} MHz (bsp_22m){}", ms, m.clock().hclk_hz() / 1e6,
                               skipping ? ", goal >= 5" : ""));
    }
    // The node images on a module with its radio: the receiver polls the
    // radio every millisecond; the transmitter, switched to serial-bridge
    // mode by a press, polls its UART through driver-library calls.
    // The receiver also without loop replay, for what replaying its idle
    // iterations brings.
    struct Node {
        const char* item;
        const char* image;
        SimTime press_at;  // kNever: no press
        bool replay;
        const char* note;
    };
    for (const Node& n :
         {Node{"receiver radio poll", "radio_rx_26m", kNever, true, "radio_rx_26m, 10 s idle, goal >= 5"},
          Node{"receiver radio poll, no loop replay", "radio_rx_26m", kNever, false,
               "radio_rx_26m, 10 s idle, every iteration executed"},
          Node{"bridge-mode UART poll", "radio_tx_26m", 4 * kSecond, true,
               "radio_tx_26m in serial-bridge mode, 10 s, goal >= 5"}}) {
        RadioModule node("node", 26'000'000);
        Module& m = node.module();
        m.cpu().set_loop_replay(n.replay);
        m.load_elf((ctx.fw_dir / (std::string(n.image) + ".elf")).string());
        if (n.press_at != kNever) m.board().button().press(n.press_at, 200 * kMillisecond);
        node.run_until(5 * kSecond);  // start-up, and the press taking effect
        const uint64_t replayed = m.cpu().replayed_iterations();
        Speed s = measure(m, [&] {
            std::string stop = node.run_until(m.now() + 10 * kSecond);
            if (!stop.empty()) throw std::runtime_error(n.image + (": " + stop));
        });
        speed_rows(rows, n.item, s, n.note);
        if (n.replay)
            rows.push_back({"emulator", std::string(n.item) + " replayed iterations",
                            std::to_string(m.cpu().replayed_iterations() - replayed), "iterations",
                            "idle-loop iterations replayed instead of executed in the 10 s"});
    }
    return rows;
}

}  // namespace

HC32_BENCH_ROWS(10_images, image_rows);
HC32_BENCH_ROWS(20_emulator_core, speed);

}  // namespace hc32bench
