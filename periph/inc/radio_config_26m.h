/*
 * Si4463 configuration for a 26 MHz radio crystal: 433.000 MHz on channel 0,
 * 250 kHz channel step, 2FSK at 1,000 bit/s with 20 kHz deviation, 8-byte
 * preamble, sync word B4 2B, maximum PA level.
 *
 * One self-contained header per crystal: the receiver values (filters, clock
 * recovery, gain and frequency control) follow from the crystal and are not
 * recomputed here, so a table for another crystal is regenerated whole and
 * dropped in as one file, with its XO_FREQ, size and record count below.
 *
 * Each record is one whole Si446x command (code first, multi-byte values most
 * significant byte first). RADIO_CONFIGURATION_DATA_ARRAY prefixes every
 * record with its length and ends with a 0 length. The packet-handler values
 * here are not the working ones: SI446x_Config_Init writes the variable-length
 * format over them right after the table.
 *
 * Derived values use the Si446x formulas with XO = 26,000,000 Hz, prescaler 2
 * and output divider 8 (MODEM_CLKGEN_BAND below).
 */
#ifndef RADIO_CONFIG_26M_H
#define RADIO_CONFIG_26M_H

#define RADIO_CONFIGURATION_DATA_RADIO_XO_FREQ 26000000UL
/* Bytes of RADIO_CONFIGURATION_DATA_ARRAY, terminator included. */
#define RADIO_CONFIGURATION_DATA_ARRAY_SIZE 363u
/* Commands in it (length-prefixed records before the terminator). */
#define RADIO_CONFIGURATION_DATA_RECORD_COUNT 32u

/*
 * POWER_UP: BOOT_OPTIONS 0x01 (PRO image), XTAL_OPTIONS 0x00 (a crystal,
 * not a TCXO), XO_FREQ 0x018CBA80 = 26,000,000 Hz. SI446x_Power_Up sends the
 * same command just before the table.
 */
#define RF_POWER_UP 0x02, 0x01, 0x00, 0x01, 0x8C, 0xBA, 0x80
/*
 * GPIO_PIN_CFG all 0 (no change): the bring-up assigns GPIO2 and GPIO3
 * after the table.
 */
#define RF_GPIO_PIN_CFG 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
/*
 * GLOBAL_XO_TUNE 0x52: load-capacitance trim for the module's crystal;
 * GLOBAL_CLK_CFG 0x00.
 */
#define RF_GLOBAL_XO_TUNE_2 0x11, 0x00, 0x02, 0x00, 0x52, 0x00
/*
 * GLOBAL_CONFIG 0x60: high-performance sequencer, separate 64-byte TX and
 * RX FIFOs (the system never uses the shared 129-byte mode).
 */
#define RF_GLOBAL_CONFIG_1 0x11, 0x00, 0x01, 0x03, 0x60
/*
 * INT_CTL_ENABLE 0x00 (reset 0x04): nothing on nIRQ, which no part of the
 * system reads; the driver polls GET_INT_STATUS instead.
 */
#define RF_INT_CTL_ENABLE_1 0x11, 0x01, 0x01, 0x00, 0x00
/* FRR_CTL_A..D_MODE 0x00: the fast response registers are not read. */
#define RF_FRR_CTL_A_MODE_4 0x11, 0x02, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00
/*
 * PREAMBLE_TX_LENGTH 8 with PREAMBLE_CONFIG 0x31 (LENGTH_CONFIG 1: bytes,
 * standard 1010 pattern): 8 preamble bytes, 64 bits = 64 ms at 1 kbit/s.
 * PREAMBLE_CONFIG_STD_1 0x14: receive detection threshold of 20 bits.
 */
#define RF_PREAMBLE_TX_LENGTH_9 0x11, 0x10, 0x09, 0x00, 0x08, 0x14, 0x00, 0x0F, 0x31, 0x00, 0x00, 0x00, 0x00
/*
 * SYNC_CONFIG 0x01: bits 1:0 + 1 = 2 sync bytes, sent from SYNC_BITS_31_24:
 * B4 2B.
 */
