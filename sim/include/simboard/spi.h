/* SPI devices on the simulated board's pins: a scriptable slave whose
 * replies a test sets, and the log of every transaction a port saw. */
#ifndef SIMBOARD_SPI_H
#define SIMBOARD_SPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------ SPI slave */

struct simboard_spi_wiring {
    unsigned cs, sclk, mosi, miso;
    int select_level;     /* 0: selected while cs is low */
    int cpol;             /* 0: clock idles low */
};

/* Attach a scriptable SPI slave; returns its id (>= 0) or -1. It shifts
 * MOSI in on the active edge and drives MISO for the next bit at the idle
 * edge, its first bit as select becomes active. By default it answers a
 * steady 0. */
int simboard_spi_attach(const struct simboard_spi_wiring *wiring);
void simboard_spi_detach(int id);

void simboard_spi_reply_level(int id, int level);  /* MISO stuck at level */
void simboard_spi_reply_loopback(int id);          /* MISO follows MOSI */
/* MISO sends these bytes, one per byte clocked from now on, across
 * transactions; 0x00 once they run out. */
void simboard_spi_reply_bytes(int id, const uint8_t *bytes, size_t count);
/* A faulty slave that changes MISO at the active edge instead. */
void simboard_spi_miso_on_active_edge(int id, int faulty);

/* Transactions between select and deselect; a byte cut short is dropped. */
size_t simboard_spi_transaction_count(int id);
/* Copies up to capacity bytes of transaction index into in/out (either
 * may be NULL); returns its whole byte count, or -1 when out of range. */
long simboard_spi_transaction_at(int id, size_t index, uint8_t *in,
                                 uint8_t *out, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
