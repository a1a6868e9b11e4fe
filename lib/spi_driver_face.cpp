// The public header and the modules' own headers (built here with the
// 32-bit pins, levels and bytes) in one translation unit: the SPI module
// takes its declarations from the public header; C linkage allows one
// type per function name, so a GPIO prototype of the public header that
// differs from the built code does not compile. The public header comes
// first, so that its copy of spi_config is the one defined here; it is
// compared with the record's layout (face_records.h).
#ifndef FACE_HEADER
#define FACE_HEADER "spi_driver.h"
#endif
#include FACE_HEADER

#include "gpio_rpi.h"
#include "spis.h"

#include "face_records.h"

FACE_RECORD_MATCHES(spi_config, SPI_CONFIG_FIELDS);
SPI_CONFIG_FIELDS(FACE_SPI_CONFIG_FIELD)
