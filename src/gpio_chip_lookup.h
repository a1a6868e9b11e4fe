// The header's GPIO chip among the GPIO character devices, found by the
// label its kernel driver gives it: chip numbers move between kernels and
// models (a Pi 5 numbers other controllers first on some kernels). The
// driver library and the receiver's edge events both find it here, so this
// is inline code on C library calls alone (no heap, no exceptions).
#ifndef GPIO_CHIP_LOOKUP_H
#define GPIO_CHIP_LOOKUP_H

#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The header's chip on the BCM2835, 2836 and 2837; on the BCM2711; on the
// Pi 5's RP1.
inline constexpr char gpio_label_bcm2835[] = "pinctrl-bcm2835";
inline constexpr char gpio_label_bcm2711[] = "pinctrl-bcm2711";
inline constexpr char gpio_label_rp1[] = "pinctrl-rp1";

// /dev/gpiochip0 up to /dev/gpiochip31 are tried.
inline constexpr int gpio_most_chips = 32;

struct gpio_chip_found {
    int fd;               // open read-write; -1: no chip found
    gpiochip_info info;   // the chip's, when found
    char path[24];        // the chip's, when found
    char refused_path[24];  // the first chip that refused this user (EACCES, EPERM); "": none
    int error;              // the last error of an open other than ENOENT; 0: none
};

inline bool gpio_is_header_label(const char *label)
{
    return strcmp(label, gpio_label_bcm2835) == 0 || strcmp(label, gpio_label_bcm2711) == 0 ||
           strcmp(label, gpio_label_rp1) == 0;
}

// The first chip whose label is wanted (nullptr: any header chip's label).
inline gpio_chip_found gpio_open_header_chip(const char *wanted)
{
    gpio_chip_found found{};
    found.fd = -1;
    for (int number = 0; number < gpio_most_chips; ++number) {
        snprintf(found.path, sizeof found.path, "/dev/gpiochip%d", number);
        const int fd = open(found.path, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            found.error = error == ENOENT ? found.error : error;
            if ((error == EACCES || error == EPERM) && found.refused_path[0] == '\0') {
                memcpy(found.refused_path, found.path, sizeof found.path);
            }
            continue;
        }
        const bool is_wanted = ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &found.info) == 0 &&
                               (wanted != nullptr ? strcmp(found.info.label, wanted) == 0
                                                  : gpio_is_header_label(found.info.label));
        if (is_wanted) {
            found.fd = fd;
            return found;
        }
        (void)close(fd);
    }
    found.path[0] = '\0';
    found.info = gpiochip_info{};
    return found;
}

#endif
