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

/* SPI timing, checked in board time by each port against its device's
 * limits (0: not checked). The RFM69 asks 50 ns of each; a scripted slave
 * checks nothing until given limits. */
struct simboard_spi_timing {
    uint32_t clock_high_ns;    /* each phase of the clock at its active level */
    uint32_t clock_low_ns;     /* each phase at its idle level, between two edges */
    uint32_t mosi_setup_ns;    /* MOSI unchanged before an active edge */
    uint32_t select_setup_ns;  /* select active before the first edge */
    uint32_t select_hold_ns;   /* select still active after the last edge */
};
void simboard_spi_set_timing(int id, const struct simboard_spi_timing *limits);

enum simboard_spi_rule {
    SIMBOARD_SPI_CLOCK_HIGH = 1,
    SIMBOARD_SPI_CLOCK_LOW,
    SIMBOARD_SPI_MOSI_SETUP,
    SIMBOARD_SPI_SELECT_SETUP,
    SIMBOARD_SPI_SELECT_HOLD
};
const char *simboard_spi_rule_name(int rule); /* "clock high", ...; NULL if unknown */

struct simboard_spi_violation {
    int rule;             /* enum simboard_spi_rule */
    uint64_t time_ns;     /* board time of the edge that broke it */
    uint64_t measured_ns;
    uint32_t limit_ns;
};
/* Every violation is counted; the first 64 are kept. */
size_t simboard_spi_violation_count(int id);
int simboard_spi_violation_at(int id, size_t index, struct simboard_spi_violation *out);
/* The shortest clock cycle (active edge to active edge in one
 * transaction) seen so far, in board ns; 0 before two active edges. */
uint64_t simboard_spi_shortest_cycle_ns(int id);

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
