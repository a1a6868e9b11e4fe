#include "gpio_rpi.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" const uint8_t gpio_sim = 0;

namespace {

// ---------------------------------------------------------------- the SoC

enum class Soc { unnamed, bcm2835, bcm2836_7, bcm2711, bcm2712, unknown };

constexpr const char compatible_path[] = "/proc/device-tree/compatible";

struct KnownSoc {
    const char *compatible;
    Soc soc;
};
constexpr KnownSoc known_socs[] = {
    {"brcm,bcm2712", Soc::bcm2712}, {"brcm,bcm2711", Soc::bcm2711},
    {"brcm,bcm2837", Soc::bcm2836_7}, {"brcm,bcm2836", Soc::bcm2836_7},
    {"brcm,bcm2835", Soc::bcm2835},
};

// The first string of "compatible", for a message about an unknown SoC.
char first_compatible[64];

Soc soc_named(const char *strings, size_t length)
{
    for (size_t at = 0; at < length; at += strlen(strings + at) + 1) {
        for (const KnownSoc &known : known_socs) {
            if (strcmp(strings + at, known.compatible) == 0) {
                return known.soc;
            }
        }
    }
    return Soc::unknown;
}

// The SoC as the device tree names it. Without the file (no device tree)
// the ranges decide, as they always have.
Soc soc_from_device_tree()
{
    FILE *file = fopen(compatible_path, "rb");
    if (file == nullptr) {
        return Soc::unnamed;
    }
    char strings[512];
    const size_t length = fread(strings, 1, sizeof strings - 1, file);
    fclose(file);
    strings[length] = '\0';
    const size_t first = strnlen(strings, sizeof first_compatible - 1);
    memcpy(first_compatible, strings, first);
    first_compatible[first] = '\0';
    return soc_named(strings, length);
}

// --------------------------------------------------------- BCM283x block

constexpr uint32_t default_peripheral_base = 0x20000000u;
constexpr uint32_t bcm_block_offset = 0x200000u;
constexpr size_t bcm_block_length = 4096;
constexpr int bcm_pins_with_function = 54;
constexpr int bcm_pins_with_level = 32;

// Word indexes of the registers used, from the start of the block.
constexpr int gpset0 = 0x1C / 4;
constexpr int gpclr0 = 0x28 / 4;
constexpr int gplev0 = 0x34 / 4;

// ------------------------------------------------------ the RP1 window

constexpr off_t rp1_window_physical = 0x1F000D0000;
constexpr size_t rp1_window_length = 0x30000;
constexpr int rp1_bank0_pins = 28;

// Word indexes from the start of the window.
constexpr int rp1_ctrl0 = 0x00004 / 4;  // IO_BANK0 CTRL of pin n at 8n + 4
constexpr int rp1_rio = 0x10000 / 4;    // SYS_RIO0
constexpr int rp1_pads = 0x20000 / 4;   // PADS_BANK0, pad n at 4 + 4n
constexpr int rio_out = 0x0 / 4;
constexpr int rio_oe = 0x4 / 4;
constexpr int rio_sync_in = 0x8 / 4;
constexpr int alias_set = 0x2000 / 4;
constexpr int alias_clear = 0x3000 / 4;
constexpr uint32_t funcsel_mask = 0x1F;
constexpr uint32_t funcsel_sys_rio = 5;
constexpr uint32_t pad_output_disable = 1u << 7;
constexpr uint32_t pad_input_enable = 1u << 6;

// --------------------------------------------------------- module state

enum class Way { none, bcm283x, rp1, chardev };

Way way;
int mem_fd;
void *gpio_map;
volatile uint32_t *gpio;
size_t gpio_length;

// What went wrong on the ways tried, for the message when all fail.
struct Attempts {
    bool mmap_failed;
    int mmap_result;
    bool gpiomem0_refused;
    bool chip_refused;
    char chip_refused_path[24];
};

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

// ---------------------------------------------------------- the mappings

struct Window {
    const char *device;
    off_t offset;
};

// Keeps one mapping: a repeated init must not use up a 32-bit address space.
void take_mapping(Way mapped, size_t length)
{
    void *previous = const_cast<uint32_t *>(gpio);
    const size_t previous_length = gpio_length;
    gpio = static_cast<volatile uint32_t *>(gpio_map);
    gpio_length = length;
    way = mapped;
    if (previous != nullptr) {
        (void)munmap(previous, previous_length);
    }
}

// The first device that opens is mapped; the descriptor is closed right
// after the mapping call, whatever it returned.
bool map_window(const Window *windows, size_t count, size_t length, Way mapped, Attempts &attempts)
{
    for (size_t i = 0; i < count; ++i) {
        mem_fd = open(windows[i].device, O_RDWR | O_SYNC);
        if (mem_fd < 0) {
            attempts.gpiomem0_refused |= (errno == EACCES || errno == EPERM) &&
                                         strcmp(windows[i].device, "/dev/gpiomem0") == 0;
            continue;
        }
        gpio_map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, mem_fd, windows[i].offset);
        (void)close(mem_fd);
        if (gpio_map != MAP_FAILED) {
            take_mapping(mapped, length);
            return true;
        }
        attempts.mmap_failed = true;
        attempts.mmap_result = static_cast<int>(reinterpret_cast<intptr_t>(gpio_map));
        return false;
    }
    return false;
}

