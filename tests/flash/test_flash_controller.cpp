// The flash controller model on its own, driven through its bus interface.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "hc32sim/flash_controller.hpp"
#include "recording_diagnostics.hpp"

namespace hc32sim {
namespace {

using namespace flash;
using test::RecordingDiagnostics;

// Each test gets a fresh controller over its own array and a scheduler that stands still until the
// test moves it, so durations can be compared exactly. The tests stand in for the core: registers
// go through bus_write and bus_read, stores into the flash through array_store.
class FlashController : public ::testing::Test {
protected:
    FlashController() {
        // 0xFF is the erased state. Programming can only clear bits, so from any other start a
        // programmed byte would not come out as stored.
        array.fill(0xFF);
        fc.attach_array(array, [this](uint32_t a, uint32_t n) { changes.push_back({a, n}); });
    }

    void unlock() {
        fc.bus_write(BYPASS, 4, kKey1);
        fc.bus_write(BYPASS, 4, kKey2);
    }
    void keyed_write(uint32_t offset, uint32_t value, unsigned width = 4) {
        unlock();
        fc.bus_write(offset, width, value);
    }
    // SLOCK and CR each get a key pair of their own, because a pair opens a single write. The
    // default 0xFFFF opens every region. Call it only while the controller is idle, since a CR
    // write during an operation is refused and reported.
    void select(FlashOperation op, uint32_t slock = 0xFFFF) {
        keyed_write(SLOCK, slock);
        keyed_write(CR, static_cast<uint32_t>(op));
    }
    // This is a real bus read, so under set_busy_for_reads each call uses up one of the counted
    // reads and can itself end the operation.
    bool busy() { return (fc.bus_read(CR, 4) & kCrBusy) != 0; }
    // Runs time on until the controller is idle, returning how long it took.
    SimTime wait_idle() {
        // Jumps straight to the next scheduled event, so a timed operation must be pending. After
        // a refused store or on a stuck operation nothing is scheduled and the next event time is
        // kNever.
        const SimTime start = scheduler.now();
        scheduler.advance_to(scheduler.next_event_time());
        return scheduler.now() - start;
    }

    Scheduler scheduler;
    CoreClock clock{scheduler};
    RecordingDiagnostics diagnostics;
    FlashControllerModel fc{SimContext{scheduler, clock, diagnostics}};
    std::array<uint8_t, kArraySize> array{};
    std::vector<std::pair<uint32_t, uint32_t>> changes;
};

struct ProtectedRegister {
    uint32_t offset;
    const char* name;
    uint32_t value;
};
// Each value has to survive storing unchanged, as the test expects it back exactly, and has to
// differ from what the register held, or a refused write would look like an accepted one.
constexpr ProtectedRegister kProtected[] = {
    {TNVS, "TNVS", 0x1AB},         {TPGS, "TPGS", 0x42},           {TPROG, "TPROG", 0x43},
    {TSERASE, "TSERASE", 0x3ABCD}, {TMERASE, "TMERASE", 0x1ABCDE}, {TPRCV, "TPRCV", 0xABC},
    {TSRCV, "TSRCV", 0x9AB},       {TMRCV, "TMRCV", 0x1ABC},       {CR, "CR", 0x3},
    {SLOCK, "SLOCK", 0x1234},
};

TEST_F(FlashController, ProtectedWriteNeedsBothKeysAndUsesThemUp) {
    for (const auto& r : kProtected) {
        SCOPED_TRACE(r.name);
        // Cleared for each register, so the fault counts 1, 3 and 4 below belong to this register
        // alone.
        diagnostics.faults.clear();
        const uint32_t before = fc.stored(r.offset);

        fc.bus_write(r.offset, 4, r.value);  // no key
        EXPECT_EQ(fc.stored(r.offset), before);
        ASSERT_EQ(diagnostics.faults.size(), 1u);
        EXPECT_NE(diagnostics.faults[0].find(r.name), std::string::npos);
        EXPECT_NE(diagnostics.faults[0].find("without the key"), std::string::npos);

        fc.bus_write(BYPASS, 4, kKey1);  // first key only
        fc.bus_write(r.offset, 4, r.value);
        EXPECT_EQ(fc.stored(r.offset), before);

        fc.bus_write(BYPASS, 4, kKey2);  // keys in the wrong order
        // This is kKey1 with its lowest bit flipped, so the pair fails by value as well as by
        // order.
        fc.bus_write(BYPASS, 4, kKey1 ^ 1);
        fc.bus_write(r.offset, 4, r.value);
        EXPECT_EQ(fc.stored(r.offset), before);
        // One fault for each refused write so far: no key, half a key, a bad sequence. The writes
        // to BYPASS add none themselves.
        EXPECT_EQ(diagnostics.faults.size(), 3u);

        unlock();
        (void)fc.bus_read(r.offset, 4);  // a read between key and write keeps the key
        fc.bus_write(r.offset, 4, r.value);
        EXPECT_EQ(fc.stored(r.offset), r.value);

        fc.bus_write(r.offset, 4, before);  // the key opened one write only
        EXPECT_EQ(fc.stored(r.offset), r.value);
        EXPECT_EQ(diagnostics.faults.size(), 4u);

        // Restores the register for the next round and shows that a fresh key pair works right
        // after a refused write.
        keyed_write(r.offset, before);
        EXPECT_EQ(fc.stored(r.offset), before);
        EXPECT_EQ(diagnostics.faults.size(), 4u);
    }
}

TEST_F(FlashController, NarrowKeyedWritesReachTheirByteLanes) {
    // Only the protected write is narrow here, one byte and then two; unlock() still writes its
    // keys 32 bits wide.
    keyed_write(TPGS, 0x17, 1);
    keyed_write(TPRCV, 0x18, 2);
    EXPECT_EQ(fc.stored(TPGS), 0x17u);
    EXPECT_EQ(fc.stored(TPRCV), 0x18u);
    EXPECT_TRUE(diagnostics.faults.empty());
}

TEST_F(FlashController, ProgrammingOnlyClearsBitsAndTakesTheProgramTime) {
    select(FlashOperation::Program);
    fc.array_store(0x101, 1, 0xA5);
    EXPECT_TRUE(busy());
    EXPECT_EQ(array[0x101], 0xFF) << "the array changes when the operation completes";
    const SimTime took = wait_idle();
    EXPECT_FALSE(busy());
    // A program takes TPGS + TPROG + TPRCV, at their reset values 23 + 27 + 24 = 74 cycles, which
    // is 18.5 us at 4 MHz.
    EXPECT_EQ(took, periods(23 + 27 + 24, 4'000'000));
    EXPECT_EQ(array[0x101], 0xA5);

    fc.array_store(0x101, 1, 0x5F);  // 0xA5 & 0x5F: set bits stay cleared
    wait_idle();
    EXPECT_EQ(array[0x101], 0x05);
    EXPECT_EQ(array[0x100], 0xFF);
    EXPECT_EQ(array[0x102], 0xFF);
    // The change callback runs once for each completed operation with address and length. The
    // second store needed no new select(), because the operation in CR stays set after completion.
    EXPECT_EQ(changes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x101, 1}, {0x101, 1}}));
    EXPECT_EQ(fc.stats().programs, 2u);
    EXPECT_TRUE(diagnostics.faults.empty());
}

