/* The simulated board: a Raspberry Pi GPIO block, on which the unchanged
 * driver libraries run; its platform files, its registers, its clock and
 * its pin recorder. The SPI devices on its pins are in simboard/spi.h, the
 * RFM69 transceiver in simboard/rfm69.h.
 *
 * A process that links libsimboard (or preloads libsimboard-preload) has
 * its "/dev/mem", "/dev/gpiomem", "/dev/gpiomem0", "/dev/gpiochipN" and
 * "/proc/device-tree" files served by the board; the GPIO block (or the Pi
 * 5's RP1 window) it maps is inaccessible memory whose every load and
 * store is trapped and played by the GPIO model, in program order; the
 * GPIO character device's ioctls act on the same pins.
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
 * file "7E000000 20000000 02000000", compatible "brcm,bcm2835",
 * "/dev/mem" and "/dev/gpiomem" opening, no GPIO character device, mapping
 * allowed, no mappings or ioctls recorded), every pin an input with latch 0 and nothing driving it, logs empty,
 * recorder stopped, devices detached, clock at 0, fast pace. */
void simboard_reset(void);

/* Whether the board keeps its logs (accesses, mappings, pin events, SPI
 * transactions, transceiver writes, modes and air bytes) for the
 * accessors below. On by default; the preloaded board turns it off, so that
 * a long run keeps no more memory than a short one (its report is
 * aggregated as the run goes). Off, the counts of the logs read 0, and
 * simboard_stray_count still counts. */
void simboard_keep_logs(int keep);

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

/* The Raspberry Pi models the board plays, by name: "pi1" (BCM2835), "pi2"
 * (BCM2836), "pi3" (BCM2837), "pi4" (BCM2711), "pi5" (BCM2712 with RP1).
 * Sets the peripheral base, "/proc/device-tree/compatible", the soc ranges
 * (on "pi5" kernel 6.6's, whose old reading gives a base of 0x10; remove
 * them for kernel 6.12, which renamed the node), which register model
 * plays the GPIO block, the GPIO chip's label and line count, and the
 * device files: "/dev/mem" and "/dev/gpiomem" open on pi1..pi4; "/dev/mem",
 * "/dev/gpiomem0".."4" on pi5 (only gpiomem0 is the GPIO window); the GPIO
 * character device is absent until simboard_set_device opens it. Returns 0,
 * or -1 for an unknown name (nothing changed). */
int simboard_set_model(const char *model);

/* Contents of "/proc/device-tree/compatible" (NUL-separated strings,
 * copied), or no such file. Default "raspberrypi,model-b" "brcm,bcm2835". */
void simboard_set_compatible(const void *bytes, size_t length);
void simboard_remove_compatible(void);

/* What open() of a device file does: SIMBOARD_DEVICE_OPENS, _REFUSED
 * (EACCES, as for a user outside its group) or _ABSENT (ENOENT). Devices:
 * "/dev/mem", "/dev/gpiomem", "/dev/gpiomem0".."/dev/gpiomem4", and
 * "/dev/gpiochip" for every GPIO chip. Returns 0, or -1 when the board has
 * no such device. */
enum { SIMBOARD_DEVICE_OPENS = 0, SIMBOARD_DEVICE_REFUSED = 1, SIMBOARD_DEVICE_ABSENT = 2 };
int simboard_set_device(const char *device, int state);

/* Make mmap() of a board device fail with MAP_FAILED (EPERM). */
void simboard_refuse_mmap(int refuse);

/* Map the GPIO block as plain memory from now on: nothing is trapped or
 * modelled, so the library's own code can be timed. */
void simboard_set_untrapped_block(int untrapped);

