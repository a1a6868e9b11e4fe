// spi_driver's pin operations with pins no way has a field or bit for, on
// each way to the pins: the BCM283x block, the Pi 5's RP1 window and the
// GPIO character device. Nothing outside the modelled registers is
// touched, no line is requested for them and no ioctl is made for them.
#include <linux/gpio.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"
#include "child.h"
#include "simboard.h"
#include "spi_driver.h"

namespace {

struct WayCase {
    const char *what;
    const char *model;
    bool chardev;   // the mappings refused, the chip opening
    int32_t bank;   // the first pin without a field: 54 on BCM283x, 28 on RP1
};
void PrintTo(const WayCase &c, std::ostream *out) { *out << c.what; }

// Below 0, just above the bank, 255 (the highest an 8-bit pin can be) and
// the ends of the signed range.
std::vector<int32_t> odd_pins(int32_t bank) { return {-1, -28, bank, 255, 256, INT32_MIN, INT32_MAX}; }

void set_up(const WayCase &c)
{
    simboard_reset();
    if (simboard_set_model(c.model) != 0) {
        _exit(3);
    }
    if (c.chardev) {
        for (const char *device : {"/dev/mem", "/dev/gpiomem", "/dev/gpiomem0"}) {
            simboard_set_device(device, SIMBOARD_DEVICE_REFUSED);
        }
        simboard_set_device("/dev/gpiochip", SIMBOARD_DEVICE_OPENS);
    }
    for (unsigned pin = 0; pin < SIMBOARD_PINS; ++pin) {
        simboard_drive_pin(pin, 1);  // a read of a wrong bit shows as 1
    }
}

// Every operation on every odd pin, then a bus whose four lines are all
// pin 255; prints what reached the board.
void operate_on_odd_pins(int32_t bank)
{
    gpio_init();
    const size_t ioctls_at_init = simboard_ioctl_count();
    simboard_clear_accesses();
    int reads = 0;
    for (const int32_t pin : odd_pins(bank)) {
        gpio_setin(pin);
        gpio_setout(pin);
        gpio_high(pin);
        gpio_low(pin);
        gpio_write(pin, 1);
        gpio_write(pin, 0);
        reads += gpio_read(pin);
    }
    const spi_config nowhere = {255, 255, 255, 255, 0, 0, 0, 1, 1, 1};
    spi_init(&nowhere);
    const int32_t received = spi_byte(0xA5);
    spi_finished();
    printf("strays %zu\nreads %d\nreceived %d\n", simboard_stray_count(), reads, static_cast<int>(received));
    simboard_ioctl made{};
    for (size_t i = ioctls_at_init; simboard_ioctl_at(i, &made) == 0; ++i) {
        printf("ioctl %s\n", made.request == GPIO_GET_CHIPINFO_IOCTL ? "chip info" : "on a line");
    }
    for (unsigned pin = 0; pin < SIMBOARD_PINS; ++pin) {
        if (simboard_pin_is_output(pin) != 0) {
            printf("output %u\n", pin);
        }
    }
    fflush(stdout);
}

class SpiDriverOddPins : public ::testing::TestWithParam<WayCase> {};

// In a child, so that an access far outside the block ends only the child.
TEST_P(SpiDriverOddPins, TouchNoRegisterOutsideTheModelAndRequestNoLine)
{
    const WayCase &c = GetParam();
    const ChildOutcome child = run_in_child([&] {
        set_up(c);
        operate_on_odd_pins(c.bank);
    });
    // spi_init's own gpio_init finds the chip again by its label: the
    // only ioctl after the first init.
    const std::string ioctls = c.chardev ? "ioctl chip info\n" : "";
    EXPECT_EQ(child.out, "strays 0\nreads 0\nreceived 0\n" + ioctls);
    EXPECT_EQ(child.err, "");
    EXPECT_TRUE(child.exited) << "signal " << child.signal;
    EXPECT_EQ(child.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, SpiDriverOddPins,
                         ::testing::Values(WayCase{"pi4_block", "pi4", false, 54},
                                           WayCase{"pi5_rp1", "pi5", false, 28},
                                           WayCase{"pi4_character_device", "pi4", true, 54},
                                           WayCase{"pi5_character_device", "pi5", true, 28}),
                         CaseName());

}  // namespace
