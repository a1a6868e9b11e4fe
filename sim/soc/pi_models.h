// The Raspberry Pi models the board plays, one row each: every part of the
// board (the platform files, the GPIO chip, the clock, the preload's
// settings) reads its facts of a model here.
#ifndef SIMBOARD_SOC_PI_MODELS_H
#define SIMBOARD_SOC_PI_MODELS_H

#include <cstddef>
#include <cstdint>

#include "soc/gpio_model.h"

namespace simboard {

// What one access takes, as seen from the ARM core (see pi_models.cpp).
struct AccessCosts {
    uint32_t store_ns;
    uint32_t load_ns;
    uint32_t clock_read_ns;
    uint32_t ioctl_ns;
};

struct PiModel {
    const char *name;              // as simboard_set_model and SIMBOARD_SOC take it
    uint32_t peripheral_base;
    const unsigned char *ranges;   // "/proc/device-tree/soc/ranges"
    size_t ranges_length;
    const char *compatible;        // "/proc/device-tree/compatible", NUL-separated
    size_t compatible_length;
    GpioChip chip;                 // the register model of the GPIO block
    const char *chip_label;        // the header's GPIO chip, as the kernel names it
    unsigned chip_lines;
    AccessCosts costs;
};

const PiModel *pi_model(const char *name);  // nullptr for an unknown name
size_t pi_model_count();
const PiModel &pi_model_at(size_t index);
// The board's state after a reset.
const PiModel &pi_model_at_power_on();

}  // namespace simboard

#endif
