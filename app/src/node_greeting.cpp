/*
 * Runs a blocking LED loop whose counter outlives it, so the value returned is the round limit
 * itself, 6.
 */
#include "node_greeting.h"

#include "drv_clk.h"
#include "drv_led.h"

namespace {
constexpr uint16_t kGreetingRounds = 6;
constexpr uint32_t kGreetingStepMs = 500;
}  // namespace

extern "C" uint16_t node_greeting(void) {
    uint16_t l_Round;
    for (l_Round = 0; l_Round < kGreetingRounds; l_Round++) {
        drv_led_flashing(LED_RED);
        drv_led_flashing(LED_GREEN);
        delay1ms(kGreetingStepMs);
    }
    return l_Round;
}
