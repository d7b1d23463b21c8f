// Whole firmware images programmed through each algorithm into a module that
// was running other firmware, then booted: the transmitter's beacon must go
// out on the air. And the command line around it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include <unistd.h>

#include "hc32sim/flash_hosts.hpp"
#include "hc32sim/image_file.hpp"
#include "hc32sim/radio_module.hpp"
#include "run_command.hpp"

namespace hc32sim {
namespace {

enum class Algorithm { KeilTop, KeilStartChipErase, Iar };
struct ProgrammingCase {
    const char* name;
    Algorithm algorithm;
};
// The failing-erase test picks entries 0 and 2 by index because they erase by sector. Keep the
// order, or change the indices there with it.
constexpr ProgrammingCase kProgrammingCases[] = {
    {"Keil form, code at the top of RAM", Algorithm::KeilTop},
    {"Keil form, code at the start of RAM, chip erase", Algorithm::KeilStartChipErase},
    {"IAR form", Algorithm::Iar},
};

// Runs the host that belongs to the algorithm against the module's own core and clock. The fault
// callback lets the host ask whether the model has reported a fault; it holds a reference to
// `module`, which outlives the target because both are used only within this call.
ProgramReport program(Module& module, Algorithm algorithm, const FlashImage& image) {
    const FlashTarget target{module.cpu(), module.clock(), [&module] { return module.fault_message(); }};
    if (algorithm == Algorithm::Iar) {
        const ElfImage loader = ElfImage::load(HC32_IAR_LOADER_DIR "/flashloader_iar.out");
        IarHost host(target, loader);
        return host.program(image);
    }
    const KeilAlgorithm flm = KeilAlgorithm::load(HC32_FW_DIR "/flashalgo_keil.FLM");
    const bool top = algorithm == Algorithm::KeilTop;
    KeilHost host(target, flm, top ? KeilLayout::CodeAtTop : KeilLayout::CodeAtStart);
    // The second argument asks for a chip erase, so the layout decides the erase as well: code at
    // the top of RAM goes with sector erase, code at the start with chip erase.
    return host.program(image, !top);
}

TEST(FlashProgramming, AProgrammedTransmitterBootsAndSendsItsBeacon) {
    const FlashImage image = read_flash_image(HC32_FW_DIR "/radio_tx_26m.hex");
    for (const auto& c : kProgrammingCases) {
        SCOPED_TRACE(c.name);
        World world;
        // The world owns the module and runs it on simulated time; the 26 MHz crystal matches the
        // 26m firmware images used on both sides of the programming.
        RadioModule& node = world.add(std::make_unique<RadioModule>("module", 26'000'000));
        Module& module = node.module();
        // The module runs the receiver at 22.12 MHz until the host halts it.
        module.load_elf(HC32_FW_DIR "/radio_rx_26m.elf");
        world.run_until(500 * kMillisecond);
        ASSERT_TRUE(world.stopped(0).empty()) << world.stopped(0);
        // Proves that the receiver has really left the reset clock. The flash timing is laid out
        // for 4 MHz, so an algorithm that did not prepare the clock first would show here.
        ASSERT_EQ(module.clock().hclk_hz(), 22'120'000u);

        const ProgramReport report = program(module, c.algorithm, image);
        ASSERT_TRUE(report.ok) << report.error;
        EXPECT_TRUE(module.fault_message().empty()) << module.fault_message();
        // kNoAddress means that no byte of the image differs from the flash.
        EXPECT_EQ(first_mismatch(module.cpu(), image), kNoAddress);
        // Bytes are programmed one operation at a time, so there are at least as many operations
        // as image bytes; more are allowed.
        EXPECT_GE(module.flash_controller().stats().programs, image.byte_count());

        module.reset();
        // A reset does not set simulated time back. The moment is kept so that the run length
        // counts from it and frames that started earlier can be told apart.
        const SimTime booted = module.now();
        world.run_until(booted + 5 * kSecond);
        ASSERT_TRUE(world.stopped(0).empty()) << world.stopped(0);
        size_t beacons = 0;
        for (const auto& rec : world.medium().log()) {
            if (rec.frame.start < booted) continue;
            // The length byte 8, then the eight letters of the payload.
            const std::vector<uint8_t> expected{8, 't', 'o', 'v', 'r', 'e', 'l', 'k', 'a'};
            EXPECT_EQ(rec.frame.bytes, expected);
            ++beacons;
        }
        // Five seconds would hold about five beacons; asking for two leaves room for the start-up.
        EXPECT_GE(beacons, 2u) << "one beacon a second after the start-up";
    }
}

TEST(FlashProgramming, AFailingEraseIsReportedAndNothingIsProgrammed) {
    const FlashImage image = read_flash_image(HC32_FW_DIR "/radio_tx_26m.elf");
    // Sector erase in both forms (a stuck chip erase would only wait longer: 40 s).
    for (const auto& c : {kProgrammingCases[0], kProgrammingCases[2]}) {
        SCOPED_TRACE(c.name);
        Module module;
        // Stuck from the very first operation, which is the erase, so the algorithm never gets as
        // far as programming.
        module.flash_controller().set_busy_stuck(true);
        const ProgramReport report = program(module, c.algorithm, image);
        EXPECT_FALSE(report.ok);
        const bool keil = c.algorithm != Algorithm::Iar;
        // The two forms fail differently. The Keil call does not come back and runs into the
        // host's time limit, while the IAR loader counts its own reads of CR, gives up and returns
        // 1.
        EXPECT_NE(report.error.find(keil ? "did not return within" : "returned 1"), std::string::npos) << report.error;
        EXPECT_EQ(module.flash_controller().stats().programs, 0u);
        EXPECT_EQ(module.cpu().flash()[0], 0xFF);
    }
}

// hc32sim with `arguments`, its standard error folded into its output.
test::CommandOutcome run(const std::string& arguments) {
    // The arguments become part of one shell command line, unquoted, so a path with a space in it
    // would fall apart into two arguments.
    return test::run_command(std::string(HC32_SIM_EXE) + " " + arguments + " 2>&1");
}
// A file name of this process alone, so that parallel runs do not meet.
std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "/hc32_flash_" + std::to_string(getpid()) + "_" + name;
}
std::string write_file(const std::string& name, const std::string& text) {
    const std::string path = temp_path(name);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is returned. Binary mode keeps the line ends of the text as written.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(FlashCommand, WritesTheProgrammedFlashAndBootsIt) {
    const std::string out = temp_path("flash_after.bin");
    // Without this, a file left from before could pass for the output of this run.
    std::remove(out.c_str());
    const test::CommandOutcome c =
        run("flash --iar " HC32_IAR_LOADER_DIR "/flashloader_iar.out " HC32_FW_DIR "/radio_tx_26m.elf --out " + out +
            " --boot --for 4.5s");
    EXPECT_EQ(c.exit_code, 0) << c.out;
    EXPECT_NE(c.out.find("verify: ok"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("] frame on air, 152.000 ms air time: length byte 8, payload \"tovrelka\""), std::string::npos)
        << c.out;
    EXPECT_NE(c.out.find("[   4.500000 s] end: ran for 4.5s"), std::string::npos) << c.out;
    std::ifstream in(out, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being read as a function
    // declaration.
    const std::vector<uint8_t> flash((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(flash, read_flash_image(HC32_FW_DIR "/radio_tx_26m.elf").flash_contents());
}

TEST(FlashCommand, ImageErrorsExitWith2AndLeaveNoFlashFile) {
    struct Case {
        const char* name;
        std::string image;
        const char* message;
    };
    // The first two cases differ in what is wrong. Up to the checksum the bytes of the first add
    // up to 0x1E7, so 0x19 is right and only the address fails. Those of the second add up to
    // 0x167, which needs 0x99, but 0x98 is written. The loader is a valid ELF file, but its
    // contents load at 0x20000000.
    const Case cases[] = {
        // 2 bytes at 0x8000, checksum right: only the address is wrong.
        {"outside the flash", write_file("outside.hex", ":02800000AABB19\n:00000001FF\n"), "outside the flash"},
        {"corrupt line", write_file("corrupt.hex", ":02000000AABB98\n:00000001FF\n"), "line 1: checksum mismatch"},
        {"RAM image", HC32_IAR_LOADER_DIR "/flashloader_iar.out", "outside the flash"},
        {"missing file", temp_path("none.hex"), "cannot open"},
    };
    // write_file() builds its path with the same function, so the stale file written in the loop
    // lands exactly on this path.
    const std::string out = temp_path("flash_never.bin");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first run starts with no file there, to show that none is created; the second starts
        // with one, to show that it is removed.
        std::remove(out.c_str());
        test::CommandOutcome r = run("flash --keil " HC32_FW_DIR "/flashalgo_keil.FLM " + c.image + " --out " + out);
        EXPECT_EQ(r.exit_code, 2) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("algorithm:"), std::string::npos) << "nothing may start: " << r.out;
        EXPECT_FALSE(std::ifstream(out).good());
        // Nor does a file of an earlier run stay behind.
        write_file("flash_never.bin", "an earlier run's flash contents");
        r = run("flash --keil " HC32_FW_DIR "/flashalgo_keil.FLM " + c.image + " --out " + out);
        EXPECT_EQ(r.exit_code, 2) << r.out;
        EXPECT_FALSE(std::ifstream(out).good());
    }
    EXPECT_EQ(run("flash " HC32_FW_DIR "/radio_tx_26m.elf").exit_code, 2) << "no algorithm given";
}

TEST(FlashCommand, BadOptionsStopBeforeTheFlashIsTouched) {
    const std::string image = HC32_FW_DIR "/radio_tx_26m.elf";
    const std::string keil = "--keil " HC32_FW_DIR "/flashalgo_keil.FLM ";
    const std::string iar = "--iar " HC32_IAR_LOADER_DIR "/flashloader_iar.out ";
    struct Case {
        std::string arguments;
        const char* message;
    };
    // Each case breaks one rule: chip erase is refused for the IAR form, `--out` must be writable
    // and not an input, the only module is called \"module\", a duration needs its unit, and the
    // two algorithms exclude each other.
    const Case cases[] = {
        {iar + image + " --chip-erase", "--chip-erase"},
        {keil + image + " --out /nonexistent/dir/flash.bin", "--out: cannot write '/nonexistent/dir/flash.bin'"},
        {keil + image + " --out " + ::testing::TempDir(), "--out: cannot write"},
        {keil + image + " --out " + image, "is an input of this command"},
        {keil + image + " --xtal 27MHz", "--xtal"},
        {keil + image + " --xtal tx=30MHz", "names no module"},
        {keil + image + " --for 5", "--for"},
        {keil + iar + image, "exactly one of"},
    };
    const std::string stale = temp_path("flash_stale.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const test::CommandOutcome r = run("flash " + c.arguments);
        EXPECT_EQ(r.exit_code, 2) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("image:"), std::string::npos) << "nothing may start: " << r.out;
        // Only for cases without an `--out` of their own, since this run adds one. Even when
        // another option is at fault, the old file has to go, or it could be taken for this run's
        // result.
        if (c.arguments.find("--out") == std::string::npos) {
            write_file("flash_stale.bin", "an earlier run's flash contents");
            EXPECT_EQ(run("flash " + c.arguments + " --out " + stale).exit_code, 2);
            EXPECT_FALSE(std::ifstream(stale).good()) << "a file of an earlier run stayed behind";
        }
    }
    // Old output files are removed on errors, so the check for an input given as `--out` has to
    // come before that removal.
    EXPECT_TRUE(std::ifstream(image).good()) << "the image given as --out is still there";
}

TEST(FlashCommand, TheBootedModuleCarriesTheCrystalGivenElseTheDefaultWithAWarning) {
    // radio_tx_30m on a 26 MHz board warns at its radio's power-up and sends
    // its beacon at another air time; its name does not choose the board.
    const std::string command =
        "flash --iar " HC32_IAR_LOADER_DIR "/flashloader_iar.out " HC32_FW_DIR "/radio_tx_30m.elf --boot --for 4s";
    const test::CommandOutcome given = run(command + " --xtal 30MHz");
    EXPECT_EQ(given.exit_code, 0) << given.out;
    EXPECT_NE(given.out.find("frame on air, 152.000 ms air time: length byte 8"), std::string::npos) << given.out;
    EXPECT_EQ(given.out.find("warning"), std::string::npos) << given.out;
    // The same option in its named form. The radio then runs from a crystal the firmware was not
    // built for, which is why the 152 ms air time must be gone.
    const test::CommandOutcome mismatched = run(command + " --xtal module=26MHz");
    EXPECT_EQ(mismatched.exit_code, 0) << mismatched.out;
    EXPECT_EQ(mismatched.out.find("frame on air, 152.000 ms air time"), std::string::npos) << mismatched.out;
    // Standard error is merged into the output here, its line anywhere in it.
    std::string by_default = run(command).out;
    const std::string warning =
        "hc32sim: warning: no radio crystal given for module 'module' (radio_tx_30m.elf): "
        "its radio runs with the default 26MHz\n";
    const size_t at = by_default.find(warning);
    ASSERT_NE(at, std::string::npos) << by_default;
    // With the warning cut out, the default run has to equal the explicit 26 MHz run character for
    // character, which proves both the default value and that the warning is the only difference.
    EXPECT_EQ(by_default.erase(at, warning.size()), mismatched.out);
}

}  // namespace
}  // namespace hc32sim
