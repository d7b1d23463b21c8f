// hc32sim flash (--keil FLM | --iar OUT) IMAGE [--out FLASH.bin] [--boot [--for 5s]]
// Programs the emulated module's flash from an ELF, HEX or BIN image through
// one of the two flash algorithms, driven the way a debugger host drives it,
// reads the flash back and compares; optionally writes the flash contents to
// a file and boots what was programmed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <span>

#include <fmt/core.h>

#include "command.hpp"
#include "front/events.hpp"
#include "front/timeline.hpp"
#include "hc32sim/flash_hosts.hpp"
#include "hc32sim/image_file.hpp"
#include "hc32sim/radio_module.hpp"

namespace hc32sim::tool {

namespace {

// An empty string stands for an option that was not given. for_text stays as typed because boot()
// prints it in its closing line, after flash() has parsed it into a length.
struct FlashOptions {
    std::string keil;
    std::string iar;
    std::string image;
    std::string out;
    bool boot = false;
    std::string for_text = "5s";
    std::string layout = "top";
    bool chip_erase = false;
    std::vector<std::string> xtals;
};

// The file of --out, opened before the flash is touched so that a path that
// cannot be written stops the command early, and removed again unless the
// flash contents were written: no file of an earlier run passes for this one.
class FlashDump {
public:
    // Opening with trunc empties an existing file at once, so flash() must compare the path with
    // its inputs before it constructs this. With an empty path the object does nothing, here or
    // later.
    explicit FlashDump(std::string path) : path_(std::move(path)) {
        if (path_.empty()) return;
        out_.open(path_, std::ios::binary | std::ios::trunc);
        if (!out_) usage_error(fmt::format("--out: cannot write '{}'", path_));
    }
    FlashDump(const FlashDump&) = delete;
    FlashDump& operator=(const FlashDump&) = delete;
    // Reached with written_ still false when programming fails and flash() returns 1. The stream
    // is closed first because some systems refuse to remove an open file, and the error_code
    // overload keeps remove() from throwing out of a destructor.
    ~FlashDump() {
        if (path_.empty() || written_) return;
        out_.close();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

    void write(std::span<const uint8_t> bytes) {
        if (path_.empty()) return;
        out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a full disk may show only at this point; that is why the
        // stream is tested after it and not before.
        out_.close();
        if (!out_) usage_error(fmt::format("--out: cannot write the flash contents to '{}'", path_));
        written_ = true;
        std::printf("wrote %s (%zu bytes)\n", path_.c_str(), bytes.size());
    }

private:
    std::string path_;
    std::ofstream out_;
    bool written_ = false;
};

// equivalent() compares the files themselves, so two spellings of one path, or a link to it,
// match. An output that does not exist yet gives false, and ec takes any error instead of a throw.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return !a.empty() && !b.empty() && std::filesystem::equivalent(a, b, ec);
}

// Runs the programmed image and prints its timeline from the reset on.
int boot(World& world, RadioModule& node, SimTime length, const std::string& for_text) {
    Module& module = node.module();
    module.reset();
    // Programming has already used emulated time, and run_until() takes an absolute time: with
    // start at 2 s and a length of 5 s it gets 7 s.
    const SimTime start = module.now();
    module.board().led1().clear();
    module.board().led2().clear();
    front::Timeline timeline(std::cout, false, start);
    front::BoardEvents board(node.name(), module.board());
    front::AirEvents air(world.medium());
    world.run_until(start + length);

    // Nothing runs after this, so both collectors are told it is final and also list a burst that
    // could still grow and frames not yet settled.
    board.collect(timeline, module.now(), true);
    air.collect(timeline, true);
    std::string stopped = world.stopped(0);
    // A stop the world reports takes precedence; only a run that reached its end is checked for a
    // core parked in an endless loop. Either text replaces the normal end line and makes the exit
    // code 1.
    if (stopped.empty()) stopped = front::stuck_core(module.cpu()).value_or("");
    timeline.add(module.now(), "", stopped.empty() ? fmt::format("end: ran for {}", for_text) : stopped);
    timeline.finish(module.now());
    for (const std::string& w : node.radio().warnings()) std::cout << front::radio_warning_line(node.name(), w);
    return stopped.empty() ? 0 : 1;
}

int flash(const FlashOptions& o) {
    // This has to come before the dump is constructed, since that would truncate the image or
    // algorithm about to be read.
    for (const std::string& input : {o.image, o.keil, o.iar})
        if (same_file(o.out, input)) usage_error(fmt::format("--out: '{}' is an input of this command", o.out));
    FlashDump dump(o.out);
    // The two tests are equal both when neither form is given and when both are, so one comparison
    // rejects the two cases.
    if (o.keil.empty() == o.iar.empty()) usage_error("give exactly one of --keil FLM and --iar OUT");
    if (o.chip_erase && o.keil.empty()) usage_error("--chip-erase: only the Keil form erases the whole chip");
    // Parsed even without --boot, so a malformed --for is reported in either case.
    const SimTime length = duration_option(o.for_text, "--for");
    // Kept optional instead of being replaced by the default here, because the warning before
    // booting depends on whether a crystal was given.
    const std::optional<uint32_t> xtal =
        front::choose_xtal(xtal_options(o.xtals, {std::string(kSingleModule)}), kSingleModule);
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
        if (!o.keil.empty()) keil = std::make_unique<KeilAlgorithm>(KeilAlgorithm::load(o.keil));
        else iar = std::make_unique<ElfImage>(ElfImage::load(o.iar));
    } catch (const std::exception& e) {
        usage_error(e.what());
    }

    World world;
    RadioModule& node =
        world.add(std::make_unique<RadioModule>(std::string(kSingleModule), xtal.value_or(front::kDefaultXtalHz)));
    Module& module = node.module();
    // The target's callback refers to the module by reference, so the world that owns the node has
    // to outlive the hosts below; both hosts end with their branch.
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
                front::milliseconds(report.work_time).c_str(), front::milliseconds(stats.busy_time).c_str(),
                report.sectors_erased, report.bytes_programmed, report.max_stack_used);
    // A failure the algorithm reports ends with exit code 1 and leaves the dump unwritten, so its
    // destructor removes the file. A runtime_error thrown while driving the algorithm goes through
    // usage_error() instead.
    if (!report.ok) {
        std::printf("failed: %s\n", report.error.c_str());
        return 1;
    }
    std::printf("verify: ok\n");
    // Written before booting, so the file holds what was programmed and not what the firmware may
    // change in flash as it runs.
    dump.write(module.cpu().flash());
    if (o.boot && !xtal) {
        std::fprintf(stderr, "hc32sim: warning: %s\n", front::default_xtal_warning(kSingleModule, o.image).c_str());
    }
    return o.boot ? boot(world, node, length, o.for_text) : 0;
}

void add_flash_command(CLI::App& app) {
    // CLI11 keeps references to the option members and fills them while parsing, after this
    // function has returned. The callback's copy of the shared pointer keeps them alive until
    // then.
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
    add_xtal_option(*sub, o->xtals, std::string(front::xtal_name(front::kDefaultXtalHz)));
    sub->callback([o] { command_exit(flash(*o)); });
}

}  // namespace

HC32SIM_COMMAND(flash, add_flash_command);

}  // namespace hc32sim::tool
