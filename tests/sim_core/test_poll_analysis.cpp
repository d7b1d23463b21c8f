// The poll-loop analysis on its own: small Thumb blocks, decoded, and the
// loop shape each is recognised as (or that it is refused). No core runs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "core/decoder.hpp"
#include "core/poll_analysis.hpp"
#include "core/translator.hpp"

using namespace hc32sim::core;

namespace {

// Thumb branches are relative to their own address, so the expected heads and bodies are given as
// offsets from this one.
constexpr uint32_t kAt = 0x20000300;  // where the blocks are decoded

DecodedBlock decode(const ThumbDecoder& decoder, const std::vector<uint16_t>& code, uint32_t at = kAt) {
    std::vector<uint8_t> bytes;
    // Thumb code is stored as little-endian halfwords: 0x6803 becomes the bytes 03 68.
    for (uint16_t h : code) {
        bytes.push_back(uint8_t(h));
        bytes.push_back(uint8_t(h >> 8));
    }
    return decoder.decode(bytes, at);
}

struct PollShape {
    // Address the closing branch goes back to: the block's own start, or the start of a counter
    // block in front of it.
    uint32_t head;
    // Number of the register that holds the polled address; the loop must not change it, or each
    // pass would read somewhere else.
    int base;
    int32_t disp;
    // Size of the load in bytes: 4 for ldr, 2 for ldrh, 1 for ldrb.
    unsigned width;
    // Registers whose values from before the loop matter, in ascending order. For ldr r3,[r1,#8];
    // cmp r3,r0 these are 0 and 1; r3 is absent because the load sets it first.
    std::vector<int> inputs;
    // Bit mask of the registers the loop changes, one bit per register number: 1u << 3 for R3.
    unsigned written;
    // Set when a whole loaded word is compared unaltered by bhi. In the table a shift before the
    // compare, or a byte load, clears it though the loop is still a poll.
    bool threshold;
};

struct CounterShape {
    int reg;
    // Width the counter is cut to after the decrement: 0xFFFF with uxth, 0xFF with uxtb, all 32
    // bits without either.
    uint32_t mask;
    // Value that ends the loop. It is 0 when there is no cmp and the flags of subs decide.
    uint32_t imm;
    // Where the loop goes on while the counter has not reached imm. With beq this is the address
    // after the block, so three halfwords give kAt + 6; with bne it is the branch target.
    uint32_t body;
    // True for bne, which jumps to the body; false for beq, which jumps out and falls through into
    // it.
    bool branches_to_body;
};

struct Case {
    const char* what;
    std::vector<uint16_t> code;
    uint32_t at;
    // An empty optional here or in counter means that analysis must refuse the block, not that it
    // goes unchecked.
    std::optional<PollShape> poll;
    std::optional<CounterShape> counter;
};

const std::vector<Case>& cases() {
    // A branch target is the branch address plus 4 plus twice the signed low byte. In the first
    // row 0xD0FC sits at kAt + 4, so kAt + 8 - 8 gives kAt, the block itself. In the row at kAt +
    // 6, 0xD5F9 sits at kAt + 10 and kAt + 14 - 14 again gives kAt. For the counter ending in
    // 0xD101 the target is kAt + 6 + 4 + 2, hence kAt + 12. Changing the number of instructions in
    // a row means recomputing its branch.
    static const std::vector<Case> table = {
        // --- Pure polls, branching back to the block itself ----------------
        {"ldr r3,[r0]; tst r3,r1; beq self",
         {0x6803, 0x420B, 0xD0FC},
         kAt,
         PollShape{kAt, 0, 0, 4, {0, 1}, 1u << 3, false},
         std::nullopt},
        {"ldr r3,[r1,#8]; cmp r3,r0; bhi self (a threshold)",
         {0x688B, 0x4283, 0xD8FC},
         kAt,
         PollShape{kAt, 1, 8, 4, {0, 1}, 1u << 3, true},
         std::nullopt},
        {"ldr r3,[r1,#8]; lsrs r3,#4; cmp r3,r0; bhi self",
         {0x688B, 0x091B, 0x4283, 0xD8FB},
         kAt,
         PollShape{kAt, 1, 8, 4, {0, 1}, 1u << 3, false},
         std::nullopt},
        {"ldrb r3,[r1,#8]; cmp r3,r0; bhi self (a byte: no threshold)",
         {0x7A0B, 0x4283, 0xD8FC},
         kAt,
         PollShape{kAt, 1, 8, 1, {0, 1}, 1u << 3, false},
         std::nullopt},
        {"ldrh r2,[r0,#2]; uxtb r2,r2; cmp r2,#7; bne self",
         {0x8842, 0xB2D2, 0x2A07, 0xD1FB},
         kAt,
         PollShape{kAt, 0, 2, 2, {0}, 1u << 2, false},
         std::nullopt},
        // --- A poll block branching back to a counter block before it ------
        {"ldr r1,[r3]; lsls r1,#27; bpl head 6 bytes before",
         {0x6819, 0x06C9, 0xD5F9},
         kAt + 6,
         PollShape{kAt, 3, 0, 4, {3}, 1u << 1, false},
         std::nullopt},
        // --- Refused polls ---------------------------------------------------
        {"store in the loop", {0x6011, 0x6803, 0x420B, 0xD0FB}, kAt, std::nullopt, std::nullopt},
        {"two loads", {0x6803, 0x6804, 0x420B, 0xD0FB}, kAt, std::nullopt, std::nullopt},
        {"ldr r1,[r1]: the load feeds the next one", {0x6809, 0x2900, 0xD1FC}, kAt, std::nullopt, std::nullopt},
        {"movs r1,r2; ldr r3,[r1]: the loop sets its base",
         {0x0011, 0x680B, 0x2B00, 0xD1FB},
         kAt,
         std::nullopt,
         std::nullopt},
        {"no flags for bne: uxtb sets none", {0x6803, 0xB2DB, 0xD1FC}, kAt, std::nullopt, std::nullopt},
        {"r2 carried between iterations", {0x6803, 0x4213, 0x001A, 0xD0FB}, kAt, std::nullopt, std::nullopt},
        {"branch forward", {0x6803, 0x2B00, 0xD100}, kAt, std::nullopt, std::nullopt},
        {"unconditional branch back", {0x6803, 0x2B00, 0xE7FC}, kAt, std::nullopt, std::nullopt},
        {"load through SP", {0x9B00, 0x2B00, 0xD1FC}, kAt, std::nullopt, std::nullopt},
        {"a lone branch", {0xD1FE}, kAt, std::nullopt, std::nullopt},
        // --- Counter heads ---------------------------------------------------
        {"subs r2,#1; cmp r2,#0; beq out",
         {0x3A01, 0x2A00, 0xD002},
         kAt,
         std::nullopt,
         CounterShape{2, 0xFFFFFFFF, 0, kAt + 6, false}},
        {"subs r2,#1; uxth r2,r2; cmp r2,#0; bne body",
         {0x3A01, 0xB292, 0x2A00, 0xD101},
         kAt,
         std::nullopt,
         CounterShape{2, 0xFFFF, 0, kAt + 12, true}},
        {"subs r2,#1; uxtb r2,r2; cmp r2,#5; beq out",
         {0x3A01, 0xB2D2, 0x2A05, 0xD002},
         kAt,
         std::nullopt,
         CounterShape{2, 0xFF, 5, kAt + 8, false}},
        {"subs r2,#1; beq out (the flags of subs)",
         {0x3A01, 0xD002},
         kAt,
         std::nullopt,
         CounterShape{2, 0xFFFFFFFF, 0, kAt + 4, false}},
        // --- Refused counter heads -------------------------------------------
        {"uxth without cmp: the flags describe the unmasked value",
         {0x3A01, 0xB292, 0xD002},
         kAt,
         std::nullopt,
         std::nullopt},
        {"counts down by two", {0x3A02, 0xD002}, kAt, std::nullopt, std::nullopt},
        {"subs r2,r3,#1: counts from another register", {0x1E5A, 0xD002}, kAt, std::nullopt, std::nullopt},
        {"bne to the next block: no body to go on into", {0x3A01, 0xD1FF}, kAt, std::nullopt, std::nullopt},
        {"bhi: not an equality exit", {0x3A01, 0xD802}, kAt, std::nullopt, std::nullopt},
        {"cmp with a register", {0x3A01, 0x429A, 0xD002}, kAt, std::nullopt, std::nullopt},
        {"uxth of another register", {0x3A01, 0xB29A, 0x2A00, 0xD002}, kAt, std::nullopt, std::nullopt},
        {"a fifth instruction", {0x3A01, 0xB292, 0x2A00, 0x46C0, 0xD002}, kAt, std::nullopt, std::nullopt},
    };
    return table;
}

}  // namespace