// "/dev/mem" takes physical addresses; "/dev/gpiomem" is the block itself
// at offset 0 and needs no root. The Pi 5's "/dev/gpiomem0" is the RP1
// window; "/dev/gpiomem1".."4" map other blocks and are never used.
bool map_for(Soc soc, Attempts &attempts)
{
    if (soc == Soc::unknown) {
        return false;  // no guessed address
    }
    if (soc == Soc::bcm2712) {
        const Window rp1[] = {{"/dev/gpiomem0", 0}, {"/dev/mem", rp1_window_physical}};
        return map_window(rp1, 2, rp1_window_length, Way::rp1, attempts);
    }
    const off_t physical = static_cast<off_t>(peripheral_base() + bcm_block_offset);
    const Window bcm[] = {{"/dev/mem", physical}, {"/dev/gpiomem", 0}};
    return map_window(bcm, 2, bcm_block_length, Way::bcm283x, attempts);
}

// ------------------------------------------------- the character device

constexpr int most_chips = 32;
constexpr int most_lines = 64;
constexpr const char consumer[] = "gpio_rpi";

struct Line {
    bool requested;
    bool output;
    int fd;
};

struct Chip {
    bool open;
    int fd;
    int pins_with_function;
    char path[24];
    Line lines[most_lines];
    uint64_t latches;  // the level last written to each pin
};
Chip chip;

// The header's chip by its label: numbers move between kernels.
bool label_wanted(Soc soc, const char *label)
{
    const bool bcm2835 = strcmp(label, "pinctrl-bcm2835") == 0;
    const bool bcm2711 = strcmp(label, "pinctrl-bcm2711") == 0;
    const bool rp1 = strcmp(label, "pinctrl-rp1") == 0;
    switch (soc) {
    case Soc::bcm2835:
    case Soc::bcm2836_7: return bcm2835;
    case Soc::bcm2711: return bcm2711;
    case Soc::bcm2712: return rp1;
    default: return bcm2835 || bcm2711 || rp1;
    }
}

void release_chip()
{
    if (!chip.open) {
        return;
    }
    for (Line &line : chip.lines) {
        if (line.requested) {
            (void)close(line.fd);
        }
        line = Line{};
    }
    (void)close(chip.fd);
    chip.open = false;
    chip.latches = 0;
}

bool try_chip(int number, Soc soc, Attempts &attempts)
{
    char path[24];
    snprintf(path, sizeof path, "/dev/gpiochip%d", number);
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if ((errno == EACCES || errno == EPERM) && !attempts.chip_refused) {
            attempts.chip_refused = true;
            memcpy(attempts.chip_refused_path, path, sizeof path);
        }
        return false;
    }
    gpiochip_info info{};
    if (ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) != 0 || !label_wanted(soc, info.label)) {
        (void)close(fd);
        return false;
    }
    const int bank = strcmp(info.label, "pinctrl-rp1") == 0 ? rp1_bank0_pins : bcm_pins_with_function;
    chip.open = true;
    chip.fd = fd;
    chip.pins_with_function = static_cast<int>(info.lines) < bank ? static_cast<int>(info.lines) : bank;
    memcpy(chip.path, path, sizeof path);
    return true;
}

bool open_chip(Soc soc, Attempts &attempts)
{
    for (int number = 0; number < most_chips; ++number) {
        if (try_chip(number, soc, attempts)) {
            way = Way::chardev;
            return true;
        }
    }
    return false;
}

// ------------------------------------------------------------ failures

// The interface's start-up message, on standard output: a refused line
// on the character device is reported with it, then explained.
void print_no_way()
{
    printf("can't open /dev/mem \n");
}

