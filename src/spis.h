// A bit-banged SPI master on four GPIO lines, clock phase 0.
#ifndef SPIS_H
#define SPIS_H

#include <stddef.h>
#include <stdint.h>

#include "gpio_rpi.h"

#ifdef GPIO_WIDE_INTERFACE
typedef int32_t spi_word_t;
#else
typedef uint8_t spi_word_t;
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifndef SPI_CONFIG_DEFINED  // the public headers lay it out the same
#define SPI_CONFIG_DEFINED
typedef struct spi_config {
    uint8_t cs;            // chip-select line
    uint8_t sclk;          // clock line
    uint8_t mosi;          // master out, slave in
    uint8_t miso;          // master in, slave out
    uint8_t select_level;  // level of cs while selected (nonzero: high)
    uint8_t cpol;          // clock idle level (nonzero: high)
    uint8_t cpha;          // must be 0
    uint32_t lead_us;      // after each select change and each mosi change
    uint32_t sample_us;    // after the active clock edge
    uint32_t clock_us;     // before sampling miso, and after the idle edge
} spi_config;
#endif

void spi_init(const spi_config *configuration);
void spi_init_defaults(void);
void spi_select(void);
void spi_deselect(void);
spi_word_t spi_byte(spi_word_t out);
void spi_frame(const uint8_t *send, uint8_t *receive, uint8_t count);
void spi_finished(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(spi_config) == 20, "spi_config is part of the binary interface");
static_assert(offsetof(spi_config, lead_us) == 8, "the three waits start at byte 8");
#endif

#endif
