/* The carrier written to the transceiver, for the tools that set one. */
#ifndef RADIO_CARRIER_H
#define RADIO_CARRIER_H

#include <stdint.h>

#include "radio_driver.h"

/* RegFrf (RFM69 datasheet): the carrier takes effect with its low byte. */
static inline void carrier_write(uint32_t frf)
{
    enum { reg_frf_msb = 0x07, reg_frf_mid = 0x08, reg_frf_lsb = 0x09 };
    HRF_writereg(reg_frf_msb, (uint8_t)(frf >> 16));
    HRF_writereg(reg_frf_mid, (uint8_t)(frf >> 8));
    HRF_writereg(reg_frf_lsb, (uint8_t)frf);
}

#endif
