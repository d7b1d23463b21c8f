/*
 * The configuration table of this build, chosen by the radio crystal:
 * SI446X_XTAL_MHZ is 26 or 30 (a compile definition of the driver library).
 */
#ifndef RADIO_CONFIG_H
#define RADIO_CONFIG_H

#if SI446X_XTAL_MHZ == 26
#include "radio_config_26m.h"
#elif SI446X_XTAL_MHZ == 30
#include "radio_config_30m.h"
#else
#error "SI446X_XTAL_MHZ must be 26 or 30"
#endif

#endif /* RADIO_CONFIG_H */
