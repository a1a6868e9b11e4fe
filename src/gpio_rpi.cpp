#include "gpio_rpi.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" const uint8_t gpio_sim = 0;

namespace {

constexpr uint32_t default_peripheral_base = 0x20000000u;
constexpr uint32_t gpio_block_offset = 0x200000u;
constexpr size_t block_length = 4096;
constexpr int pins_with_function = 54;
constexpr int pins_with_level = 32;

// Word indexes of the registers used, from the start of the block.
constexpr int gpset0 = 0x1C / 4;
constexpr int gpclr0 = 0x28 / 4;
constexpr int gplev0 = 0x34 / 4;

int mem_fd;
void *gpio_map;
volatile uint32_t *gpio;

[[noreturn]] void fail_unmapped()
{
    static const char message[] = "gpio: pin used before gpio_init mapped the GPIO block\n";
    fwrite(message, 1, sizeof message - 1, stderr);
    exit(-1);
}

volatile uint32_t *block()
{
    if (gpio == nullptr) {
        fail_unmapped();
    }
    return gpio;
}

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
off_t open_block_device(uint32_t physical)
{
    mem_fd = open("/dev/mem", O_RDWR | O_SYNC);
    if (mem_fd >= 0) {
        return static_cast<off_t>(physical);
    }
    mem_fd = open("/dev/gpiomem", O_RDWR | O_SYNC);
    if (mem_fd >= 0) {
        return 0;
    }
    printf("can't open /dev/mem \n");
    exit(-1);
}

// The mask of a pin: bank 0 only, 0 for every other number.
uint32_t level_mask(gpio_pin_t pin)
{
    const int32_t number = pin;
    if (number < 0 || number >= pins_with_level) {
        return 0;
    }
    return 1u << number;
}

// Replaces a pin's three function bits; pins without a field are ignored.
void set_function(gpio_pin_t pin, uint32_t code)
{
    const int32_t number = pin;
    if (number < 0 || number >= pins_with_function) {
        return;
    }
    volatile uint32_t *word = block() + number / 10;
    const int shift = 3 * (number % 10);
    const uint32_t value = *word;
    *word = (value & ~(7u << shift)) | (code << shift);
}

}  // namespace

void gpio_init(void)
{
    const uint32_t physical = peripheral_base() + gpio_block_offset;
    const off_t offset = open_block_device(physical);
    gpio_map = mmap(nullptr, block_length, PROT_READ | PROT_WRITE, MAP_SHARED, mem_fd, offset);
    (void)close(mem_fd);
    if (gpio_map == MAP_FAILED) {
        printf("mmap error %d\n", static_cast<int>(reinterpret_cast<intptr_t>(gpio_map)));
        exit(-1);
    }
    // A repeated init must not use up a 32-bit address space: keep one.
    void *previous = const_cast<uint32_t *>(gpio);
    gpio = static_cast<volatile uint32_t *>(gpio_map);
    if (previous != nullptr) {
        (void)munmap(previous, block_length);
    }
}

void gpio_setin(gpio_pin_t pin) { set_function(pin, 0); }

void gpio_setout(gpio_pin_t pin) { set_function(pin, 1); }

void gpio_high(gpio_pin_t pin) { block()[gpset0] = level_mask(pin); }

void gpio_low(gpio_pin_t pin) { block()[gpclr0] = level_mask(pin); }

void gpio_write(gpio_pin_t pin, gpio_level_t level)
{
    block()[level != 0 ? gpset0 : gpclr0] = level_mask(pin);
}

gpio_level_t gpio_read(gpio_pin_t pin)
{
    return (block()[gplev0] & level_mask(pin)) != 0 ? 1 : 0;
}

void gpio_finished(void) {}
