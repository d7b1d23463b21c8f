// LED greeting shared by every node image.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Both LEDs blink three times together and end off (six rounds of toggling
// both, 500 ms apart: 3 s). Returns the number of rounds, 6, which the
// receiver carries on as the start of its idle count.
uint16_t node_greeting(void);

#ifdef __cplusplus
}
#endif