struct EraseCase {
    const char* name;
    FlashOperation op;
    uint32_t trigger;
    uint32_t first_erased, erased_size;
    uint64_t cycles;  // TNVS + TSERASE + TSRCV, or TNVS + TMERASE + TMRCV
};
// The erased range starts at the trigger address rounded down to 0x200: 0x7F84 gives 0x7E00. At 4
// MHz a sector takes 18272 cycles, or 4.568 ms, and the chip 141032 cycles, or 35.258 ms.
constexpr EraseCase kEraseCases[] = {
    {"sector 0x200", FlashOperation::SectorErase, 0x200, 0x200, 0x200, 32 + 18000 + 240},
    {"word inside the last sector", FlashOperation::SectorErase, 0x7F84, 0x7E00, 0x200, 32 + 18000 + 240},
    {"chip", FlashOperation::ChipErase, 0x0, 0x0, 0x8000, 32 + 140000 + 1000},
};

TEST_F(FlashController, EraseSetsExactlyItsSectorOrTheChipToFF) {
    for (const auto& c : kEraseCases) {
        SCOPED_TRACE(c.name);
        // With zeros everywhere, erased bytes stand out as 0xFF and an erase that reaches too far
        // shows as well.
        array.fill(0x00);
        select(c.op);
        // The stored 0 only triggers the erase and is not programmed: the trigger word must read
        // 0xFF afterwards like the rest.
        fc.array_store(c.trigger, 4, 0);
        EXPECT_TRUE(busy());
        EXPECT_EQ(wait_idle(), periods(c.cycles, 4'000'000));
        for (uint32_t a = 0; a < kArraySize; ++a) {
            const bool inside = a >= c.first_erased && a < c.first_erased + c.erased_size;
            if (array[a] != (inside ? 0xFF : 0x00)) {
                ADD_FAILURE() << "byte " << a << " = " << int(array[a]);
                break;
            }
        }
        EXPECT_TRUE(diagnostics.faults.empty());
    }
}

TEST_F(FlashController, DurationsFollowTheTimingRegistersAndHclk) {
    keyed_write(TPGS, 100);
    keyed_write(TPROG, 200);
    keyed_write(TPRCV, 300);
    // Set before the store, so the whole operation runs at the new clock: 100 + 200 + 300 = 600
    // cycles at 8 MHz are 75 us.
    clock.set_frequencies(8'000'000, 8'000'000);
    select(FlashOperation::Program);
    fc.array_store(0x10, 1, 0x00);
    EXPECT_EQ(wait_idle(), periods(600, 8'000'000));
    EXPECT_EQ(fc.stats().busy_time, periods(600, 8'000'000));
}