TEST(PollAnalysis, RecognisesEachLoopShapeAndRefusesTheRest) {
    ThumbDecoder decoder;
    for (const Case& c : cases()) {
        DecodedBlock block = decode(decoder, c.code, c.at);
        // Each halfword in the table is one whole instruction. A shorter block would mean the
        // decoder stopped early, and a refusal below would then prove nothing.
        ASSERT_EQ(block.insns().size(), c.code.size()) << c.what;
        std::optional<PollLoop> poll = analyse_poll(block.insns());
        // Both analyses see every block, so a poll taken for a counter, or the reverse, fails as
        // well.
        std::optional<CounterHead> counter = analyse_counter(block.insns());
        // Has to be an ASSERT: the comparisons below dereference the result whenever the table
        // expects one.
        ASSERT_EQ(poll.has_value(), c.poll.has_value()) << c.what;
        ASSERT_EQ(counter.has_value(), c.counter.has_value()) << c.what;
        if (c.poll) {
            EXPECT_EQ(poll->head, c.poll->head) << c.what;
            EXPECT_EQ(poll->base, c.poll->base) << c.what;
            EXPECT_EQ(poll->disp, c.poll->disp) << c.what;
            EXPECT_EQ(poll->width, c.poll->width) << c.what;
            EXPECT_EQ(poll->inputs, c.poll->inputs) << c.what;
            EXPECT_EQ(poll->written, c.poll->written) << c.what;
            EXPECT_EQ(poll->threshold, c.poll->threshold) << c.what;
            // The operations cover the load and what follows it, but not the closing branch, hence
            // one fewer than the instructions.
            EXPECT_EQ(poll->ops.size(), c.code.size() - 1) << c.what;
        }
        if (c.counter) {
            EXPECT_EQ(counter->reg, c.counter->reg) << c.what;
            EXPECT_EQ(counter->mask, c.counter->mask) << c.what;
            EXPECT_EQ(counter->imm, c.counter->imm) << c.what;
            EXPECT_EQ(counter->body, c.counter->body) << c.what;
            EXPECT_EQ(counter->branches_to_body, c.counter->branches_to_body) << c.what;
        }
    }
}

