// The header's GPIO chip, looked up among the board's GPIO character
// devices by its label, as the driver library and the receiver find it.
#include <dirent.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "gpio_chip_lookup.h"
#include "simboard.h"

namespace {

// Counts the entries of /proc/self/fd, among them "." and ".." and the descriptor opendir itself
// holds, so a result means something only as the difference between two calls. If the folder
// cannot be opened the result is 0.
size_t open_descriptors()
{
    size_t count = 0;
    DIR *folder = opendir("/proc/self/fd");
    while (folder != nullptr && readdir(folder) != nullptr) {
        ++count;
    }
    if (folder != nullptr) {
        closedir(folder);
    }
    return count;
}

struct LookupCase {
    const char *name;
    const char *model;
    int device_state;      // of "/dev/gpiochip"
    unsigned chip_number;  // the header chip's
    const char *wanted;    // nullptr: any header chip's label
    const char *path;      // found; "": none
    const char *label;
    const char *refused_path;
    int error;
};

TEST(GpioChipLookup, FindsTheHeaderChipByItsLabelWithinTheScanLimit)
{
    // The path of the "last tried" case puts gpio_most_chips at 32: number 31 is still found,
    // number 32 is not. "refused" differs from "absent" only in what is reported, a path and
    // EACCES against an empty path and 0.
    const LookupCase cases[] = {
        {"first", "pi3", SIMBOARD_DEVICE_OPENS, 0, nullptr, "/dev/gpiochip0", "pinctrl-bcm2835", "", 0},
        {"after others", "pi5", SIMBOARD_DEVICE_OPENS, 4, gpio_label_rp1, "/dev/gpiochip4", "pinctrl-rp1", "", 0},
        {"last tried", "pi4", SIMBOARD_DEVICE_OPENS, gpio_most_chips - 1, nullptr, "/dev/gpiochip31",
         "pinctrl-bcm2711", "", 0},
        {"past the limit", "pi4", SIMBOARD_DEVICE_OPENS, gpio_most_chips, nullptr, "", "", "", 0},
        {"another SoC's", "pi4", SIMBOARD_DEVICE_OPENS, 0, gpio_label_rp1, "", "", "", 0},
        {"refused", "pi3", SIMBOARD_DEVICE_REFUSED, 0, nullptr, "", "", "/dev/gpiochip0", EACCES},
        {"absent", "pi3", SIMBOARD_DEVICE_ABSENT, 0, nullptr, "", "", "", 0},
    };
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(c.name);
        simboard_reset();
        ASSERT_EQ(simboard_set_model(c.model), 0);
        ASSERT_EQ(simboard_set_device("/dev/gpiochip", c.device_state), 0);
        // Set after simboard_reset, like the model and the device state, so that no case inherits
        // the board of the one before it.
        simboard_set_gpiochip_number(c.chip_number);
        const size_t descriptors = open_descriptors();
        const gpio_chip_found found = gpio_open_header_chip(c.wanted);
        // An empty path in the table stands for no descriptor, so the sign of fd and the path must
        // agree.
        EXPECT_EQ(found.fd >= 0, c.path[0] != '\0');
        EXPECT_STREQ(found.path, c.path);
        EXPECT_STREQ(found.info.label, c.label);
        EXPECT_STREQ(found.refused_path, c.refused_path);
        EXPECT_EQ(found.error, c.error);
        if (found.fd >= 0) {
            EXPECT_EQ(open_descriptors(), descriptors + 1) << "only the chip found stays open";
            close(found.fd);
        }
        // Holds for the failed lookups too: a chip opened and passed over must have been closed
        // again.
        EXPECT_EQ(open_descriptors(), descriptors);
    }
}

}  // namespace
