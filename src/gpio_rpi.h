// Direct access to the BCM283x GPIO block, mapped from user space.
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
#endif

#endif
