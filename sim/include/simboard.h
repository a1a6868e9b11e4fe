/* The simulated board: a Raspberry Pi GPIO block, SPI devices on its pins
 * and an RFM69 transceiver, on which the unchanged driver libraries run.
 *
 * A process that links libsimboard (or preloads libsimboard-preload) has
 * its "/dev/mem", "/dev/gpiomem" and "/proc/device-tree/soc/ranges" served
 * by the board; the GPIO block it maps is an inaccessible page whose every
 * load and store is trapped and played by the GPIO model, in program order.
 *
 * Everything here is single-threaded, like the libraries it serves.
 */
#ifndef SIMBOARD_H
#define SIMBOARD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- board */

/* Back to power-on: a BCM2835 board (peripheral base 0x20000000, ranges
 * file "7E000000 20000000 02000000", both devices opening, mapping
 * allowed, no mappings recorded), every pin an input with latch 0 and nothing driving it, logs empty,
 * recorder stopped, devices detached, clock at 0, fast pace. */
void simboard_reset(void);

/* ------------------------------------------------------- platform files */

/* The peripheral base of the simulated SoC: "/dev/mem" at base + 0x200000
 * is the GPIO block. Default 0x20000000 (BCM2835). */
void simboard_set_peripheral_base(uint32_t base);

/* Contents of "/proc/device-tree/soc/ranges" (copied), or no such file. */
void simboard_set_ranges(const void *bytes, size_t length);
void simboard_remove_ranges(void);

/* Make open() of "/dev/mem" or "/dev/gpiomem" fail with EACCES (refuse
 * nonzero) or succeed again. By default both open. */
void simboard_refuse_open(const char *device, int refuse);

/* Make mmap() of a board device fail with MAP_FAILED (EPERM). */
void simboard_refuse_mmap(int refuse);

/* Map the GPIO block as plain memory from now on: nothing is trapped or
 * modelled, so the library's own code can be timed. */
void simboard_set_untrapped_block(int untrapped);

/* Every mmap() of a board device, in order, whether it succeeded or not. */
struct simboard_mapping {
    const char *device;   /* "/dev/mem" or "/dev/gpiomem" */
    uint64_t offset;      /* as the caller passed it */
    size_t length;
    int prot;
    int flags;
    int gpio_block;       /* nonzero when it maps the GPIO block */
    int failed;           /* the board refused it */
    int unmapped;         /* munmap() has released it since */
};
size_t simboard_mapping_count(void);
int simboard_mapping_at(size_t index, struct simboard_mapping *out); /* 0 ok, -1 out of range */

/* Board device descriptors opened and not yet closed. */
size_t simboard_open_descriptors(void);

/* ---------------------------------------------------------------- GPIO */

#define SIMBOARD_GPFSEL0 0x00u
#define SIMBOARD_GPSET0 0x1Cu
#define SIMBOARD_GPCLR0 0x28u
#define SIMBOARD_GPLEV0 0x34u
#define SIMBOARD_PINS 54u

/* One load or store the library made into the block. */
struct simboard_access {
    uint32_t offset;      /* from the start of the block */
    int write;            /* 0 load, 1 store */
    uint32_t value;       /* what the load saw or the store wrote */
    int stray;            /* not GPFSEL0..5, GPSET0, GPCLR0 or GPLEV0 in
                             its direction (GPSET/GPCLR store only, GPLEV
                             load only) */
};
size_t simboard_access_count(void);
int simboard_access_at(size_t index, struct simboard_access *out);
size_t simboard_stray_count(void);
void simboard_clear_accesses(void);

/* Register storage as the model holds it; GPSET0/GPCLR0 read back 0 and
 * GPLEV0 gives the levels. Setting GPFSEL words presets pin functions
 * (an ALT0 bus, say) without an access being logged. */
uint32_t simboard_register(uint32_t offset);
void simboard_set_register(uint32_t offset, uint32_t value);

unsigned simboard_pin_function(unsigned pin); /* 0 input, 1 output, 2..7 alternate */
int simboard_pin_latch(unsigned pin);         /* output latch, bank 0 */
int simboard_pin_level(unsigned pin);         /* what GPLEV0 shows */

/* Drive an input from outside (a device or the test); 0 or 1. An output
 * pin shows its latch whatever is driven. */
