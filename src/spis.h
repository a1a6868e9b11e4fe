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

// The one definition of the record: the public headers' copies (which
// must stand alone) are compared with this list field by field when the
// libraries build (lib/face_records.h).
#define SPI_CONFIG_FIELDS(FIELD)                                          \
    FIELD(uint8_t, cs)            /* chip-select line */                  \
    FIELD(uint8_t, sclk)          /* clock line */                        \
    FIELD(uint8_t, mosi)          /* master out, slave in */              \
    FIELD(uint8_t, miso)          /* master in, slave out */              \
    FIELD(uint8_t, select_level)  /* level of cs while selected (nonzero: high) */ \
    FIELD(uint8_t, cpol)          /* clock idle level (nonzero: high) */  \
    FIELD(uint8_t, cpha)          /* must be 0 */                         \
    FIELD(uint32_t, lead_us)      /* after each select change and each mosi change */ \
    FIELD(uint32_t, sample_us)    /* after the active clock edge */       \
    FIELD(uint32_t, clock_us)     /* before sampling miso, and after the idle edge */

#define RECORD_FIELD(type, name) type name;

#ifndef SPI_CONFIG_DEFINED  // a public header included first brings its copy
#define SPI_CONFIG_DEFINED
typedef struct spi_config {
    SPI_CONFIG_FIELDS(RECORD_FIELD)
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
