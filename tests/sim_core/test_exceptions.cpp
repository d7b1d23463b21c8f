// The exception state's choices, as tables: which exception preempts, at
// which execution priority, and how level lines pend again.
#include <gtest/gtest.h>

#include <vector>

#include "hc32sim/exceptions.hpp"

namespace hc32sim::test {
namespace {

// Rows that give no Level leave an exception at the priority it has in a fresh ExceptionState.
struct Level {
    int n;
    int level;
};

struct PreemptCase {
    const char* what;
    std::vector<Level> levels;
    // Bit k stands for IRQ k, so 0b100011 enables IRQs 0, 1 and 5. SysTick, PendSV, HardFault and
    // NMI are outside this mask and can preempt when it is 0.
    uint32_t enabled_irqs;
    // In order of activation: {irq0, irq1} means irq1 is nested on top of irq0.
    std::vector<int> active;
    std::vector<int> pending;
    bool primask;
    int expected;  // 0: none preempts
};

TEST(ExceptionState, ChoosesThePreemptingException) {
    using namespace exc;
    // These are exception numbers, which the level, pending and activate calls take. The enable
    // mask and set_line count from IRQ 0 instead.
    const int irq0 = irq_number(0), irq1 = irq_number(1), irq5 = irq_number(5);
    // A smaller level is more urgent, and preempting takes a strictly smaller one. In "the highest
    // active level counts", irq5 at 2 would beat irq0 at 3 but not irq1 at 1, so the answer is 0.
    // PRIMASK acts like a running level 0, so an IRQ at level 0 ties with it and waits.
    const PreemptCase cases[] = {
        {"nothing pending", {}, 1, {}, {}, false, 0},
        {"a disabled IRQ stays pending", {}, 0, {}, {irq0}, false, 0},
        {"an enabled IRQ preempts thread mode", {}, 1, {}, {irq0}, false, irq0},
        {"PRIMASK blocks it", {}, 1, {}, {irq0}, true, 0},
        {"PRIMASK does not block HardFault", {}, 0, {}, {kHardFault}, true, kHardFault},
        {"NMI outranks HardFault", {}, 0, {}, {kHardFault, kNmi}, false, kNmi},
        {"equal levels: the lower number", {}, 0b11, {}, {irq1, irq0}, false, irq0},
        {"equal levels: SysTick before an IRQ", {}, 1, {}, {irq0, kSysTick}, false, kSysTick},
        {"a more urgent level beats a lower number", {{irq0, 2}, {irq1, 1}}, 0b11, {}, {irq0, irq1}, false, irq1},
        {"equal priority never preempts", {{irq0, 1}, {irq1, 1}}, 0b11, {irq0}, {irq1}, false, 0},
        {"strictly higher preempts", {{irq0, 2}, {irq1, 1}}, 0b11, {irq0}, {irq1}, false, irq1},
        {"lower priority waits", {{irq0, 1}, {irq1, 2}}, 0b11, {irq0}, {irq1}, false, 0},
        {"the highest active level counts",
         {{irq0, 3}, {irq1, 1}, {irq5, 2}},
         0b100011,
         {irq0, irq1},
         {irq5},
         false,
         0},
        {"PendSV at level 3 preempts thread", {{kPendSv, 3}}, 0, {}, {kPendSv}, false, kPendSv},
        {"PendSV at level 3 waits for SysTick's handler",
         {{kPendSv, 3}, {kSysTick, 3}},
         0,
         {kSysTick},
         {kPendSv},
         false,
         0},
        {"level 0 does not preempt PRIMASK", {{irq0, 0}}, 1, {}, {irq0}, true, 0},
        {"HardFault active: only NMI", {}, 1, {kHardFault}, {irq0, kNmi}, false, kNmi},
    };
    for (const PreemptCase& c : cases) {
        ExceptionState e;
        for (Level l : c.levels) e.set_level(l.n, l.level);
        e.enable_irqs(c.enabled_irqs);
        for (int n : c.active) {
            // Activation takes the pending state away again, so an active exception is not also a
            // candidate below.
            e.set_pending(n);
            e.activate(n);
        }
        // Set after the activations, so that these are still pending when the choice is made.
        for (int n : c.pending) e.set_pending(n);
        EXPECT_EQ(e.preempting(c.primask), c.expected) << c.what;
    }
}

TEST(ExceptionState, ExecutionPriorityAndFixedLevels) {
    ExceptionState e;
    EXPECT_EQ(e.execution_priority(false), exc::kThreadLevel);
    EXPECT_EQ(e.execution_priority(true), 0);
    e.set_level(exc::kHardFault, 3);  // fixed: ignored
    // The fixed levels lie below 0, the level PRIMASK raises execution to, which is why PRIMASK
    // holds back neither of them.
    EXPECT_EQ(e.priority(exc::kHardFault), -1);
    EXPECT_EQ(e.priority(exc::kNmi), -2);
    e.set_level(exc::kSysTick, 3);
    e.set_pending(exc::kSysTick);
    e.activate(exc::kSysTick);
    EXPECT_FALSE(e.pending(exc::kSysTick));
    EXPECT_EQ(e.current(), exc::kSysTick);
    EXPECT_EQ(e.execution_priority(false), 3);
    // The more urgent of the handler's 3 and PRIMASK's 0 wins.
    EXPECT_EQ(e.execution_priority(true), 0);
    e.deactivate(exc::kSysTick, 0);
    EXPECT_EQ(e.execution_priority(false), exc::kThreadLevel);
    EXPECT_EQ(e.current(), 0);
}

TEST(ExceptionState, LevelLinesPendAgainWhileAsserted) {
    ExceptionState e;
    const int n = exc::irq_number(7);
    e.enable_irqs(1u << 7);
    e.set_line(7, true);
    EXPECT_TRUE(e.pending(n));
    e.clear_pending(n);
    EXPECT_TRUE(e.pending(n)) << "ICPR cannot clear an asserted level line";
    // Unlike clear_pending, activation does drop the pending state while the line is high.
    e.activate(n);
    EXPECT_FALSE(e.pending(n));
    e.set_line(7, true);  // still asserted: no new edge while its handler runs
    EXPECT_FALSE(e.pending(n));
    e.deactivate(n, 0);
    EXPECT_TRUE(e.pending(n)) << "asserted at return: pends again";
    e.activate(n);
    // With the line low before the return, deactivate finds nothing to pend again.
    e.set_line(7, false);  // the handler clears the flag
    e.deactivate(n, 0);
    EXPECT_FALSE(e.pending(n));
    // A pulse is latched: pending stays after the line falls.
    e.set_line(7, true);
    e.set_line(7, false);
    EXPECT_TRUE(e.pending(n));
}

TEST(ExceptionState, ArmedAndSevOnPend) {
    ExceptionState e;
    EXPECT_FALSE(e.sources_enabled());
    EXPECT_FALSE(e.armed(false));
    // An enabled source is enough to be armed; nothing has to be pending yet. With PRIMASK set,
    // SysTick cannot outrank level 0, so the answer turns false.
    e.set_systick_interrupt(true);
    EXPECT_TRUE(e.armed(false));
    EXPECT_FALSE(e.armed(true));
    // SysTick and IRQ 1 both sit at level 2, the level of the handler activated below, and a tie
    // does not outrank it.
    e.set_level(exc::kSysTick, 2);
    e.set_pending(exc::irq_number(1));
    e.enable_irqs(1u << 1);
    e.set_level(exc::irq_number(1), 2);
    e.activate(exc::irq_number(1));
    EXPECT_FALSE(e.armed(false)) << "nothing enabled outranks the running level-2 handler";

    e.sev_on_pend = true;
    e.set_pending(exc::irq_number(4));  // even a disabled one
    EXPECT_TRUE(e.event);
    // Cleared by hand, so a true value afterwards could come only from the second set_pending.
    e.event = false;
    e.set_pending(exc::irq_number(4));  // already pending: no new event
    EXPECT_FALSE(e.event);
}

}  // namespace
}  // namespace hc32sim::test
