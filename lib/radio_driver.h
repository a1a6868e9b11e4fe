/* radio_driver: an RFM69 transceiver on a bit-banged SPI bus of the
 * Raspberry Pi's GPIO pins, for C and C++ hosts. Every function and datum
 * the library exports, and nothing else. Pins, levels, bytes, register
 * addresses and values are unsigned 8-bit. Every failure ends the process
 * with status 255 and a message; nothing returns an error. */
#ifndef RADIO_DRIVER_H
#define RADIO_DRIVER_H

#include <stdint.h>
#include <time.h>

#include "rfm69_registers.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The modulation code radio_modulation accepts; radio_data.mode records
 * the RegOpMode values OPMODE_STANDBY, OPMODE_TX and OPMODE_RX. */
#define MODULATION_OOK 0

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

#ifndef RADIO_STATE_DEFINED
#define RADIO_STATE_DEFINED
typedef struct radio_state {
    uint8_t modulation;    /* last modulation loaded */
    uint8_t mode;          /* last RegOpMode value written */
} radio_state;
#endif

/* The transceiver's bus: cs 7, sclk 11, mosi 10, miso 9, mode 0, no waits.
 * A host may change it before radio_init. */
extern spi_config radioConfig;
extern radio_state radio_data;
extern const uint8_t gpio_sim; /* nonzero when the pins are simulated */

/* Radio: bring-up, the OOK configuration, modes, the FIFO burst. */
void radio_init(void);
void radio_reset(void);
uint8_t radio_get_ver(void);
void radio_modulation(uint8_t modulation);
void radio_transmitter(uint8_t modulation);
void radio_receiver(uint8_t modulation);
void radio_standby(void);
void radio_finished(void);
void radio_send_payload(const uint8_t *payload, uint8_t payloadlen, uint8_t times);
void radio_transmit(const uint8_t *payload, uint8_t payloadlen, uint8_t times);

/* Register access: one SPI transaction per operation. */
void HRF_writereg(uint8_t address, uint8_t value);
uint8_t HRF_readreg(uint8_t address);
void HRF_writefifo_burst(const uint8_t *buffer, uint8_t length);
void HRF_readfifo_burst(uint8_t *buffer, uint8_t length);
uint8_t HRF_checkreg(uint8_t address, uint8_t mask, uint8_t value);
void HRF_pollreg(uint8_t address, uint8_t mask, uint8_t value);
void HRF_clear_fifo(void);

/* The SPI master. */
void spi_init(const spi_config *configuration);
void spi_init_defaults(void);
void spi_select(void);
void spi_deselect(void);
uint8_t spi_byte(uint8_t out);
void spi_frame(const uint8_t *send, uint8_t *receive, uint8_t count);
void spi_finished(void);

/* GPIO. */
void gpio_init(void);
void gpio_setin(uint8_t pin);
void gpio_setout(uint8_t pin);
void gpio_high(uint8_t pin);
void gpio_low(uint8_t pin);
void gpio_write(uint8_t pin, uint8_t level);
uint8_t gpio_read(uint8_t pin);
void gpio_finished(void);

/* Waits. delay takes the POSIX timespec, which strict ISO C modes leave
 * out of <time.h>: declared here so that the header stands in any mode. */
struct timespec;
void delay(struct timespec length);
void delaysec(uint8_t count);
void delayms(uint32_t count);
void delayus(uint32_t microseconds);

#ifdef __cplusplus
}
#endif

#endif
