/* The Broadcom GPIOs the radio's wiring already uses (SPI 7, 9, 10, 11,
 * reset 25, the LEDs 22 and 27): no other wire of the module may go there. */
#ifndef RADIO_PINS_H
#define RADIO_PINS_H

#include <stdbool.h>
#include <stddef.h>

enum { radio_header_gpio_max = 27 }; /* the 40-pin header's GPIOs are 0 to 27 */

static inline bool radio_pin_taken(long gpio)
{
    static const long radio_pins[] = {7, 9, 10, 11, 22, 25, 27};
    for (size_t n = 0; n < sizeof radio_pins / sizeof radio_pins[0]; ++n) {
        if (gpio == radio_pins[n]) {
            return true;
        }
    }
    return false;
}

#endif
