/* The simulated board: a Raspberry Pi GPIO block, on which the unchanged
 * driver libraries run; its platform files, its registers, its clock and
 * its pin recorder. The SPI devices on its pins are in simboard/spi.h, the
 * RFM69 transceiver in simboard/rfm69.h.
 *
 * A process that links libsimboard (or preloads libsimboard-preload) has
 * its "/dev/mem", "/dev/gpiomem" and "/proc/device-tree/soc/ranges" served
 * by the board; the GPIO block it maps is an inaccessible page whose every
 * load and store is trapped and played by the GPIO model, in program order.
 *
 * Everything here is single-threaded, like the libraries it serves.
 */
#ifndef SIMBOARD_BOARD_H
#define SIMBOARD_BOARD_H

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

#ifdef __cplusplus
}
#endif

#endif
