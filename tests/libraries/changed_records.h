/* A public header whose record differs from the binary interface's in one
 * way, named by a macro (none: a faithful copy), for the faces'
 * record check to refuse: it is included as FACE_HEADER, ahead of the
 * public header PUBLIC_HEADER, whose own copies it then stands in for. */
#include <stdint.h>

#define SPI_CONFIG_DEFINED
typedef struct spi_config {
#ifdef SWAPPED /* two fields of one type in the other order */
    uint8_t sclk;
    uint8_t cs;
#else
    uint8_t cs;
    uint8_t sclk;
#endif
    uint8_t mosi;
    uint8_t miso;
#ifdef RENAMED
    uint8_t select_high;
#else
    uint8_t select_level;
#endif
    uint8_t cpol;
#ifdef SIGNED /* the same size at the same offset */
    int8_t cpha;
#else
    uint8_t cpha;
#endif
#ifdef EXTRA /* in the padding: the size stays 20 */
    uint8_t spare;
#endif
    uint32_t lead_us;
    uint32_t sample_us;
    uint32_t clock_us;
} spi_config;

#define RADIO_STATE_DEFINED
typedef struct radio_state {
    uint8_t modulation;
#ifdef WIDE_MODE
    uint16_t mode;
#else
    uint8_t mode;
#endif
} radio_state;

#include PUBLIC_HEADER
