// The RFM69 transceiver: bring-up, the OOK configuration, modes and the
// FIFO burst. Its functions, radioConfig and radio_data are declared once,
// by the library's public header.
#ifndef RADIO_H
#define RADIO_H

#include "radio_driver.h"
#include "spis.h"

#ifdef __cplusplus
static_assert(sizeof(radio_state) == 2, "radio_data is part of the binary interface");
#endif

#endif