[[noreturn]] void fail_every_way(Soc soc, const Attempts &attempts)
{
    if (attempts.mmap_failed) {
        printf("mmap error %d\n", attempts.mmap_result);
    } else {
        print_no_way();
    }
    if (attempts.gpiomem0_refused) {
        fprintf(stderr, "gpio: /dev/gpiomem0 refused access: add the user to the gpio group "
                        "(then log in again), or run as root\n");
    } else if (attempts.chip_refused) {
        fprintf(stderr, "gpio: %s refused access: add the user to the gpio group "
                        "(then log in again), or run as root\n", attempts.chip_refused_path);
    } else if (soc == Soc::unknown) {
        fprintf(stderr, "gpio: %s names no Raspberry Pi SoC known here (\"%s\") and no GPIO "
                        "character device of its pins opens\n", compatible_path, first_compatible);
    }
    exit(-1);
}

// A kernel driver (the SPI driver with dtparam=spi=on) or another program
// holds the line.
[[noreturn]] void fail_busy(int32_t pin)
{
    gpio_v2_line_info info{};
    info.offset = static_cast<uint32_t>(pin);
    if (ioctl(chip.fd, GPIO_V2_GET_LINEINFO_IOCTL, &info) != 0) {
        info.consumer[0] = '\0';
    }
    const char *holder = info.consumer[0] != '\0' ? info.consumer : "another user";
    const char *remedy = strncmp(info.consumer, "spi", 3) == 0
                             ? "free the SPI pins with dtparam=spi=off in config.txt and reboot"
                             : "stop the program that holds it";
    print_no_way();
    fprintf(stderr, "gpio: GPIO %d of %s is busy, held by \"%s\": %s\n", static_cast<int>(pin), chip.path,
            holder, remedy);
    exit(-1);
}

[[noreturn]] void fail_request(int32_t pin, int error)
{
    print_no_way();
    fprintf(stderr, "gpio: GPIO %d of %s cannot be requested: %s\n", static_cast<int>(pin), chip.path,
            strerror(error));
    exit(-1);
}

// ---------------------------------------------------- lines of the chip

uint64_t latch_of(int32_t pin) { return (chip.latches >> pin) & 1u; }

gpio_v2_line_config line_config(int32_t pin, bool output)
{
    gpio_v2_line_config config{};
    config.flags = output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
    if (output) {
        config.num_attrs = 1;
        config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        config.attrs[0].attr.values = latch_of(pin);
        config.attrs[0].mask = 1;
    }
    return config;
}

void request_line(int32_t pin, bool output)
{
    gpio_v2_line_request request{};
    request.offsets[0] = static_cast<uint32_t>(pin);
    request.num_lines = 1;
    memcpy(request.consumer, consumer, sizeof consumer);
    request.config = line_config(pin, output);
    if (ioctl(chip.fd, GPIO_V2_GET_LINE_IOCTL, &request) != 0) {
        const int error = errno;
        if (error == EBUSY) {
            fail_busy(pin);
        }
        fail_request(pin, error);
    }
    chip.lines[pin] = Line{true, output, request.fd};
}

// Each line is requested as it is first given a direction.
void chip_set_direction(int32_t pin, bool output)
{
    if (pin < 0 || pin >= chip.pins_with_function) {
        return;
    }
    Line &line = chip.lines[pin];
    if (!line.requested) {
        request_line(pin, output);
        return;
    }
    if (line.output == output) {
        return;
    }
    gpio_v2_line_config config = line_config(pin, output);
    if (ioctl(line.fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config) == 0) {
        line.output = output;
    }
}

// The lines a level reaches: requested ones of bank 0.
const Line *chip_line(int32_t pin)
{
    if (pin < 0 || pin >= bcm_pins_with_level || pin >= chip.pins_with_function) {
        return nullptr;
    }
    return chip.lines[pin].requested ? &chip.lines[pin] : nullptr;
}

// An input keeps the level for when it becomes an output, as a latch does.
void chip_write(int32_t pin, bool high)
{
    if (pin < 0 || pin >= bcm_pins_with_level || pin >= chip.pins_with_function) {
        return;
    }
    const uint64_t bit = uint64_t{1} << pin;
    chip.latches = high ? (chip.latches | bit) : (chip.latches & ~bit);
    const Line *line = chip_line(pin);
    if (line == nullptr || !line->output) {
        return;
    }
    gpio_v2_line_values values{high ? 1u : 0u, 1u};
    (void)ioctl(line->fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values);
}

