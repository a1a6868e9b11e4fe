// The GPIO character device (uAPI v2), where no mapping opens: the header's
// chip found by its label, each line requested when it is first given a
// direction, one ioctl per level change or read.
#include <errno.h>
#include <linux/gpio.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "diagnostics.h"
#include "gpio_chip_lookup.h"
#include "gpio_way.h"

namespace {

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

// The label of the SoC's header chip; nullptr where the SoC is unknown.
const char *wanted_label(gpio_soc soc)
{
    switch (soc) {
    case gpio_soc::bcm2835:
    case gpio_soc::bcm2836_7: return gpio_label_bcm2835;
    case gpio_soc::bcm2711: return gpio_label_bcm2711;
    case gpio_soc::bcm2712: return gpio_label_rp1;
    default: return nullptr;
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

bool open_chip(gpio_soc soc, gpio_attempts &attempts)
{
    const gpio_chip_found found = gpio_open_header_chip(wanted_label(soc));
    if (found.refused_path[0] != '\0' && !attempts.chip_refused) {
        attempts.chip_refused = true;
        memcpy(attempts.chip_refused_path, found.refused_path, sizeof found.refused_path);
    }
    if (found.fd < 0) {
        return false;
    }
    const int bank = strcmp(found.info.label, gpio_label_rp1) == 0 ? gpio_rp1_bank0_pins : gpio_bcm_pins_with_function;
    chip.open = true;
    chip.fd = found.fd;
    chip.pins_with_function = static_cast<int>(found.info.lines) < bank ? static_cast<int>(found.info.lines) : bank;
    memcpy(chip.path, found.path, sizeof found.path);
    return true;
}

// ------------------------------------------------------------ failures

// A refused line is reported with the start-up message, then explained.
// A kernel driver (the SPI driver with dtparam=spi=on) or another program
// holds a busy one.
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
    char detail[diagnostic_message_size];
    snprintf(detail, sizeof detail, "gpio: GPIO %d of %s is busy, held by \"%s\": %s\n", static_cast<int>(pin),
             chip.path, holder, remedy);
    fatal_start_failure(gpio_no_way_message, detail);
}

[[noreturn]] void fail_request(int32_t pin, int error)
{
    char detail[diagnostic_message_size];
    snprintf(detail, sizeof detail, "gpio: GPIO %d of %s cannot be requested: %s\n", static_cast<int>(pin),
             chip.path, strerror(error));
    fatal_start_failure(gpio_no_way_message, detail);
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
void set_direction(int32_t pin, bool output)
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

// The pins a level reaches: those of bank 0 that the chip has.
bool has_level(int32_t pin) { return pin >= 0 && pin < gpio_bcm_pins_with_level && pin < chip.pins_with_function; }

// Of those, the lines requested.
const Line *requested_line(const gpio_line &pin)
{
    if (pin.mask == 0 || !has_level(pin.pin)) {
        return nullptr;
    }
    return chip.lines[pin.pin].requested ? &chip.lines[pin.pin] : nullptr;
}

// No words to store to: the mask says whether the level reaches the pin.
gpio_line line_of(int32_t pin) { return gpio_line{nullptr, nullptr, nullptr, has_level(pin) ? 1u << pin : 0u, pin}; }

}  // namespace

const gpio_way gpio_chardev_way = {open_chip, release_chip, set_direction, line_of};

// An input keeps the level for when it becomes an output, as a latch does.
void gpio_line_write_unmapped(const gpio_line &pin, bool high)
{
    if (pin.mask == 0 || !has_level(pin.pin)) {
        return;
    }
    const uint64_t bit = uint64_t{1} << pin.pin;
    chip.latches = high ? (chip.latches | bit) : (chip.latches & ~bit);
    const Line *line = requested_line(pin);
    if (line == nullptr || !line->output) {
        return;
    }
    gpio_v2_line_values values{high ? 1u : 0u, 1u};
    (void)ioctl(line->fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values);
}

bool gpio_line_read_unmapped(const gpio_line &pin)
{
    const Line *line = requested_line(pin);
    if (line == nullptr) {
        return false;
    }
    gpio_v2_line_values values{0, 1u};
    if (ioctl(line->fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0) {
        return false;
    }
    return (values.bits & 1u) != 0;
}
