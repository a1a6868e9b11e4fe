/* The GPIO character device (uAPI v2) of the simulated board, played as
 * the kernel's driver plays it on the GPIO block's pins, and the way the
 * driver reached the pins last. */
#ifndef SIMBOARD_GPIO_CHARDEV_H
#define SIMBOARD_GPIO_CHARDEV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif

#endif
