/*
 * GPIO: pin set-up, levels, and the pin-function macros.
 *
 * Pins are given as port (0..3) and pin (0..7); a pin outside that range is
 * rejected with ErrorInvalidParameter (or reads FALSE).
 */
#ifndef GPIO_H
#define GPIO_H

#include "ddl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum en_gpio_dir {
    GpioDirOut = 0u,
    GpioDirIn = 1u,
} en_gpio_dir_t;

/* Digital GPIO (function 0) with the given direction; pulls and open drain off. */
en_result_t Gpio_InitIO(uint8_t u8Port, uint8_t u8Pin, en_gpio_dir_t enDir);

/* Digital GPIO (function 0): pull-up, pull-down, open drain and the drive bit
 * (PxDR: TRUE selects the low drive strength) as given; direction last, so a
 * pin starts driving only once its electrical set-up is complete. */
en_result_t Gpio_InitIOExt(uint8_t u8Port, uint8_t u8Pin, en_gpio_dir_t enDir, boolean_t bPullup, boolean_t bPulldown,
                           boolean_t bOdr, boolean_t bDrive);

/* Output latch of the pin; drives the pin only while it is an output. */
en_result_t Gpio_SetIO(uint8_t u8Port, uint8_t u8Pin, boolean_t bVal);

/* Level at the pin. */
boolean_t Gpio_GetIO(uint8_t u8Port, uint8_t u8Pin);

/* Port interrupt conditions of a pin. A port's pins share its line, PORTx_IRQn. */
typedef enum en_gpio_irqtype {
    GpioIrqHigh = 0u,    /* while the pin is high */
    GpioIrqLow = 1u,     /* while the pin is low */
    GpioIrqRising = 2u,  /* a rising edge, latched until cleared */
    GpioIrqFalling = 3u, /* a falling edge, latched until cleared */
} en_gpio_irqtype_t;

/* Enables or disables one condition of the pin; the NVIC is not touched. */
en_result_t Gpio_EnableIrq(uint8_t u8Port, uint8_t u8Pin, en_gpio_irqtype_t enType);
en_result_t Gpio_DisableIrq(uint8_t u8Port, uint8_t u8Pin, en_gpio_irqtype_t enType);

/* TRUE while the pin's enabled level holds or its enabled edge is latched. */
boolean_t Gpio_GetIrqStat(uint8_t u8Port, uint8_t u8Pin);

/* Clears the pin's latched edge; a level that still holds stays in the status. */
en_result_t Gpio_ClearIrq(uint8_t u8Port, uint8_t u8Pin);

/* Pin functions: each a sequence of single bit-field read-modify-writes. */
#define Gpio_SetFunc_UART1_TXD_P01()  \
    do {                              \
        M0P_GPIO->P0ADS_f.P01 = 0u;   \
        M0P_GPIO->P01_SEL_f.SEL = 3u; \
        M0P_GPIO->P0DIR_f.P01 = 0u;   \
    } while (0)

#define Gpio_SetFunc_UART1_RXD_P02()  \
    do {                              \
        M0P_GPIO->P0ADS_f.P02 = 0u;   \
        M0P_GPIO->P02_SEL_f.SEL = 3u; \
        M0P_GPIO->P0DIR_f.P02 = 0u;   \
    } while (0)

#define Gpio_SetFunc_SPIMISO_P23()    \
    do {                              \
        M0P_GPIO->P2ADS_f.P23 = 0u;   \
        M0P_GPIO->P23_SEL_f.SEL = 5u; \
        M0P_GPIO->P2DIR_f.P23 = 1u;   \
    } while (0)

#define Gpio_SetFunc_SPIMOSI_P24()      \
    do {                                \
        M0P_GPIO->P2ADS_f.P24 = 0u;     \
        M0P_GPIO->P24_SEL_f.SEL = 5u;   \
        M0P_GPIO->P2DIR_f.P24 = 0u;     \
        M0P_GPIO->CTRL1_f.HCLK_EN = 0u; \
    } while (0)

#define Gpio_SetFunc_SPICLK_P25()     \
    do {                              \
        M0P_GPIO->P2ADS_f.P25 = 0u;   \
        M0P_GPIO->P25_SEL_f.SEL = 1u; \
        M0P_GPIO->P2DIR_f.P25 = 0u;   \
    } while (0)

#ifdef __cplusplus
}
#endif

#endif /* GPIO_H */
