/* spi_driver: the bit-banged SPI master and GPIO access of the Raspberry
 * Pi's pins alone, for any SPI device, for C and C++ hosts. Every function
 * the library exports, and nothing else. Pins are signed 32-bit; levels
 * and the bytes of spi_byte are 32-bit integers, of which spi_byte sends
 * the low 8 bits. Every failure ends the process with status 255 and a
 * message; nothing returns an error. */
#ifndef SPI_DRIVER_H
#define SPI_DRIVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef SPI_CONFIG_DEFINED
#define SPI_CONFIG_DEFINED
/* The SPI wiring and timing: 20 bytes, the byte fields first. */
typedef struct spi_config {
    uint8_t cs;            /* chip-select line (Broadcom GPIO number) */
    uint8_t sclk;          /* clock line */
    uint8_t mosi;          /* master out, slave in */
    uint8_t miso;          /* master in, slave out */
    uint8_t select_level;  /* level of cs while selected (nonzero: high) */
    uint8_t cpol;          /* clock idle level (nonzero: high) */
    uint8_t cpha;          /* must be 0: spi_init refuses anything else */
    uint32_t lead_us;      /* wait after each select change and each mosi change */
    uint32_t sample_us;    /* wait after the active clock edge */
    uint32_t clock_us;     /* wait before sampling miso, and after the idle edge */
} spi_config;
#endif

/* The SPI master; spi_init_defaults is cs 7, sclk 11, mosi 10, miso 9,
 * mode 0, 1 us waits. */
void spi_init_defaults(void);
void spi_init(const spi_config *configuration);
void spi_finished(void);
void spi_select(void);
void spi_deselect(void);
int32_t spi_byte(int32_t out);
void spi_frame(const uint8_t *send, uint8_t *receive, uint8_t count);

/* GPIO. */
void gpio_init(void);
void gpio_setin(int32_t pin);
void gpio_setout(int32_t pin);
void gpio_high(int32_t pin);
void gpio_low(int32_t pin);
void gpio_write(int32_t pin, int32_t level);
int32_t gpio_read(int32_t pin);

#ifdef __cplusplus
}
#endif

#endif
