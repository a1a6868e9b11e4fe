// Direct access to the Raspberry Pi's GPIO pins from user space: the BCM283x
// block or the Pi 5's RP1 window mapped, or else the GPIO character device.
#ifndef GPIO_RPI_H
#define GPIO_RPI_H

#include <stdint.h>

// radio_driver passes pins, levels and SPI bytes as unsigned bytes;
// spi_driver is built from the same sources with signed 32-bit pins and
// 32-bit levels and bytes (GPIO_WIDE_INTERFACE).
#ifdef GPIO_WIDE_INTERFACE
typedef int32_t gpio_pin_t;
typedef int32_t gpio_level_t;
#else
typedef uint8_t gpio_pin_t;
typedef uint8_t gpio_level_t;
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Nonzero when the pins are simulated; this module drives real pins.
extern const uint8_t gpio_sim;

void gpio_init(void);  // maps the block; ends the process when it cannot
void gpio_setin(gpio_pin_t pin);
void gpio_setout(gpio_pin_t pin);
void gpio_high(gpio_pin_t pin);
void gpio_low(gpio_pin_t pin);
void gpio_write(gpio_pin_t pin, gpio_level_t level);
gpio_level_t gpio_read(gpio_pin_t pin);
void gpio_finished(void);

#ifdef __cplusplus
}

// Internal to the libraries, never exported (hidden, so that the library
// reaches them without the PLT or the GOT): a pin resolved once, for the
// SPI master's bit loop.
struct gpio_line {
    volatile uint32_t *set;          // one store of mask here drives the pin high
    volatile uint32_t *clear;        // one store of mask here drives it low
    const volatile uint32_t *level;  // (load & mask) != 0: the pin is high
    uint32_t mask;                   // 0: a pin the block has no bit for (ignored)
    int32_t pin;                     // the pin number, for ways without a mapping
};
#define GPIO_INTERNAL __attribute__((visibility("hidden")))

// Valid after gpio_init; resolve again after each gpio_init, which counts
// in gpio_mapping_count (written by gpio_init alone).
GPIO_INTERNAL gpio_line gpio_line_of(gpio_pin_t pin);
GPIO_INTERNAL extern unsigned gpio_mapping_count;

// The character device's way: one ioctl per change.
GPIO_INTERNAL void gpio_line_write_unmapped(const gpio_line &line, bool high);
GPIO_INTERNAL bool gpio_line_read_unmapped(const gpio_line &line);

inline void gpio_line_write(const gpio_line &line, bool high)
{
    if (line.set != nullptr) {
        *(high ? line.set : line.clear) = line.mask;
    } else {
        gpio_line_write_unmapped(line, high);
    }
}

// The same store with a value computed from `zero` (always 0), so that it
// cannot leave before whatever `zero` was computed from.
inline void gpio_line_write(const gpio_line &line, bool high, uint32_t zero)
{
    if (line.set != nullptr) {
        *(high ? line.set : line.clear) = line.mask | zero;
    } else {
        gpio_line_write_unmapped(line, high);
    }
}

inline bool gpio_line_read(const gpio_line &line)
{
    if (line.level != nullptr) {
        return (*line.level & line.mask) != 0;
    }
    return gpio_line_read_unmapped(line);
}
#endif

#endif
