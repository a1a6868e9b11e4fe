// The BCM283x GPIO block (Pi 1 to 4), mapped: ten function fields a word,
// and set, clear and level words of bank 0.
#include <stdio.h>

#include "gpio_way.h"

namespace {

constexpr uint32_t default_peripheral_base = 0x20000000u;
constexpr uint32_t block_offset = 0x200000u;
constexpr size_t block_length = 4096;

// Word indexes of the registers used, from the start of the block.
constexpr int gpset0 = 0x1C / 4;
constexpr int gpclr0 = 0x28 / 4;
constexpr int gplev0 = 0x34 / 4;

volatile uint32_t *block;

// One big-endian cell of the device tree's soc ranges, 0 when absent.
uint32_t ranges_cell(FILE *ranges, long position)
{
    unsigned char bytes[4];
    (void)fseek(ranges, position, SEEK_SET);
    if (fread(bytes, 1, sizeof bytes, ranges) != sizeof bytes) {
        return 0;
    }
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
           (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

// Bytes 4..7 of the soc ranges hold the peripheral base. On the BCM2711 the
// parent address has two cells: 4..7 are zero and the base is in 8..11. A
// zero base would map RAM, so it is never taken.
uint32_t peripheral_base()
{
    FILE *ranges = fopen("/proc/device-tree/soc/ranges", "rb");
    if (ranges == nullptr) {
        return default_peripheral_base;
    }
    uint32_t base = ranges_cell(ranges, 4);
    if (base == 0) {
        base = ranges_cell(ranges, 8);
    }
    fclose(ranges);
    return base != 0 ? base : default_peripheral_base;
}

// "/dev/mem" takes physical addresses; "/dev/gpiomem" is the block itself
// at offset 0 and needs no root.
bool open_block(gpio_soc, gpio_attempts &attempts)
{
    const off_t physical = static_cast<off_t>(peripheral_base() + block_offset);
    const gpio_window windows[] = {{"/dev/mem", physical}, {"/dev/gpiomem", 0}};
    volatile uint32_t *mapped = gpio_map_first(windows, 2, block_length, attempts);
    if (mapped == nullptr) {
        return false;
    }
    block = mapped;
    return true;
}

// Replaces a pin's three function bits: 1 output, 0 input.
void set_function(int32_t pin, bool output)
{
    if (pin < 0 || pin >= gpio_bcm_pins_with_function) {
        return;
    }
    // Ten fields a word. Without a division: at -Os GCC makes number / 10
    // a libgcc call on ARMv6. (number * 205) >> 11 is number / 10 up to 1028.
    const auto number = static_cast<uint32_t>(pin);
    const uint32_t code = output ? 1 : 0;
    const uint32_t field_word = (number * 205u) >> 11;
    volatile uint32_t *word = block + field_word;
    const uint32_t shift = 3 * (number - 10 * field_word);
    const uint32_t value = *word;
    *word = (value & ~(7u << shift)) | (code << shift);
}

gpio_line line_of(int32_t pin)
{
    return gpio_line{block + gpset0, block + gpclr0, block + gplev0,
                     gpio_level_mask(pin, gpio_bcm_pins_with_level), pin};
}

}  // namespace

const gpio_way gpio_bcm283x_way = {open_block, gpio_keep_mapping, set_function, line_of};