#define RF_SYNC_CONFIG_5 0x11, 0x11, 0x05, 0x00, 0x01, 0xB4, 0x2B, 0x00, 0x00
/*
 * CRC 0x84 and whitening as the calculator left them; PKT_CONFIG1 0x02.
 * The bring-up writes PKT_CRC_CONFIG and PKT_CONFIG1 0 over them.
 */
#define RF_PKT_CRC_CONFIG_7 0x11, 0x12, 0x07, 0x00, 0x84, 0x01, 0x08, 0xFF, 0xFF, 0x00, 0x02
/*
 * Fixed 7-byte field 1 as stored; the bring-up writes its variable-length
 * format over PKT_LEN..PKT_FIELD_2. PKT_TX/RX_THRESHOLD 0x30 (reset value).
 */
#define RF_PKT_LEN_12 0x11, 0x12, 0x0C, 0x08, 0x00, 0x00, 0x00, 0x30, 0x30, 0x00, 0x07, 0x04, 0x80, 0x00, 0x00, 0x00
/* Fields 2 to 5 (0x1214-0x121F) 0: unused. */
#define RF_PKT_FIELD_2_CRC_CONFIG_12 \
    0x11, 0x12, 0x0C, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
/*
 * Field 5 CRC and the separate receive fields 1 to 3 (0x1220-0x122B) 0:
 * PKT_CONFIG1 leaves receive on the transmit field definitions.
 */
#define RF_PKT_FIELD_5_CRC_CONFIG_12 \
    0x11, 0x12, 0x0C, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
/* Receive fields 3 to 5 (0x122C-0x1234) 0: unused. */
#define RF_PKT_RX_FIELD_3_CRC_CONFIG_9 0x11, 0x12, 0x09, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
/*
 * MODEM_MOD_TYPE 0x02: 2FSK, data from the packet handler.
 * Data rate = MODEM_DATA_RATE x XO / (NCOMOD x 10)
 *           = 10,000 x 26,000,000 / (26,000,000 x 10) = 1,000 bit/s,
 * with MODEM_TX_NCO_MODE 0x018CBA80: TXOSR (bits 27:26) 0 for the factor 10,
 * NCOMOD (bits 25:0) = XO. MODEM_FREQ_DEV_2/_1: high bytes of the deviation.
 */
#define RF_MODEM_MOD_TYPE_12 \
    0x11, 0x20, 0x0C, 0x00, 0x02, 0x00, 0x07, 0x00, 0x27, 0x10, 0x01, 0x8C, 0xBA, 0x80, 0x00, 0x06
/*
 * MODEM_FREQ_DEV 0x00064D = 1,613:
 * deviation = 1,613 x 2 x XO / (8 x 2^19) = 1,613 x 12.3978 Hz = 19,997.6 Hz, 20 kHz
 * (prescaler 2 and output divider 8 from MODEM_CLKGEN_BAND).
 */
#define RF_MODEM_FREQ_DEV_0_1 0x11, 0x20, 0x01, 0x0C, 0x4D
/*
 * TX ramp delay, IF set-up and receive decimation for 1 kbit/s at this
 * crystal: receiver values from the radio calculator, used as they are.
 */
#define RF_MODEM_TX_RAMP_DELAY_8 0x11, 0x20, 0x08, 0x18, 0x01, 0x80, 0x08, 0x03, 0x80, 0x00, 0x24, 0x20
/*
 * Bit clock recovery: oversampling ratio, NCO offset and gain for 1 kbit/s
 * at this crystal (calculator values).
 */