void simboard_drive_pin(unsigned pin, int level);

/* ---------------------------------------------------------------- clock */

/* In fast pace (the default) the board's clock advances by a fixed step at
 * every GPIO access, so a run gives the same times on every run; in real
 * pace it follows the monotonic clock. */
uint64_t simboard_now_ns(void);
void simboard_set_realtime(int realtime);
void simboard_set_access_ns(uint32_t ns); /* fast-pace step, default 25000 */

/* --------------------------------------------------------- pin recorder */

/* Records every change of level or direction of the given pins, with a
 * monotonic timestamp. With a path, also writes a VCD file there (one
 * signal per pin, named by names[i] or "gpioN"); NULL writes nothing.
 * Returns 0, or -1 when the file cannot be created. */
int simboard_record_start(const char *vcd_path, const unsigned *pins,
                          const char *const *names, size_t count);
void simboard_record_stop(void); /* flushes and closes the VCD */

struct simboard_pin_event {
    uint64_t time_ns;     /* monotonic, from the start of the recording */
    unsigned pin;
    int level;            /* the level GPLEV0 would show */
    int output;           /* direction after the change */
};
size_t simboard_pin_event_count(void);
int simboard_pin_event_at(size_t index, struct simboard_pin_event *out);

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

/* --------------------------------------------------------------- RFM69 */

struct simboard_rfm69_wiring {
    unsigned cs, sclk, mosi, miso, reset;
    int select_level;
    int cpol;
};

/* The transceiver's wiring of the driver: 7, 11, 10, 9, reset 25, mode 0. */
void simboard_rfm69_default_wiring(struct simboard_rfm69_wiring *out);

/* Attach the one simulated RFM69, at power-on state; returns 0 or -1. */
int simboard_rfm69_attach(const struct simboard_rfm69_wiring *wiring);
void simboard_rfm69_detach(void);

void simboard_rfm69_set_version(uint8_t version);       /* default 0x24 */
void simboard_rfm69_set_mode_delay_us(uint32_t us);     /* default 50 */
void simboard_rfm69_set_tx_ready_delay_us(uint32_t us); /* after mode-ready, default 50 */

enum simboard_rfm69_fault {
    SIMBOARD_RFM69_NO_CHIP_LOW = 1 << 0,   /* MISO stuck low, nothing answers */
    SIMBOARD_RFM69_NO_CHIP_HIGH = 1 << 1,  /* MISO stuck high */
    SIMBOARD_RFM69_MODE_READY_NEVER = 1 << 2,
    SIMBOARD_RFM69_TX_READY_NEVER = 1 << 3,
    SIMBOARD_RFM69_FIFO_NEVER_DRAINS = 1 << 4,
    SIMBOARD_RFM69_FIFO_OVERRUN = 1 << 5   /* reports an overrun after the next burst byte */
};
void simboard_rfm69_set_faults(unsigned faults);

/* Register file as the chip holds it, read without side effects. */
uint8_t simboard_rfm69_register(uint8_t address);
void simboard_rfm69_set_register(uint8_t address, uint8_t value);
size_t simboard_rfm69_fifo_count(void);
size_t simboard_rfm69_fifo_peak(void);  /* most bytes ever held at once */
int simboard_rfm69_spi_id(void);        /* its slave, for the transaction log */

struct simboard_rfm69_write {
    uint64_t time_ns;
    uint8_t address;
    uint8_t value;
};
size_t simboard_rfm69_write_count(void);
int simboard_rfm69_write_at(size_t index, struct simboard_rfm69_write *out);

struct simboard_rfm69_air_byte {
    uint64_t time_ns;     /* board time when its first bit went out */
    uint8_t value;
};
size_t simboard_rfm69_air_count(void);
int simboard_rfm69_air_at(size_t index, struct simboard_rfm69_air_byte *out);

struct simboard_rfm69_mode_change {
    uint64_t time_ns;
    uint8_t opmode;       /* the RegOpMode value written */
};
size_t simboard_rfm69_mode_change_count(void);
int simboard_rfm69_mode_change_at(size_t index, struct simboard_rfm69_mode_change *out);

size_t simboard_rfm69_reset_count(void); /* reset pulses seen */

#ifdef __cplusplus
}
#endif

#endif
