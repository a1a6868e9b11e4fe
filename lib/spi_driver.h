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

/* Each function below is given as: what it takes, what it does and how it
 * ends the process; none prints anything but its fatal message. A fatal
 * end writes its message and calls exit(255), so that atexit handlers run.
 * A pin given a direction, driven or read before gpio_init (or spi_init)
 * has mapped the GPIO block ends the process: "gpio: pin used before
 * gpio_init mapped the GPIO block\n" on standard error. */

/* ---- The SPI master: mode 0 (cpha 0), most significant bit first. */

/* spi_init with cs 7, sclk 11, mosi 10, miso 9, select low, cpol 0 and
 * 1 us for each wait. */
void spi_init_defaults(void);
/* gpio_init (ending the process as it does), then takes a copy of
 * *configuration: sclk an output at its idle level (cpol), mosi an output,
 * low, miso an input, cs an output at its deselected level. NULL: "spi_init:
 * no configuration given (a null pointer)\n" on standard error, exit 255;
 * cpha not 0: "error: CPHA 1 not yet supported" (no line end), exit 255. */
void spi_init(const spi_config *configuration);
/* mosi, sclk and cs become inputs; the mapping stays. */
void spi_finished(void);
/* cs to its selected level, then the lead wait. */
void spi_select(void);
/* cs to its deselected level, then the lead wait. */
void spi_deselect(void);
/* Eight clock cycles: sends the low 8 bits of out, returns the byte read
 * on miso (0 to 255). cs is not touched. */
int32_t spi_byte(int32_t out);
/* count bytes, as spi_byte: send[i] out (0x00 for a NULL send), the bytes
 * read into receive (discarded for a NULL receive). cs is not touched. */
void spi_frame(const uint8_t *send, uint8_t *receive, uint8_t count);

/* ---- GPIO, Broadcom numbers. */

/* Maps the GPIO block, or the GPIO character device's lines, by the first
 * way that works for the SoC /proc/device-tree/compatible names (README.md
 * lists them); a repeated call gives back the character device's lines and
 * maps again. When no way works it ends the process: "can't open /dev/mem
 * \n" (or "mmap error N\n" when the mapping was refused) on standard
 * output, a line naming the device or line and the remedy on standard
 * error where one is known, exit 255. */
void gpio_init(void);
/* Makes pin an input or an output. A pin without a function field
 * (negative, past 53; on a Pi 5 past 27) is ignored. On the character
 * device a line is requested as it is first given a direction; a busy or
 * refused line ends the process as gpio_init does, naming the line and its
 * holder. */
void gpio_setin(int32_t pin);
void gpio_setout(int32_t pin);
/* Drives pin high, low, or high for a nonzero level; on the character
 * device only a requested output line. A pin outside 0 to 31 (on a Pi 5
 * 0 to 27) is left alone. */
void gpio_high(int32_t pin);
void gpio_low(int32_t pin);
void gpio_write(int32_t pin, int32_t level);
/* The pin's level, 1 or 0; 0 for a pin outside 0 to 31 (on a Pi 5 0 to
 * 27) and, on the character device, for a line not yet requested. */
int32_t gpio_read(int32_t pin);

#ifdef __cplusplus
}
#endif

#endif