#define RF_MODEM_BCR_OSR_1_9 0x11, 0x20, 0x09, 0x22, 0x03, 0x2D, 0x00, 0xA1, 0x52, 0x00, 0x51, 0x02, 0xC2
/*
 * Frequency correction (AFC) gear, wait, gain and limit for a 20 kHz
 * deviation at this crystal (calculator values).
 */
#define RF_MODEM_AFC_GEAR_7 0x11, 0x20, 0x07, 0x2C, 0x04, 0x36, 0x80, 0x01, 0x7A, 0x27, 0x80
/* MODEM_AGC_CONTROL 0xE2: gain control as the calculator chose. */
#define RF_MODEM_AGC_CONTROL_1 0x11, 0x20, 0x01, 0x35, 0xE2
/*
 * Gain control window and RF/IF detector decay (0x2038-0x203A);
 * the 4FSK properties 0x203B-0x203F keep their reset values.
 */
#define RF_MODEM_AGC_WINDOW_SIZE_3 0x11, 0x20, 0x03, 0x38, 0x11, 0xB2, 0xB2
/*
 * MODEM_OOK_PDTC 0x2B: OOK peak detector (after the 4FSK properties, which
 * this table leaves at their reset values).
 */
#define RF_MODEM_OOK_PDTC_1 0x11, 0x20, 0x01, 0x40, 0x2B
/*
 * MODEM_OOK_CNT1 to MODEM_RSSI_THRESH (0x2042-0x204A): raw detector and
 * RSSI threshold (calculator values).
 */
#define RF_MODEM_OOK_CNT1_9 0x11, 0x20, 0x09, 0x42, 0xA4, 0x02, 0xD6, 0x81, 0x05, 0x33, 0x01, 0x80, 0xFF
/* MODEM_RSSI_CONTROL 0x00 (calculator value). */
#define RF_MODEM_RSSI_CONTROL_1 0x11, 0x20, 0x01, 0x4C, 0x00
/* MODEM_RSSI_COMP 0x40 (calculator value). */
#define RF_MODEM_RSSI_COMP_1 0x11, 0x20, 0x01, 0x4E, 0x40
/*
 * MODEM_CLKGEN_BAND 0x0A: SY_SEL 1 (prescaler 2), BAND 2 (output divider
 * 8): the 433 MHz band, so one FREQ_CONTROL step of 2^-19 is
 * 2 x XO / (8 x 2^19) = 12.3978 Hz and an integer step 2 x XO / 8 = 6,500,000 Hz.
 */
#define RF_MODEM_CLKGEN_BAND_1 0x11, 0x20, 0x01, 0x51, 0x0A
/*
 * Receive channel filter 1, coefficients 0x2100-0x210B: a bandwidth for
 * 1 kbit/s with 20 kHz deviation at this crystal (calculator values).
 */
#define RF_MODEM_CHFLT_RX1_CHFLT_COE13_7_0_12 \
    0x11, 0x21, 0x0C, 0x00, 0xA2, 0x81, 0x26, 0xAF, 0x3F, 0xEE, 0xC8, 0xC7, 0xDB, 0xF2, 0x02, 0x08
/* Rest of filter 1, start of filter 2 (the same coefficients again). */
#define RF_MODEM_CHFLT_RX1_CHFLT_COE1_7_0_12 \
    0x11, 0x21, 0x0C, 0x0C, 0x07, 0x03, 0x15, 0xFC, 0x0F, 0x00, 0xA2, 0x81, 0x26, 0xAF, 0x3F, 0xEE
/* Rest of receive channel filter 2. */
#define RF_MODEM_CHFLT_RX2_CHFLT_COE7_7_0_12 \
    0x11, 0x21, 0x0C, 0x18, 0xC8, 0xC7, 0xDB, 0xF2, 0x02, 0x08, 0x07, 0x03, 0x15, 0xFC, 0x0F, 0x00
/*
 * PA_MODE 0x08, PA_PWR_LVL 0x7F: the top of the 7-bit power range (the
 * bring-up writes 0x7F again); PA_BIAS_CLKDUTY 0x00, PA_TC 0x3D.
 */