TEST_F(FlashController, StoresThatCannotStartAnOperationChangeNothingAndAreReported) {
    struct Case {
        const char* name;
        FlashOperation op;
        uint32_t slock;
        uint32_t address;
        const char* message;
    };
    // Each of the 16 SLOCK bits covers 0x800 bytes, and a clear bit locks. 0xFFFE locks region 0
    // with 0x7FC in it, 0x7FFF locks region 15 with 0x7E00 in it. For a chip erase one clear bit,
    // here bit 12, is enough to refuse it.
    const Case cases[] = {
        {"no operation set", FlashOperation::None, 0xFFFF, 0x400, "no operation set"},
        {"program in a locked region", FlashOperation::Program, 0xFFFE, 0x7FC, "SLOCK"},
        {"erase in a locked region", FlashOperation::SectorErase, 0x7FFF, 0x7E00, "SLOCK"},
        {"chip erase with one region locked", FlashOperation::ChipErase, 0xEFFF, 0x0, "SLOCK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        array.fill(0x00);
        diagnostics.faults.clear();
        select(c.op, c.slock);
        fc.array_store(c.address, 4, 0);
        EXPECT_FALSE(busy());
        // Not just idle at this moment: no completion has been scheduled that could change the
        // array later.
        EXPECT_EQ(scheduler.next_event_time(), kNever);
        ASSERT_EQ(diagnostics.faults.size(), 1u);
        EXPECT_NE(diagnostics.faults[0].find(c.message), std::string::npos) << diagnostics.faults[0];
        for (uint8_t b : array) ASSERT_EQ(b, 0x00);
    }
    // A region whose SLOCK bit is open may still be programmed.
    diagnostics.faults.clear();
    // 0x0002 opens region 1 alone, which starts at 0x800, the address stored to next.
    select(FlashOperation::Program, 0x0002);
    fc.array_store(0x800, 1, 0x00);
    EXPECT_TRUE(busy());
    EXPECT_TRUE(diagnostics.faults.empty());
}

TEST_F(FlashController, NothingStartsOrChangesWhileBusy) {
    array.fill(0x00);
    select(FlashOperation::SectorErase);
    fc.array_store(0x0, 4, 0);
    fc.array_store(0x200, 4, 0);
    keyed_write(CR, 1);
    // One fault for the store at 0x200 and one for the keyed CR write; neither disturbs the erase
    // under way.
    EXPECT_EQ(diagnostics.faults.size(), 2u);
    EXPECT_EQ(fc.op(), FlashOperation::SectorErase);
    wait_idle();
    EXPECT_EQ(array[0x1FF], 0xFF);
    EXPECT_EQ(array[0x200], 0x00);
    EXPECT_EQ(fc.stats().sector_erases, 1u);
}

TEST_F(FlashController, StuckBusyNeverCompletes) {
    fc.set_busy_stuck(true, 1);  // the first operation completes, the second sticks
    select(FlashOperation::Program);
    fc.array_store(0x0, 1, 0x12);
    wait_idle();
    EXPECT_EQ(array[0x0], 0x12);
    fc.array_store(0x1, 1, 0x34);
    scheduler.advance_to(scheduler.now() + 10 * kSecond);
    EXPECT_TRUE(busy());
    EXPECT_EQ(array[0x1], 0xFF);
    // A stuck operation has no end to promise, so CR counts as stable forever.
    EXPECT_EQ(fc.poll_hint(CR).stable_until, kNever);
    fc.reset();
    EXPECT_FALSE(busy());
}

TEST_F(FlashController, PollHintPromisesCrUntilCompletion) {
    select(FlashOperation::Program);
    fc.array_store(0x0, 1, 0x12);
    const PollHint h = fc.poll_hint(CR);
    EXPECT_EQ(h.kind, PollHint::Kind::Stable);
    EXPECT_EQ(fc.peek(CR), fc.bus_read(CR, 4)) << "peek shows BUSY as a read would";
    EXPECT_NE(fc.peek(CR) & kCrBusy, 0u);
    EXPECT_EQ(h.stable_until, scheduler.now() + fc.operation_time(FlashOperation::Program));
    // The promised time is exact: one tick earlier BUSY still reads set, at the time itself it
    // reads clear.
    scheduler.advance_to(h.stable_until - 1);
    EXPECT_TRUE(busy());
    scheduler.advance_to(h.stable_until);
    EXPECT_FALSE(busy());
}

TEST_F(FlashController, BusyCanBeMadeToEndOnAGivenRead) {
    fc.set_busy_for_reads(3);
    select(FlashOperation::Program);
    fc.array_store(0x20, 1, 0x00);
    // Here each read brings the end nearer, so a caller that skipped polls would change the
    // outcome. The hint therefore promises nothing, and a whole second passing does not end the
    // operation either.
    EXPECT_EQ(fc.poll_hint(CR).kind, PollHint::Kind::None);
    scheduler.advance_to(scheduler.now() + kSecond);
    EXPECT_TRUE(busy());
    EXPECT_TRUE(busy());
    EXPECT_EQ(array[0x20], 0xFF);
    EXPECT_FALSE(busy()) << "the third read ends the operation";
    EXPECT_EQ(array[0x20], 0x00);
    fc.array_store(0x21, 1, 0x00);  // the next operation is timed again
    EXPECT_EQ(wait_idle(), fc.operation_time(FlashOperation::Program));
}

}  // namespace
}  // namespace hc32sim
