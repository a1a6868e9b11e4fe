// The GPIO layer's entry: it tells the SoC from the device tree, takes the
// first way to its pins that opens (gpio_way.h), and serves the exported
// pin operations through that way's table.
#include "gpio_rpi.h"

#include <stdio.h>
#include <string.h>

#include "diagnostics.h"
#include "gpio_way.h"

extern "C" const uint8_t gpio_sim = 0;

namespace {

// ---------------------------------------------------------------- the SoC

constexpr const char compatible_path[] = "/proc/device-tree/compatible";

struct KnownSoc {
    const char *compatible;
    gpio_soc soc;
};
// Raspberry Pi kernels have named each SoC in two ways: older ones by the
// board family (bcm2708 to bcm2710, bcm2838), newer ones by the chip.
constexpr KnownSoc known_socs[] = {
    {"brcm,bcm2712", gpio_soc::bcm2712},   {"brcm,bcm2711", gpio_soc::bcm2711},
    {"brcm,bcm2838", gpio_soc::bcm2711},   {"brcm,bcm2837", gpio_soc::bcm2836_7},
    {"brcm,bcm2710", gpio_soc::bcm2836_7}, {"brcm,bcm2836", gpio_soc::bcm2836_7},
    {"brcm,bcm2709", gpio_soc::bcm2836_7}, {"brcm,bcm2835", gpio_soc::bcm2835},
    {"brcm,bcm2708", gpio_soc::bcm2835},
};

// Only on a Pi's own processors does a missing device tree mean the oldest
// Pi, whose block is at the default base. A build for any other processor
// (a PC) maps nothing it has not been told the address of.
#if defined(__arm__) || defined(__aarch64__)
constexpr bool default_base_allowed = true;
#else
constexpr bool default_base_allowed = false;
#endif

// The first string of "compatible", for a message about an unknown SoC.
char first_compatible[64];

gpio_soc soc_named(const char *strings, size_t length)
{
    for (size_t at = 0; at < length; at += strlen(strings + at) + 1) {
        for (const KnownSoc &known : known_socs) {
            if (strcmp(strings + at, known.compatible) == 0) {
                return known.soc;
            }
        }
    }
    return gpio_soc::unknown;
}

// The SoC as the device tree names it. Without the file (no device tree)
// the ranges decide, as they always have.
gpio_soc soc_from_device_tree()
{
    FILE *file = fopen(compatible_path, "rb");
    if (file == nullptr) {
        return gpio_soc::unnamed;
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

// The mapped way of a SoC: RP1's window on the BCM2712, the BCM283x block
// on the others and, on a Pi's processor, where no device tree names one;
// none for an unknown SoC, which never gets a guessed address.
const gpio_way *mapped_way(gpio_soc soc)
{
    switch (soc) {
    case gpio_soc::unknown: return nullptr;
    case gpio_soc::unnamed: return default_base_allowed ? &gpio_bcm283x_way : nullptr;
    case gpio_soc::bcm2712: return &gpio_rp1_way;
    default: return &gpio_bcm283x_way;
    }
}

// ----------------------------------------------------- before gpio_init

// The way until gpio_init has taken one: a pin used ends the process.
[[noreturn]] void fail_unmapped() { fatal_message("gpio: pin used before gpio_init mapped the GPIO block\n"); }

bool never_opens(gpio_soc, gpio_attempts &) { return false; }

void nothing_to_release() {}

// A pin without a function field is ignored on every way, here too.
void direction_unmapped(int32_t pin, bool)
{
    if (pin >= 0 && pin < gpio_bcm_pins_with_function) {
        fail_unmapped();
    }
}

gpio_line line_unmapped(int32_t) { fail_unmapped(); }

constexpr gpio_way no_way = {never_opens, nothing_to_release, direction_unmapped, line_unmapped};

const gpio_way *way = &no_way;

bool take(const gpio_way *candidate, gpio_soc soc, gpio_attempts &attempts)
{
    if (candidate == nullptr || !candidate->open(soc, attempts)) {
        return false;
    }
    way = candidate;
    return true;
}

// ------------------------------------------------------------ failures

[[noreturn]] void fail_every_way(gpio_soc soc, const gpio_attempts &attempts)
{
    char mmap_error[32];
    const char *out = gpio_no_way_message;
    if (attempts.mmap_failed) {
        snprintf(mmap_error, sizeof mmap_error, "mmap error %d\n", attempts.mmap_result);
        out = mmap_error;
    }
    char detail[diagnostic_message_size];
    const char *why = detail;
    if (attempts.gpiomem0_refused || attempts.chip_refused) {
        snprintf(detail, sizeof detail,
                 "gpio: %s refused access: add the user to the gpio group (then log in again), or run as root\n",
                 attempts.gpiomem0_refused ? "/dev/gpiomem0" : attempts.chip_refused_path);
    } else if (soc == gpio_soc::unnamed && !default_base_allowed) {
        snprintf(detail, sizeof detail,
                 "gpio: there is no %s to name the SoC, and a build for this processor guesses no "
                 "address of the GPIO block: no Raspberry Pi here\n",
                 compatible_path);
    } else if (soc == gpio_soc::unknown) {
        snprintf(detail, sizeof detail,
                 "gpio: %s names no Raspberry Pi SoC known here (\"%s\") and no GPIO character device of "
                 "its pins opens\n",
                 compatible_path, first_compatible);
    } else {
        why = nullptr;  // nothing more is known
    }
    fatal_start_failure(out, why);
}

}  // namespace

unsigned gpio_mapping_count;

void gpio_init(void)
{
    ++gpio_mapping_count;  // lines resolved before are stale from here on
    way->release();  // the character device's lines are requested afresh
    const gpio_soc soc = soc_from_device_tree();
    gpio_attempts attempts{};
    if (take(mapped_way(soc), soc, attempts) || take(&gpio_chardev_way, soc, attempts)) {
        return;
    }
    fail_every_way(soc, attempts);
}

void gpio_setin(gpio_pin_t pin) { way->set_direction(pin, false); }

void gpio_setout(gpio_pin_t pin) { way->set_direction(pin, true); }

void gpio_high(gpio_pin_t pin) { gpio_line_write(way->line_of(pin), true); }

void gpio_low(gpio_pin_t pin) { gpio_line_write(way->line_of(pin), false); }

void gpio_write(gpio_pin_t pin, gpio_level_t level) { gpio_line_write(way->line_of(pin), level != 0); }

gpio_level_t gpio_read(gpio_pin_t pin) { return gpio_line_read(way->line_of(pin)) ? 1 : 0; }

void gpio_finished(void) {}

gpio_line gpio_line_of(gpio_pin_t pin) { return way->line_of(pin); }
