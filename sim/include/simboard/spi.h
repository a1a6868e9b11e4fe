/* A scriptable SPI slave on the simulated board's pins, whose replies a
 * test sets. Its port (wiring, loopback, timing checks, transaction log) is
 * in simboard/spi_bus.h, which this header includes. */
#ifndef SIMBOARD_SPI_H
#define SIMBOARD_SPI_H

#include <stddef.h>
#include <stdint.h>

#include "simboard/spi_bus.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------ SPI slave */

/* Attach a scriptable SPI slave; returns its id (>= 0) or -1. It shifts
 * MOSI in on the active edge and drives MISO for the next bit at the idle
 * edge, its first bit as select becomes active. By default it answers a
 * steady 0. */
int simboard_spi_attach(const struct simboard_spi_wiring *wiring);
void simboard_spi_detach(int id);

void simboard_spi_reply_level(int id, int level);  /* MISO stuck at level */
/* MISO sends these bytes, one per byte clocked from now on, across
 * transactions; 0x00 once they run out. */
void simboard_spi_reply_bytes(int id, const uint8_t *bytes, size_t count);

/* The timing limits the slave's port checks (simboard/spi_bus.h). */
void simboard_spi_set_timing(int id, const struct simboard_spi_timing *limits);

#ifdef __cplusplus
}
#endif

#endif