bool chip_read(int32_t pin)
{
    const Line *line = chip_line(pin);
    if (line == nullptr) {
        return false;
    }
    gpio_v2_line_values values{0, 1u};
    if (ioctl(line->fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0) {
        return false;
    }
    return (values.bits & 1u) != 0;
}

// -------------------------------------------------------- the pins

// The mask of a pin in the level words: 0 for a pin without a bit.
uint32_t level_mask(int32_t pin)
{
    const int32_t bank = way == Way::rp1 ? rp1_bank0_pins : bcm_pins_with_level;
    if (pin < 0 || pin >= bank) {
        return 0;
    }
    return 1u << pin;
}

// Replaces a pin's three function bits; pins without a field are ignored.
void bcm_set_function(int32_t pin, uint32_t code)
{
    if (pin < 0 || pin >= bcm_pins_with_function) {
        return;
    }
    // Ten fields a word. Without a division: at -Os GCC makes number / 10
    // a libgcc call on ARMv6. (number * 205) >> 11 is number / 10 up to 1028.
    const auto number = static_cast<uint32_t>(pin);
    const uint32_t field_word = (number * 205u) >> 11;
    volatile uint32_t *word = gpio + field_word;
    const uint32_t shift = 3 * (number - 10 * field_word);
    const uint32_t value = *word;
    *word = (value & ~(7u << shift)) | (code << shift);
}

// Output enable first, then the software function, then the pad: input
// enabled, output no longer disabled.
void rp1_set_direction(int32_t pin, bool output)
{
    const uint32_t mask = level_mask(pin);
    if (mask == 0) {
        return;
    }
    gpio[rp1_rio + (output ? alias_set : alias_clear) + rio_oe] = mask;
    volatile uint32_t *ctrl = gpio + rp1_ctrl0 + 2 * pin;
    const uint32_t value = *ctrl;
    *ctrl = (value & ~funcsel_mask) | funcsel_sys_rio;
    gpio[rp1_pads + alias_set + 1 + pin] = pad_input_enable;
    gpio[rp1_pads + alias_clear + 1 + pin] = pad_output_disable;
}

void set_direction(int32_t pin, bool output)
{
    switch (way) {
    case Way::bcm283x: bcm_set_function(pin, output ? 1 : 0); break;
    case Way::rp1: rp1_set_direction(pin, output); break;
    case Way::chardev: chip_set_direction(pin, output); break;
    case Way::none:
        if (pin >= 0 && pin < bcm_pins_with_function) {
            fail_unmapped();  // a pin without a field is ignored on every way
        }
        break;
    }
}

// Where one store drives a level and one load reads it.
volatile uint32_t *set_word() { return way == Way::rp1 ? gpio + rp1_rio + alias_set + rio_out : gpio + gpset0; }
volatile uint32_t *clear_word() { return way == Way::rp1 ? gpio + rp1_rio + alias_clear + rio_out : gpio + gpclr0; }
const volatile uint32_t *level_word() { return way == Way::rp1 ? gpio + rp1_rio + rio_sync_in : gpio + gplev0; }

void write_level(int32_t pin, bool high)
{
    if (way == Way::chardev) {
        chip_write(pin, high);
        return;
    }
    block();
    *(high ? set_word() : clear_word()) = level_mask(pin);
}

gpio_level_t read_level(int32_t pin)
{
    if (way == Way::chardev) {
        return chip_read(pin) ? 1 : 0;
    }
    block();
    return (*level_word() & level_mask(pin)) != 0 ? 1 : 0;
}

}  // namespace

unsigned gpio_mapping_count;

void gpio_init(void)
{
    ++gpio_mapping_count;  // lines resolved before are stale from here on
    release_chip();  // lines are requested afresh, as they get directions
    const Soc soc = soc_from_device_tree();
    Attempts attempts{};
    if (map_for(soc, attempts) || open_chip(soc, attempts)) {
        return;
    }
    fail_every_way(soc, attempts);
}

void gpio_setin(gpio_pin_t pin) { set_direction(pin, false); }

void gpio_setout(gpio_pin_t pin) { set_direction(pin, true); }

void gpio_high(gpio_pin_t pin) { write_level(pin, true); }

void gpio_low(gpio_pin_t pin) { write_level(pin, false); }

void gpio_write(gpio_pin_t pin, gpio_level_t level) { write_level(pin, level != 0); }

gpio_level_t gpio_read(gpio_pin_t pin) { return read_level(pin); }

void gpio_finished(void) {}

gpio_line gpio_line_of(gpio_pin_t pin)
{
    const int32_t number = pin;
    if (way == Way::chardev) {
        const bool has_bit = number >= 0 && number < bcm_pins_with_level && number < chip.pins_with_function;
        return gpio_line{nullptr, nullptr, nullptr, has_bit ? 1u << number : 0u, number};
    }
    block();
    return gpio_line{set_word(), clear_word(), level_word(), level_mask(number), number};
}

void gpio_line_write_unmapped(const gpio_line &line, bool high)
{
    if (line.mask != 0) {
        chip_write(line.pin, high);
    }
}

bool gpio_line_read_unmapped(const gpio_line &line) { return line.mask != 0 && chip_read(line.pin); }
