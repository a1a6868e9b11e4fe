// The public header and the modules' own headers in one translation unit:
// C linkage allows one type per function name, so a prototype of the
// public header that differs from the built code does not compile. The
// public header comes first, so that its copies of the records are the
// ones defined here; each is compared with the record's one definition.
#ifndef FACE_HEADER
#define FACE_HEADER "radio_driver.h"
#endif
#include FACE_HEADER

#include "delay_posix.h"
#include "gpio_rpi.h"
#include "hrfm69.h"
#include "radio.h"
#include "spis.h"

#include "face_records.h"

FACE_RECORD_MATCHES(spi_config, SPI_CONFIG_FIELDS);
SPI_CONFIG_FIELDS(FACE_SPI_CONFIG_FIELD)
FACE_RECORD_MATCHES(radio_state, RADIO_STATE_FIELDS);
RADIO_STATE_FIELDS(FACE_RADIO_STATE_FIELD)
