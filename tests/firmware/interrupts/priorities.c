/* Three IRQs: the level-1 one preempts the level-2 one, an equal-level one
 * waits and tail-chains, and two pended under PRIMASK run by priority when
 * it clears. The order goes into `order`. */
#include "irq.h"

/* Three lines no modelled source drives. */
#define LOW_IRQ TIM6_IRQn
#define HIGH_IRQ PCA_IRQn
#define PEER_IRQ WDT_IRQn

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
    NVIC_SetPendingIRQ(HIGH_IRQ);
    __ISB();
    note(2u);
    NVIC_SetPendingIRQ(PEER_IRQ);
    __ISB();
    note(3u);
}

void high_handler(void) { note(10u); }
void peer_handler(void) { note(20u); }

VECTOR_TABLE([EXC_OF(LOW_IRQ)] = low_handler, [EXC_OF(HIGH_IRQ)] = high_handler, [EXC_OF(PEER_IRQ)] = peer_handler);

void case_reset(void) {
    NVIC_SetPriority(LOW_IRQ, 2u);
    NVIC_SetPriority(HIGH_IRQ, 1u);
    NVIC_SetPriority(PEER_IRQ, 2u);
    NVIC_EnableIRQ(LOW_IRQ);
    NVIC_EnableIRQ(HIGH_IRQ);
    NVIC_EnableIRQ(PEER_IRQ);
    NVIC_SetPendingIRQ(LOW_IRQ);
    __ISB();
    note(100u);
    __disable_irq();
    NVIC->ISPR[0] = (1u << PEER_IRQ) | (1u << HIGH_IRQ); /* both in one write */
    note(150u);
    __enable_irq();
    note(200u);
    for (;;) {
    }
}
