// The GPIO character device (uAPI v2) as the kernel's driver plays it on
// the GPIO model's pins: chip info, line info, line requests, their values
// and config. The host side routes each ioctl() of a board descriptor here;
// the descriptors themselves are the host's.
#ifndef SIMBOARD_SOC_GPIO_CHARDEV_H
#define SIMBOARD_SOC_GPIO_CHARDEV_H

#include <cstdint>

namespace simboard {

// The device name of a line request's descriptor.
extern const char chardev_line_device[];

// A descriptor the driver asks of: a GPIO chip, a line request of one, or
// another board device (which answers no GPIO request).
struct ChardevFile {
    int fd;
    int chip;            // the chip of a chip or line descriptor, else -1
    const char *device;  // "/dev/gpiochipN", chardev_line_device, "/dev/mem"..
};

// A new descriptor for a line request of chip; -1 with errno when none.
using LineFileOpener = int (*)(int chip);

// Back to power-on: the header's chip is gpiochip0 with the power-on
// model's label and lines, no line held by another consumer, no ioctl
// logged, no way to the pins yet. Line requests stay: their descriptors
// are the process's.
void chardev_reset();
void chardev_set_chip(const char *label, unsigned lines);
unsigned chardev_header_chip();
const char *chardev_chip_path(int number);  // "/dev/gpiochipN", a stable name
// Answers one ioctl as the kernel's driver does and logs it: 0, or the
// errno it fails with.
int chardev_ioctl(const ChardevFile &file, unsigned long request, void *argument, LineFileOpener open_line);
// A line request's descriptor closed: its lines go back to inputs.
void chardev_release(int fd);
// A descriptor closed behind the board's back: its request is dropped as it is.
void chardev_forget(int fd);

// The driver reached the pins through a mapping of the block.
void pins_reached_by_mapping(const char *device, uint64_t offset);

}  // namespace simboard

#endif
