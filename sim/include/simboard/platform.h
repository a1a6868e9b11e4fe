/* The platform files of the simulated board: the device files the driver
 * opens and maps ("/dev/mem", "/dev/gpiomem", "/dev/gpiomem0".."4",
 * "/dev/gpiochipN") and the device tree it reads, served in place of the
 * real ones; and the Raspberry Pi models the board plays. */
#ifndef SIMBOARD_PLATFORM_H
#define SIMBOARD_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif

#endif
