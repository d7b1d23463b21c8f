/* Three IRQs: the level-1 one preempts the level-2 one, an equal-level one
 * waits and tail-chains, and two pended under PRIMASK run by priority when
 * it clears. The order goes into `order`. */
#include "irq.h"

#define LOW_IRQ 20u
#define HIGH_IRQ 21u
#define PEER_IRQ 22u

volatile uint32_t order[16];
volatile uint32_t count;

static void note(uint32_t what) {
    if (count < 16u) {
        order[count] = what;
    }
    count++;
}

void low_handler(void) {
    note(1u);
    NVIC_ISPR = 1u << HIGH_IRQ;
    isb();
    note(2u);
    NVIC_ISPR = 1u << PEER_IRQ;
    isb();
    note(3u);
}

void high_handler(void) { note(10u); }
void peer_handler(void) { note(20u); }

VECTOR_TABLE([EXC_IRQ(LOW_IRQ)] = low_handler, [EXC_IRQ(HIGH_IRQ)] = high_handler,
             [EXC_IRQ(PEER_IRQ)] = peer_handler);

void case_reset(void) {
    irq_priority(LOW_IRQ, 2u);
    irq_priority(HIGH_IRQ, 1u);
    irq_priority(PEER_IRQ, 2u);
    NVIC_ISER = (1u << LOW_IRQ) | (1u << HIGH_IRQ) | (1u << PEER_IRQ);
    NVIC_ISPR = 1u << LOW_IRQ;
    isb();
    note(100u);
    irq_disable();
    NVIC_ISPR = (1u << PEER_IRQ) | (1u << HIGH_IRQ);
    note(150u);
    irq_enable();
    note(200u);
    for (;;) {
    }
}
