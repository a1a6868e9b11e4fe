// The Raspberry Pi models, one row each.
//
// The access costs: what one access of the GPIO block takes, as seen from
// the ARM core: stores from published toggle rates of register-level GPIO
// code, loads as a round trip to the block. docs/bus-speed.md gives the
// sources and how each figure was reached; the SPI checks rely on the loads
// never being faster than this, so each load is the low end of what is
// known. A clock reading is a vDSO read of the core's timer where there is
// one, a system call where there is not (the Pi 1's ARM11 has no timer the
// vDSO can read). An ioctl on the GPIO chip is a system call and the
// kernel's own access to the pins: 1 to 2 us, about 7 us on a Pi Zero.
#include "soc/pi_models.h"

#include <string.h>

namespace simboard {
namespace {

constexpr unsigned char ranges_bcm2835[] = {0x7E, 0, 0, 0, 0x20, 0, 0, 0, 0x02, 0, 0, 0};
constexpr unsigned char ranges_bcm2836_7[] = {0x7E, 0, 0, 0, 0x3F, 0, 0, 0, 0x01, 0, 0, 0};
constexpr unsigned char ranges_bcm2711[] = {0x7E, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0, 0, 0, 0x01, 0x80, 0, 0};
// Kernel 6.6 on the BCM2712: the old reading gives a base of 0x10.
constexpr unsigned char ranges_bcm2712[] = {0x7C, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0x04, 0, 0, 0};
constexpr char compatible_pi1[] = "raspberrypi,model-b\0brcm,bcm2835";
constexpr char compatible_pi2[] = "raspberrypi,2-model-b\0brcm,bcm2836";
constexpr char compatible_pi3[] = "raspberrypi,3-model-b\0brcm,bcm2837";
constexpr char compatible_pi4[] = "raspberrypi,4-model-b\0brcm,bcm2711";
constexpr char compatible_pi5[] = "raspberrypi,5-model-b\0brcm,bcm2712";

#define SIMBOARD_BYTES(array) array, sizeof array

constexpr PiModel pi_models[] = {
    // BCM2835: Pi 1, Zero, Zero W
    {"pi1", 0x20000000u, SIMBOARD_BYTES(ranges_bcm2835), SIMBOARD_BYTES(compatible_pi1),
     GpioChip::bcm283x, "pinctrl-bcm2835", 54, {22, 90, 800, 7000}},
    // BCM2836
    {"pi2", 0x3F000000u, SIMBOARD_BYTES(ranges_bcm2836_7), SIMBOARD_BYTES(compatible_pi2),
     GpioChip::bcm283x, "pinctrl-bcm2835", 54, {12, 70, 200, 2000}},
    // BCM2837: Pi 3, Zero 2 W
    {"pi3", 0x3F000000u, SIMBOARD_BYTES(ranges_bcm2836_7), SIMBOARD_BYTES(compatible_pi3),
     GpioChip::bcm283x, "pinctrl-bcm2835", 54, {8, 60, 150, 1500}},
    // BCM2711: Pi 4, 400, CM4
    {"pi4", 0xFE000000u, SIMBOARD_BYTES(ranges_bcm2711), SIMBOARD_BYTES(compatible_pi4),
     GpioChip::bcm283x, "pinctrl-bcm2711", 58, {4, 55, 100, 1000}},
    // BCM2712 with RP1 behind PCIe: Pi 5, 500, CM5
    {"pi5", 0x20000000u, SIMBOARD_BYTES(ranges_bcm2712), SIMBOARD_BYTES(compatible_pi5),
     GpioChip::rp1, "pinctrl-rp1", 54, {64, 1000, 50, 1000}},
};

#undef SIMBOARD_BYTES

}  // namespace

const PiModel *pi_model(const char *name)
{
    for (const PiModel &known : pi_models) {
        if (name != nullptr && strcmp(name, known.name) == 0) {
            return &known;
        }
    }
    return nullptr;
}

size_t pi_model_count() { return sizeof pi_models / sizeof pi_models[0]; }

const PiModel &pi_model_at(size_t index) { return pi_models[index]; }

const PiModel &pi_model_at_power_on() { return pi_models[0]; }

}  // namespace simboard
