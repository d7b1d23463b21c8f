/* Push-button on P33 (board pull-up), pressed when low. */
#ifndef DRV_BUTTON_H
#define DRV_BUTTON_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BUTTON_PORT 3u
#define BUTTON_PIN 3u
#define BUTTON_DEBOUNCE_MS 20u

/* P33 a digital input (no internal pull). Before drv_button_check. */
void drv_button_init(void);

/* 1 when P33 reads low at two reads BUTTON_DEBOUNCE_MS apart, else 0 (at once
 * when the first read is high). No wait for release. */
uint8_t drv_button_check(void);

#ifdef __cplusplus
}
#endif

#endif /* DRV_BUTTON_H */
