// The GPIO block (BCM283x, or the RP1 window) as the bus sees it: trapped loads and stores come
// in, pin changes go out as
// the SoC floor's events (soc/events.h).
#ifndef SIMBOARD_SOC_GPIO_MODEL_H
#define SIMBOARD_SOC_GPIO_MODEL_H

#include <cstdint>

#include "soc/events.h"

namespace simboard {

uint32_t gpio_bus_load(uint32_t offset);               // a trapped load
void gpio_bus_store(uint32_t offset, uint32_t value);  // a trapped store
uint32_t gpio_bus_peek(uint32_t offset);  // what a load would see, not logged, no side effect
void gpio_reset();

int gpio_level(unsigned pin);
bool gpio_is_output(unsigned pin);
void gpio_drive(unsigned pin, int level);  // external drive of an input

// Which register model plays the block: the BCM283x's or the Pi 5's RP1.
enum class GpioChip { bcm283x, rp1 };
void gpio_select_chip(GpioChip chip);
GpioChip gpio_chip();
// The kernel's driver changing a pin for a line request (not logged).
void gpio_kernel_configure(unsigned pin, bool output, int level);
void gpio_kernel_set_latch(unsigned pin, int level);

}  // namespace simboard

#endif
