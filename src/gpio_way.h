// The ways the GPIO layer reaches the pins, one a file: the BCM283x block
// (gpio_bcm283x.cpp) and the Pi 5's RP1 window (gpio_rp1.cpp), both
// mapped (gpio_mapping.cpp), and the GPIO character device
// (gpio_chardev.cpp). gpio_init (gpio_rpi.cpp) tells the SoC and takes the
// first way that opens; the pin operations go through its table. Internal
// to the libraries (hidden), never exported.
#ifndef GPIO_WAY_H
#define GPIO_WAY_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "gpio_rpi.h"

// The SoC as "/proc/device-tree/compatible" names it (unnamed: no file).
enum class gpio_soc { unnamed, bcm2835, bcm2836_7, bcm2711, bcm2712, unknown };

// What went wrong on the ways tried, for the message when all fail.
struct gpio_attempts {
    bool mmap_failed;
    int mmap_result;
    bool gpiomem0_refused;
    bool chip_refused;
    char chip_refused_path[24];
};

struct gpio_way {
    // Takes the pins, or notes in attempts why it cannot.
    bool (*open)(gpio_soc soc, gpio_attempts &attempts);
    // Gives back what a repeated gpio_init must take afresh.
    void (*release)();
    // A pin without a function field is ignored.
    void (*set_direction)(int32_t pin, bool output);
    // The pin for gpio_line_write and gpio_line_read.
    gpio_line (*line_of)(int32_t pin);
};

GPIO_INTERNAL extern const gpio_way gpio_bcm283x_way;
GPIO_INTERNAL extern const gpio_way gpio_rp1_way;
GPIO_INTERNAL extern const gpio_way gpio_chardev_way;

// Pins with a function field on the BCM283x, pins in its level words, and
// the pins of RP1's bank 0 (the header's).
constexpr int gpio_bcm_pins_with_function = 54;
constexpr int gpio_bcm_pins_with_level = 32;
constexpr int gpio_rp1_bank0_pins = 28;

// The start-up message of every way, on standard output.
constexpr char gpio_no_way_message[] = "can't open /dev/mem \n";

// A device that maps the GPIO registers, and where.
struct gpio_window {
    const char *device;
    off_t offset;
};

// The registers through the first of the windows whose device opens, or
// nullptr when none opens or its mapping is refused. The process keeps one
// mapping: the one before is released once the next is made.
GPIO_INTERNAL volatile uint32_t *gpio_map_first(const gpio_window *windows, size_t count, size_t length,
                                                gpio_attempts &attempts);

// The release of the mapped ways: their mapping stays until the next one
// replaces it.
GPIO_INTERNAL inline void gpio_keep_mapping() {}

// The mask of a pin in level words of `bank` pins: 0 for a pin without a bit.
inline uint32_t gpio_level_mask(int32_t pin, int32_t bank)
{
    if (pin < 0 || pin >= bank) {
        return 0;
    }
    return 1u << pin;
}

#endif