TEST(PollAnalysis, TranslatedBlockCarriesTheShapeItsInstructionsShow) {
    Translator translator;
    for (const Case& c : cases()) {
        std::vector<uint8_t> bytes;
        for (uint16_t h : c.code) {
            bytes.push_back(uint8_t(h));
            bytes.push_back(uint8_t(h >> 8));
        }
        // Goes through the translator instead of the bare decoder. Only the presence of each shape
        // is checked here, since the test above compares the fields.
        auto block = translator.translate(c.at, uint32_t(bytes.size()), bytes);
        EXPECT_EQ(block->poll.has_value(), c.poll.has_value()) << c.what;
        EXPECT_EQ(block->counter.has_value(), c.counter.has_value()) << c.what;
        EXPECT_EQ(block->insns.size(), c.code.size()) << c.what;
    }
}

// The interpreted iteration decides as the instructions would.
TEST(PollAnalysis, RecognisedLoopGoesOnExactlyWhenTheInstructionsWouldBranch) {
    ThumbDecoder decoder;
    struct Probe {
        const char* what;
        std::vector<uint16_t> code;
        uint32_t regs[4];  // R0..R3 before the iteration
        // Handed to the loop as the value its load returned. No memory is read, so a base register
        // of 0 does no harm.
        uint32_t loaded;
        bool goes_on;
    };
    // The values sit on either side of each decision. 1615 >> 4 is 100, not above 100, so the loop
    // ends, while 1616 >> 4 is 101 and it goes on. uxtb cuts 0x1207 to 7, which equals the
    // immediate and ends the loop. lsls #27 moves bit 4 into the sign bit: 0x13 has it set and
    // ends the bpl loop, 0x03 does not.
    const Probe probes[] = {
        {"tst: bit clear", {0x6803, 0x420B, 0xD0FC}, {0, 0x10, 0, 0}, 0xEF, true},
        {"tst: bit set", {0x6803, 0x420B, 0xD0FC}, {0, 0x10, 0, 0}, 0x10, false},
        {"bhi: above", {0x688B, 0x4283, 0xD8FC}, {1000, 0, 0, 0}, 1001, true},
        {"bhi: equal", {0x688B, 0x4283, 0xD8FC}, {1000, 0, 0, 0}, 1000, false},
        {"lsrs #4 then bhi: 16 above still equal", {0x688B, 0x091B, 0x4283, 0xD8FB}, {100, 0, 0, 0}, 1615, false},
        {"lsrs #4 then bhi: one step above", {0x688B, 0x091B, 0x4283, 0xD8FB}, {100, 0, 0, 0}, 1616, true},
        {"ldrb, bhi: above", {0x7A0B, 0x4283, 0xD8FC}, {0x10, 0, 0, 0}, 0x11, true},
        {"uxtb, cmp #7: low byte 7", {0x8842, 0xB2D2, 0x2A07, 0xD1FB}, {0, 0, 0, 0}, 0x1207, false},
        {"uxtb, cmp #7: low byte 6", {0x8842, 0xB2D2, 0x2A07, 0xD1FB}, {0, 0, 0, 0}, 0x0706, true},
        {"lsls #27, bpl: READY clear", {0x6819, 0x06C9, 0xD5F9}, {0, 0, 0, 0}, 0x03, true},
        {"lsls #27, bpl: READY set", {0x6819, 0x06C9, 0xD5F9}, {0, 0, 0, 0}, 0x13, false},
    };
    for (const Probe& p : probes) {
        // One address serves all rows because the branches are relative; a loop on itself then has
        // its head at kAt + 6.
        DecodedBlock block = decode(decoder, p.code, kAt + 6);
        std::optional<PollLoop> poll = analyse_poll(block.insns());
        ASSERT_TRUE(poll) << p.what;
        // Registers beyond R3 start at zero, as the rest of a partly initialised array does.
        uint32_t r[16] = {p.regs[0], p.regs[1], p.regs[2], p.regs[3]};
        EXPECT_EQ(poll->continues(p.loaded, r), p.goes_on) << p.what;
    }
}