#define RF_PA_MODE_4 0x11, 0x22, 0x04, 0x00, 0x08, 0x7F, 0x00, 0x3D
/* Synthesizer charge pump and loop filter (calculator values). */
#define RF_SYNTH_PFDCP_CPFF_7 0x11, 0x23, 0x07, 0x00, 0x2C, 0x0E, 0x0B, 0x04, 0x0C, 0x73, 0x03
/* MATCH_VALUE_1 to MATCH_CTRL_4 all 0: no match filtering. */
#define RF_MATCH_VALUE_1_12 \
    0x11, 0x30, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
/*
 * FREQ_CONTROL_INTE 0x41 = 65, FRAC 0x0CEC4E = 847,950:
 * carrier = (INTE + FRAC / 2^19) x 2 x XO / 8
 *         = (65 + 1.617336) x 6,500,000 Hz = 432,999,990 Hz, 433.000 MHz within 12 Hz.
 * CHANNEL_STEP_SIZE 0x4EC5 = 20,165: 20,165 x 12.3978 Hz = 250,001 Hz, 250 kHz.
 * W_SIZE 0x20, VCOCNT_RX_ADJ 0xFE.
 */
#define RF_FREQ_CONTROL_INTE_8 0x11, 0x40, 0x08, 0x00, 0x41, 0x0C, 0xEC, 0x4E, 0x4E, 0xC5, 0x20, 0xFE

#define RADIO_CONFIGURATION_DATA_ARRAY                                                                                 \
    {                                                                                                                  \
        0x07, RF_POWER_UP, 0x08, RF_GPIO_PIN_CFG, 0x06, RF_GLOBAL_XO_TUNE_2, 0x05, RF_GLOBAL_CONFIG_1, 0x05,           \
            RF_INT_CTL_ENABLE_1, 0x08, RF_FRR_CTL_A_MODE_4, 0x0D, RF_PREAMBLE_TX_LENGTH_9, 0x09, RF_SYNC_CONFIG_5,     \
            0x0B, RF_PKT_CRC_CONFIG_7, 0x10, RF_PKT_LEN_12, 0x10, RF_PKT_FIELD_2_CRC_CONFIG_12, 0x10,                  \
            RF_PKT_FIELD_5_CRC_CONFIG_12, 0x0D, RF_PKT_RX_FIELD_3_CRC_CONFIG_9, 0x10, RF_MODEM_MOD_TYPE_12, 0x05,      \
            RF_MODEM_FREQ_DEV_0_1, 0x0C, RF_MODEM_TX_RAMP_DELAY_8, 0x0D, RF_MODEM_BCR_OSR_1_9, 0x0B,                   \
            RF_MODEM_AFC_GEAR_7, 0x05, RF_MODEM_AGC_CONTROL_1, 0x07, RF_MODEM_AGC_WINDOW_SIZE_3, 0x05,                 \
            RF_MODEM_OOK_PDTC_1, 0x0D, RF_MODEM_OOK_CNT1_9, 0x05, RF_MODEM_RSSI_CONTROL_1, 0x05, RF_MODEM_RSSI_COMP_1, \
            0x05, RF_MODEM_CLKGEN_BAND_1, 0x10, RF_MODEM_CHFLT_RX1_CHFLT_COE13_7_0_12, 0x10,                           \
            RF_MODEM_CHFLT_RX1_CHFLT_COE1_7_0_12, 0x10, RF_MODEM_CHFLT_RX2_CHFLT_COE7_7_0_12, 0x08, RF_PA_MODE_4,      \
            0x0B, RF_SYNTH_PFDCP_CPFF_7, 0x10, RF_MATCH_VALUE_1_12, 0x0C, RF_FREQ_CONTROL_INTE_8, 0x00                 \
    }

#endif /* RADIO_CONFIG_26M_H */
