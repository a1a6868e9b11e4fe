// The Pi 5's pins on RP1, mapped: IO_BANK0 for the function, SYS_RIO0 for
// output enable and levels, PADS_BANK0 for the pads, each with atomic set
// and clear aliases.
#include "gpio_way.h"

namespace {

constexpr off_t window_physical = 0x1F000D0000;
constexpr size_t window_length = 0x30000;

// Word indexes from the start of the window.
constexpr int ctrl0 = 0x00004 / 4;  // IO_BANK0 CTRL of pin n at 8n + 4
constexpr int rio = 0x10000 / 4;    // SYS_RIO0
constexpr int pads = 0x20000 / 4;   // PADS_BANK0, pad n at 4 + 4n
constexpr int rio_out = 0x0 / 4;
constexpr int rio_oe = 0x4 / 4;
constexpr int rio_sync_in = 0x8 / 4;
constexpr int alias_set = 0x2000 / 4;
constexpr int alias_clear = 0x3000 / 4;
constexpr uint32_t funcsel_mask = 0x1F;
constexpr uint32_t funcsel_sys_rio = 5;
constexpr uint32_t pad_output_disable = 1u << 7;
constexpr uint32_t pad_input_enable = 1u << 6;

volatile uint32_t *window;

// "/dev/gpiomem0" is the RP1 window at 0 for the gpio group; the other
// gpiomem devices map other blocks and are never used.
bool open_window(gpio_soc, gpio_attempts &attempts)
{
    const gpio_window windows[] = {{"/dev/gpiomem0", 0}, {"/dev/mem", window_physical}};
    volatile uint32_t *mapped = gpio_map_first(windows, 2, window_length, attempts);
    if (mapped == nullptr) {
        return false;
    }
    window = mapped;
    return true;
}

uint32_t level_mask(int32_t pin) { return gpio_level_mask(pin, gpio_rp1_bank0_pins); }

// Output enable first, then the software function, then the pad: input
// enabled, output no longer disabled.
void set_direction(int32_t pin, bool output)
{
    const uint32_t mask = level_mask(pin);
    if (mask == 0) {
        return;
    }
    window[rio + (output ? alias_set : alias_clear) + rio_oe] = mask;
    volatile uint32_t *ctrl = window + ctrl0 + 2 * pin;
    const uint32_t value = *ctrl;
    *ctrl = (value & ~funcsel_mask) | funcsel_sys_rio;
    window[pads + alias_set + 1 + pin] = pad_input_enable;
    window[pads + alias_clear + 1 + pin] = pad_output_disable;
}

gpio_line line_of(int32_t pin)
{
    return gpio_line{window + rio + alias_set + rio_out, window + rio + alias_clear + rio_out,
                     window + rio + rio_sync_in, level_mask(pin), pin};
}

}  // namespace

const gpio_way gpio_rp1_way = {open_window, gpio_keep_mapping, set_direction, line_of};
