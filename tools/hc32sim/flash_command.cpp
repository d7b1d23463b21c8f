// hc32sim flash (--keil FLM | --iar OUT) IMAGE [--out FLASH.bin] [--boot [--for 5s]]
// Programs the emulated module's flash from an ELF, HEX or BIN image through
// one of the two flash algorithms, driven the way a debugger host drives it,
// reads the flash back and compares; optionally writes the flash contents to
// a file and boots what was programmed.
#include <cstdio>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "command.hpp"
#include "hc32sim/flash_hosts.hpp"
#include "hc32sim/image_file.hpp"
#include "hc32sim/radio_module.hpp"

namespace hc32sim::tool {

namespace {

struct FlashOptions {
    std::string keil;
    std::string iar;
    std::string image;
    std::string out;
    bool boot = false;
    std::string for_text = "5s";
    std::string layout = "top";
    bool chip_erase = false;
    unsigned xtal_mhz = 26;
};

std::string millis(SimTime t) { return fmt::format("{}.{:03} ms", t / kMillisecond, (t % kMillisecond) / kMicrosecond); }

// Runs the programmed image and prints LED changes, packets sent on the air
// and serial output, in time order.
int boot(World& world, RadioModule& node, SimTime length, const std::string& for_text) {
    Module& module = node.module();
    module.reset();
    const SimTime start = module.now();
    module.board().led1().clear();
    module.board().led2().clear();
    world.run_until(start + length);

    struct Line {
        SimTime t;
        std::string text;
    };
    std::vector<Line> lines;
    for (const auto& [led, name] : {std::pair{&module.board().led1(), "LED1"}, std::pair{&module.board().led2(), "LED2"}})
        for (const auto& c : led->timeline()) lines.push_back({c.time, fmt::format("{} {}", name, c.on ? "on" : "off")});
    for (const auto& rec : world.medium().log()) {
        const Frame& f = rec.frame;
        if (f.bytes.empty()) continue;
        const std::vector<uint8_t> payload(f.bytes.begin() + 1, f.bytes.end());  // after the length byte
        lines.push_back({f.start, fmt::format("radio: sent {} bytes \"{}\"", payload.size(), printable(payload))});
    }
    for (const auto& f : module.board().serial().frames()) lines.push_back({f.start, fmt::format("serial: {}", printable({f.byte}))});
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.t < b.t; });
    for (const Line& l : lines) std::printf("%s %s\n", timestamp(l.t - start).c_str(), l.text.c_str());

    const std::string& stopped = world.stopped(0);
    if (!stopped.empty()) {
        std::printf("%s %s\n", timestamp(module.now() - start).c_str(), stopped.c_str());
        return 1;
    }
    std::printf("%s end: ran for %s\n", timestamp(module.now() - start).c_str(), for_text.c_str());
    return 0;
}

int flash(const FlashOptions& o) {
    if (o.keil.empty() == o.iar.empty()) usage_error("give exactly one of --keil FLM and --iar OUT");
    const SimTime length = duration_option(o.for_text, "--for");
    if (o.xtal_mhz != 26 && o.xtal_mhz != 30) usage_error("--xtal: the module carries a 26 or a 30 MHz crystal");
    if (o.layout != "top" && o.layout != "start") usage_error("--layout: top or start");

    // Everything is read and checked before the flash is touched.
    FlashImage image;
    try {
        image = read_flash_image(o.image);
    } catch (const ImageError& e) {
        usage_error(e.what());
    }
    std::unique_ptr<KeilAlgorithm> keil;
    std::unique_ptr<ElfImage> iar;
    try {
        if (!o.keil.empty())
            keil = std::make_unique<KeilAlgorithm>(KeilAlgorithm::load(o.keil));
        else
            iar = std::make_unique<ElfImage>(ElfImage::load(o.iar));
    } catch (const std::exception& e) {
        usage_error(e.what());
    }

    World world;
    RadioModule& node = world.add(std::make_unique<RadioModule>("module", o.xtal_mhz * 1'000'000));
    Module& module = node.module();
    const FlashTarget target{module.cpu(), module.clock(), [&module] { return module.fault_message(); }};

    std::printf("image: %s: %u bytes in %zu sectors\n", o.image.c_str(), image.byte_count(), image.sectors().size());
    ProgramReport report;
    try {
        if (keil) {
            KeilHost host(target, *keil, o.layout == "top" ? KeilLayout::CodeAtTop : KeilLayout::CodeAtStart);
            std::printf("algorithm: %s (Keil form, code at %#010x, stack %u bytes at %#010x)\n", o.keil.c_str(),
                        host.code_address(), KeilHost::kStackSize, host.stack_top());
            report = host.program(image, o.chip_erase);
        } else {
            IarHost host(target, *iar);
            std::printf("algorithm: %s (IAR form, buffer at %#010x)\n", o.iar.c_str(), host.buffer_address());
            report = host.program(image);
        }
    } catch (const std::runtime_error& e) {
        usage_error(e.what());
    }
    const auto& stats = module.flash_controller().stats();
    std::printf("erase and program: %s emulated (controller busy %s), %u sectors, %u bytes, stack use %u bytes\n",
                millis(report.work_time).c_str(), millis(stats.busy_time).c_str(), report.sectors_erased,
                report.bytes_programmed, report.max_stack_used);
    if (!report.ok) {
        std::printf("failed: %s\n", report.error.c_str());
        return 1;
    }
    std::printf("verify: ok\n");

    if (!o.out.empty()) {
        std::ofstream out(o.out, std::ios::binary);
        const auto bytes = module.cpu().flash();
        if (!out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
            usage_error(fmt::format("{}: cannot write the flash contents", o.out));
        std::printf("wrote %s (%zu bytes)\n", o.out.c_str(), bytes.size());
    }
    return o.boot ? boot(world, node, length, o.for_text) : 0;
}

void add_flash_command(CLI::App& app) {
    auto o = std::make_shared<FlashOptions>();
    CLI::App* sub = app.add_subcommand("flash", "program the module's flash through a flash algorithm");
    sub->add_option("--keil", o->keil, "Keil-form algorithm (FLM)");
    sub->add_option("--iar", o->iar, "IAR-form flash loader (.out)");
    sub->add_option("image", o->image, "image to program: ELF, HEX (.hex) or BIN (.bin, from address 0)")->required();
    sub->add_option("--out", o->out, "write the 32 KiB flash contents to this file afterwards");
    sub->add_flag("--boot", o->boot, "reset the module and run what was programmed");
    sub->add_option("--for", o->for_text, "with --boot: emulated time to run (default 5s)");
    sub->add_option("--layout", o->layout, "Keil form: code at the top of RAM (top, default) or at its start (start)");
    sub->add_flag("--chip-erase", o->chip_erase, "Keil form: erase the whole chip instead of the image's sectors");
    sub->add_option("--xtal", o->xtal_mhz, "radio crystal in MHz, 26 (default) or 30");
    sub->callback([o] { command_exit(flash(*o)); });
}

}  // namespace

HC32SIM_COMMAND(flash, add_flash_command);

}  // namespace hc32sim::tool
