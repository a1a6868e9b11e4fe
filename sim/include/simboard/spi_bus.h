/* The SPI slave ports on the simulated board's pins, whatever device each
 * carries: their wiring, their MISO settings, the timing each checks in
 * board time and the log of every transaction a port saw. Port ids are
 * those simboard_spi_attach and simboard_rfm69_spi_id give. */
#ifndef SIMBOARD_SPI_BUS_H
#define SIMBOARD_SPI_BUS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct simboard_spi_wiring {
    unsigned cs, sclk, mosi, miso;
    int select_level;     /* 0: selected while cs is low */
    int cpol;             /* 0: clock idles low */
};

void simboard_spi_reply_loopback(int id);          /* MISO follows MOSI */
/* A faulty slave that changes MISO at the active edge instead. */
void simboard_spi_miso_on_active_edge(int id, int faulty);

/* SPI timing, checked in board time by each port against its device's
 * limits (0: not checked). The RFM69 asks 50 ns of each; a scripted slave
 * checks nothing until given limits (simboard_spi_set_timing). */
struct simboard_spi_timing {
    uint32_t clock_high_ns;    /* each phase of the clock at its active level */
    uint32_t clock_low_ns;     /* each phase at its idle level, between two edges */
    uint32_t mosi_setup_ns;    /* MOSI unchanged before an active edge */
    uint32_t select_setup_ns;  /* select active before the first edge */
    uint32_t select_hold_ns;   /* select still active after the last edge */
};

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
