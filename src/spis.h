// A bit-banged SPI master on four GPIO lines, clock phase 0. Its functions
// and spi_config are declared once, by the library's public header:
// radio_driver.h, or spi_driver.h in the build with the wide pins, levels
// and bytes (GPIO_WIDE_INTERFACE).
#ifndef SPIS_H
#define SPIS_H

#include <stddef.h>
#include <stdint.h>

#ifdef GPIO_WIDE_INTERFACE
#include "spi_driver.h"
typedef int32_t spi_word_t;
#else
#include "radio_driver.h"
typedef uint8_t spi_word_t;
#endif

#include "gpio_rpi.h"

#ifdef __cplusplus
static_assert(sizeof(spi_config) == 20, "spi_config is part of the binary interface");
static_assert(offsetof(spi_config, lead_us) == 8, "the three waits start at byte 8");
#endif

#endif
