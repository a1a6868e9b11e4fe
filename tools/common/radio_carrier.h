/* The carrier written to the transceiver, for the tools that set one. */
#ifndef RADIO_CARRIER_H
#define RADIO_CARRIER_H

#include <stdint.h>

#include "radio_driver.h"
#include "rfm69_registers.h"

/* RegFrf: the carrier takes effect with its low byte. */
static inline void carrier_write(uint32_t frf)
{
    HRF_writereg(REG_FRFMSB, (uint8_t)(frf >> 16));
    HRF_writereg(REG_FRFMID, (uint8_t)(frf >> 8));
    HRF_writereg(REG_FRFLSB, (uint8_t)frf);
}

#endif
