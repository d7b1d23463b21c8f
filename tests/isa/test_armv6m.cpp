// The Cortex-M0+ runs ARMv6-M Thumb only. The emulated core refuses other
// instructions when it meets them; every shipped ELF file is checked here as
// well, all of its code, on its disassembly, with the core's own classifier.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/armv6m.hpp"
#include "run_command.hpp"

namespace fs = std::filesystem;

namespace {

struct Instruction {
    std::string address;
    std::string encoding;  // "21fa" or "f000 fb90"
    std::string mnemonic;
};

// One line of `objdump -d`, or nothing for labels, data and blank lines.
std::optional<Instruction> parse_line(const std::string& line) {
    // Address, one or two halfwords, a tab, the mnemonic. Data that objdump
    // shows as a hex dump has no tab after its first halfwords.
    static const std::regex kInsn(R"(^\s*([0-9a-f]+):\t([0-9a-f]{4}(?: [0-9a-f]{4})?) *\t(\S+))");
    std::smatch m;
    if (!std::regex_search(line, m, kInsn)) {
        return std::nullopt;
    }
    Instruction insn{m[1], m[2], m[3]};
    if (insn.mnemonic.starts_with(".")) {
        return std::nullopt;  // .word, .short: literal data
    }
    return insn;
}

// Why the instruction is not ARMv6-M, or an empty string if it is: the
// encoding objdump shows, classified as the emulated core classifies it.
std::string violation(const Instruction& insn) {
    const uint16_t first = static_cast<uint16_t>(std::stoul(insn.encoding.substr(0, 4), nullptr, 16));
    const bool wide = insn.encoding.size() > 4;
    const uint16_t second = wide ? static_cast<uint16_t>(std::stoul(insn.encoding.substr(5, 4), nullptr, 16)) : 0;
    if (wide != hc32sim::core::is_32bit_thumb(first)) {
        return "objdump and the classifier disagree on the instruction's size";
    }
    const hc32sim::core::Armv6mCheck check = hc32sim::core::check_armv6m(first, second);
    return check.why == nullptr ? "" : check.why;
}

bool is_elf(const fs::path& path) {
    std::array<char, 4> magic{};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    const size_t n = std::fread(magic.data(), 1, magic.size(), f);
    std::fclose(f);
    return n == magic.size() && magic == std::array<char, 4>{0x7F, 'E', 'L', 'F'};
}

// Every ELF file the firmware build leaves in HC32_FW_DIR and its tests/
// folder: images (.elf), the driver object (.o), the flash algorithms (.FLM,
// .out), whatever their extension.
std::vector<fs::path> images() {
    std::vector<fs::path> found;
    for (const fs::path& dir : {fs::path(HC32_FW_DIR), fs::path(HC32_FW_DIR) / "tests"}) {
        if (!fs::is_directory(dir)) {
            continue;
        }
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.is_regular_file() && is_elf(entry.path())) {
                found.push_back(entry.path());
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// objdump lines of Thumb-1 and the six 32-bit ARMv6-M instructions, and of
// ARMv7-M instructions that must be rejected.
struct ClassifierCase {
    const char* line;
    bool armv6m;
};
const ClassifierCase kClassifierCases[] = {
    {"     9e8:\t21fa      \tmovs\tr1, #250", true},
    {"     9f4:\tf000 fb90 \tbl\t1118 <__udivsi3>", true},
    {"     a0e:\td8fc      \tbhi.n\ta0a <delay1ms+0x22>", true},
    {"     a10:\te7f7      \tb.n\ta02 <delay1ms+0x1a>", true},
    {"     100:\tf3bf 8f5f \tdmb\tsy", true},
    {"     104:\tf3ef 8010 \tmrs\tr0, PRIMASK", true},
    {"     108:\tb672      \tcpsid\ti", true},
    {"     200:\tfbb0 f0f1 \tudiv\tr0, r0, r1", false},
    {"     204:\tf240 1234 \tmovw\tr2, #4660", false},
    {"     208:\tf000 b800 \tb.w\t20c <x>", false},
    {"     20c:\tf43f af00 \tbeq.w\t10 <y>", false},
    {"     210:\tbf08      \tit\teq", false},
    {"     212:\tb90b      \tcbnz\tr3, 218 <z>", false},
    {"     214:\tf8d0 1004 \tldr.w\tr1, [r0, #4]", false},
    {"     218:\tf851 0b04 \tldr\tr0, [r1], #4", false},
    {"     21c:\tf3ef 8811 \tmrs\tr8, BASEPRI", false},
    {"     220:\tf381 8813 \tmsr\tFAULTMASK, r1", false},
    {"     224:\tb661      \tcpsie\tf", false},
    {"     226:\tbf30      \twfi", true},
    {"     228:\tbe01      \tbkpt\t0x0001", true},
    {"     22a:\tde00      \tudf\t#0", true},
    {"     22c:\tba40      \trev16\tr0, r0", true},
    {"     22e:\tf3ef 8814 \tmrs\tr8, CONTROL", true},
};

TEST(Armv6mClassifier, AcceptsThumb1AndTheSix32BitInstructionsAndRejectsArmv7m) {
    for (const ClassifierCase& c : kClassifierCases) {
        const auto insn = parse_line(c.line);
        ASSERT_TRUE(insn.has_value()) << c.line;
        EXPECT_EQ(violation(*insn) == "", c.armv6m) << c.line << ": " << violation(*insn);
    }
}

TEST(Armv6mClassifier, PassesOverLinesThatHoldNoInstruction) {
    EXPECT_FALSE(parse_line("     a14:\t20000004 \t.word\t0x20000004").has_value());
    EXPECT_FALSE(parse_line("000009e8 <delay1ms>:").has_value());
    EXPECT_FALSE(parse_line("    12d6:\t1206 0000 1200 0000 1209 0001 1208 002a     ..............*.").has_value());
}

TEST(Armv6mImages, EveryImageHoldsOnlyArmv6mInstructions) {
    const auto found = images();
    ASSERT_FALSE(found.empty()) << "no ELF file in " << HC32_FW_DIR;
    for (const auto& image : found) {
        SCOPED_TRACE(image.string());
        const std::string listing =
            hc32sim::test::run_command(std::string(ARM_OBJDUMP) + " -d '" + image.string() + "' 2>&1").out;
        size_t checked = 0;
        std::vector<std::string> offending;
        size_t start = 0;
        while (start < listing.size()) {
            size_t end = listing.find('\n', start);
            if (end == std::string::npos) {
                end = listing.size();
            }
            const std::string line = listing.substr(start, end - start);
            start = end + 1;
            if (const auto insn = parse_line(line)) {
                ++checked;
                if (const std::string why = violation(*insn); !why.empty()) {
                    offending.push_back(insn->address + ": " + insn->mnemonic + " (" + why + ")");
                }
            }
        }
        EXPECT_GT(checked, 0u) << "no instructions found; objdump said:\n" << listing.substr(0, 500);
        for (const auto& o : offending) {
            ADD_FAILURE() << o;
        }
    }
}

}  // namespace
