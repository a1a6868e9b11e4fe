/* The simulated board: a Raspberry Pi GPIO block, on which the unchanged
 * driver libraries run; its platform files, its registers, its clock and
 * its pin recorder. Its parts have a header each: simboard/platform.h
 * (platform files, Pi models), simboard/gpio.h (GPIO block, pins),
 * simboard/gpio_chardev.h (GPIO character device), simboard/clock.h,
 * simboard/recorder.h; this header includes them all. The SPI devices on
 * its pins are in simboard/spi.h, the RFM69 transceiver in simboard/rfm69.h.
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

#include "simboard/clock.h"
#include "simboard/gpio.h"
#include "simboard/gpio_chardev.h"
#include "simboard/platform.h"
#include "simboard/recorder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Back to power-on: a BCM2835 board (peripheral base 0x20000000, ranges
 * file "7E000000 20000000 02000000", compatible "brcm,bcm2835",
 * "/dev/mem" and "/dev/gpiomem" opening, no GPIO character device, mapping
 * allowed, no mappings or ioctls recorded), every pin an input with latch 0 and nothing driving it, logs empty,
 * recorder stopped, devices detached, clock at 0, fast pace. */
void simboard_reset(void);

/* Whether the board keeps its logs (accesses, mappings, pin events, SPI
 * transactions, transceiver writes, modes and air bytes) for the
 * accessors of its parts. On by default; the preloaded board turns it off, so that
 * a long run keeps no more memory than a short one (its report is
 * aggregated as the run goes). Off, the counts of the logs read 0, and
 * simboard_stray_count still counts. */
void simboard_keep_logs(int keep);

#ifdef __cplusplus
}
#endif

#endif