TEST(PollAnalysis, CounterHeadCountsTheIterationsBeforeItsExit) {
    struct Probe {
        CounterHead head;
        uint32_t value;
        uint64_t iterations;
    };
    // The counter is decremented before it is compared, so the bounded rows equal (value - 1 -
    // imm) & mask. From 3000 down to 0 that is 2999; from 5 with imm 5 and an 8-bit mask it is -1
    // & 0xFF, or 255. An imm outside the mask can never be met, and UINT64_MAX stands for that.
    // The body address plays no part in the count and is left 0.
    const Probe probes[] = {
        {{2, 0xFFFFFFFF, 0, 0, false}, 1, 0},  // leaves on the first pass
        {{2, 0xFFFFFFFF, 0, 0, false}, 3000, 2999},
        {{2, 0xFFFF, 0, 0, true}, 0, 0xFFFF},  // wraps its 16 bits first
        {{2, 0xFF, 5, 0, false}, 6, 0},
        {{2, 0xFF, 5, 0, false}, 5, 0xFF},            // passes 5 only after a full turn
        {{2, 0xFF, 0x100, 0, false}, 7, UINT64_MAX},  // never equals: no bound
    };
    for (const Probe& p : probes)
        EXPECT_EQ(p.head.iterations_before_exit(p.value), p.iterations)
            << fmt::format("mask {:#x} imm {} from {}", p.head.mask, p.head.imm, p.value);
}
