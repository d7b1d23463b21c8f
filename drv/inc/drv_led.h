/* Indicator LEDs: LED 1 on P35, LED 2 on P36, lit by a high level. */
#ifndef DRV_LED_H
#define DRV_LED_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum LedPort {
    LED_RED = 0,   /* LED 1 */
    LED_GREEN = 1, /* LED 2; any selector other than LED_RED means LED 2 */
} LedPortType;

#define LED1_PORT 3u
#define LED1_PIN 5u
#define LED2_PORT 3u
#define LED2_PIN 6u

/* 1 while the LED is on; always the level last written to its pin. */
extern uint8_t led1_sta;
extern uint8_t led2_sta;

/* Both pins outputs, both LEDs off. Before the other LED operations. */
void drv_led_init(void);
void drv_led_off(LedPortType LedPort);
/* Toggles the LED: off to on, on to off. */
void drv_led_flashing(LedPortType LedPort);

#ifdef __cplusplus
}
#endif

#endif /* DRV_LED_H */