/* Every mmap() of a board device, in order, whether it succeeded or not. */
struct simboard_mapping {
    const char *device;   /* "/dev/mem", "/dev/gpiomem", "/dev/gpiomem0".. */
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

/* Board device descriptors opened and not yet closed (GPIO chips and their
 * line requests among them). */
size_t simboard_open_descriptors(void);

/* ------------------------------------------- GPIO character device (v2) */

/* "/dev/gpiochipN" answers GPIO_GET_CHIPINFO_IOCTL, GPIO_V2_GET_LINEINFO_IOCTL
 * and GPIO_V2_GET_LINE_IOCTL; a line request's descriptor answers
 * GPIO_V2_LINE_SET_VALUES_IOCTL, _GET_VALUES_IOCTL and _SET_CONFIG_IOCTL,
 * acting on the pins as the kernel's driver does. The header's chip is
 * gpiochip<number> (default 0); the chips below it are other controllers
 * ("gpio-brcmstb@107d508500", 32 lines) that the pins are not on. */
void simboard_set_gpiochip_number(unsigned number);

/* Hold a line of the header's chip for another consumer (a kernel driver
 * such as "spi0 CS1", or another program): requests get EBUSY. NULL frees
 * it again. */
void simboard_hold_line(unsigned line, const char *consumer);

/* Every ioctl() on a board descriptor, in order. */
struct simboard_ioctl {
    unsigned long request;
    const char *device;   /* "/dev/gpiochipN", or "line" for a line request */
    uint64_t lines;       /* bit n: line n was named or acted on */
    int error;            /* 0, or the errno it failed with */
};
size_t simboard_ioctl_count(void);
int simboard_ioctl_at(size_t index, struct simboard_ioctl *out);

/* How the driver reached the pins last: a mapping of the GPIO block or
 * window (device and offset), or lines of a GPIO chip (the lines ever
 * requested since the reset), or nothing yet. */
enum { SIMBOARD_WAY_NONE = 0, SIMBOARD_WAY_MAPPING = 1, SIMBOARD_WAY_CHARDEV = 2 };
struct simboard_way {
    int kind;
    const char *device;   /* the mapped device, or "/dev/gpiochipN" */
    uint64_t offset;      /* of the mapping */
    uint64_t lines;       /* bit n: line n requested */
};
void simboard_pin_way(struct simboard_way *out);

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
/* Every load and store played, counted also when the logs are not kept. */
size_t simboard_access_total(void);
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
int simboard_pin_is_output(unsigned pin);     /* on either register model */

/* The Pi 5's RP1 window ("pi5"), offsets from its start. Bank 0 (the
 * header's GPIO 0..27) is modelled: IO_BANK0 CTRL of pin n at 8n + 4
 * (FUNCSEL in bits 4..0, 0x1F at reset, 5 the software GPIO), SYS_RIO0
 * OUT, OE and SYNC_IN (load only), PADS_BANK0 pad n at 4 + 4n (OD bit 7,
 * IE bit 6; 0x96 at reset). Each block takes stores at its XOR (+0x1000),
 * SET (+0x2000) and CLR (+0x3000) aliases. Every other word, a load of an
 * alias and a store to SYNC_IN are stray. A pin drives when its FUNCSEL is
 * 5, its OE bit set and its pad's OD clear; SYNC_IN shows a pin's level
 * where its pad's IE is set. */
#define SIMBOARD_RP1_WINDOW_PHYSICAL 0x1F000D0000ull
#define SIMBOARD_RP1_WINDOW_LENGTH 0x30000u
#define SIMBOARD_RP1_BANK0_PINS 28u
#define SIMBOARD_RP1_IO_BANK0 0x00000u
#define SIMBOARD_RP1_SYS_RIO0 0x10000u
#define SIMBOARD_RP1_PADS_BANK0 0x20000u
#define SIMBOARD_RP1_ALIAS_XOR 0x1000u
#define SIMBOARD_RP1_ALIAS_SET 0x2000u
#define SIMBOARD_RP1_ALIAS_CLR 0x3000u
#define SIMBOARD_RP1_RIO_OUT 0x0u
#define SIMBOARD_RP1_RIO_OE 0x4u
#define SIMBOARD_RP1_RIO_SYNC_IN 0x8u
#define SIMBOARD_RP1_FUNCSEL_RIO 5u
#define SIMBOARD_RP1_CTRL_RESET 0x1Fu
#define SIMBOARD_RP1_PAD_RESET 0x96u
#define SIMBOARD_RP1_PAD_OD 0x80u
#define SIMBOARD_RP1_PAD_IE 0x40u
#define SIMBOARD_RP1_CTRL(pin) (SIMBOARD_RP1_IO_BANK0 + 8u * (pin) + 4u)
#define SIMBOARD_RP1_PAD(pin) (SIMBOARD_RP1_PADS_BANK0 + 4u + 4u * (pin))
unsigned simboard_rp1_funcsel(unsigned pin);
uint32_t simboard_rp1_pad(unsigned pin);
int simboard_rp1_output_enabled(unsigned pin);

/* ---------------------------------------------------------------- clock */

/* In fast pace (the default) the board's clock advances by a fixed step at
 * every GPIO access, so a run gives the same times on every run; in real
 * pace it follows the monotonic clock. */
uint64_t simboard_now_ns(void);
void simboard_set_realtime(int realtime);
void simboard_set_access_ns(uint32_t ns); /* fast-pace step, default 20000 */

/* Model pace: every store into the GPIO block advances the clock by
 * store_ns, every load by load_ns (set back to fast pace by
 * simboard_set_access_ns or a reset). The host's monotonic clock and its
 * sleeps are board time then: a reading costs what a clock reading costs
 * on the model, a sleep moves the clock by its length. */
void simboard_set_access_costs(uint32_t store_ns, uint32_t load_ns);
/* The cost table of a Pi model: "pi1" (BCM2835: Pi 1, Zero), "pi2"
 * (BCM2836), "pi3" (BCM2837), "pi4" (BCM2711), "pi5" (RP1). 0, or -1 for
 * an unknown model (nothing changes). */
int simboard_set_model_costs(const char *model);
int simboard_model_costs(const char *model, uint32_t *store_ns, uint32_t *load_ns);
/* The costs now in force; returns 1 in model pace, else 0 (both the
 * fast-pace step). */
int simboard_access_costs(uint32_t *store_ns, uint32_t *load_ns);

/* --------------------------------------------------------- pin recorder */

/* Records every change of level or direction of the given pins, with a
 * monotonic timestamp. With a path, also writes a VCD file there (one
 * signal per pin, named by names[i] or "gpioN", timed in board time from
 * the start); NULL writes nothing. The file takes its name when the
 * recording stops, whole: until then it is PATH.partial. Returns 0, or -1
 * when the file cannot be created. */
int simboard_record_start(const char *vcd_path, const unsigned *pins,
                          const char *const *names, size_t count);
/* Completes the VCD; returns 0, or the errno of a failed write (no file is
 * left then). */
int simboard_record_stop(void);
/* Changes recorded since the start, whether the log keeps them or not. */
size_t simboard_pin_changes_recorded(void);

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
