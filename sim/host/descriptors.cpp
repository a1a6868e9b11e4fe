/*
 * Stands in for the board's device files by opening /dev/null in their place and remembering which
 * device each descriptor represents. A path is first recognised by board_device, then open_device
 * consults the device's state and either fails with an errno or records a Descriptor, which
 * tracked finds again by number until untrack drops it. The states and the records share one Files
 * object; the Pi model, a reset and the test API change the states.
 */
#include "host/libc.h"

#include "host/descriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "host/mappings.h"
#include "simboard/platform.h"
#include "soc/gpio_chardev.h"
#include "soc/pi_models.h"

namespace simboard {

const char dev_mem[] = "/dev/mem";
const char dev_gpiomem[] = "/dev/gpiomem";
const char dev_gpiomem0[] = "/dev/gpiomem0";

namespace {

constexpr char chip_prefix[] = "/dev/gpiochip";
constexpr unsigned most_chips = 64;

// The device files, each opening, refused or absent.
const char *const device_paths[] = {dev_mem, dev_gpiomem, dev_gpiomem0, "/dev/gpiomem1",
                                    "/dev/gpiomem2", "/dev/gpiomem3", "/dev/gpiomem4"};
// The order of the paths matters: descriptors_follow_model picks devices by index, with 0 for
// /dev/mem, 1 for /dev/gpiomem and 2 to 6 for the numbered ones.
constexpr size_t device_count = sizeof device_paths / sizeof device_paths[0];

// Never destroyed: the interposed calls may run after static destructors.
struct Files {
    int device_state[device_count] = {SIMBOARD_DEVICE_OPENS, SIMBOARD_DEVICE_OPENS};
    // One state serves all the GPIO chips up to the header's chip.
    int chip_state = SIMBOARD_DEVICE_ABSENT;
    std::vector<Descriptor> descriptors;
};

Files &files()
{
    static Files *state = new Files;
    return *state;
}

int device_index(const char *path)
{
    for (size_t i = 0; i < device_count; ++i) {
        if (path != nullptr && strcmp(path, device_paths[i]) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// "/dev/gpiochipN" for N without leading zeros; -1 for any other path.
int chip_number(const char *path)
{
    if (path == nullptr || strncmp(path, chip_prefix, sizeof chip_prefix - 1) != 0) {
        return -1;
    }
    const char *digits = path + sizeof chip_prefix - 1;
    const size_t length = strlen(digits);
    // Two digits at most keep atoi far from overflow, and the digit check rules out signs and
    // spaces. So "7" gives 7, while "07", "123" and "64" all give -1, the last through the limit
    // below.
    if (length == 0 || length > 2 || strspn(digits, "0123456789") != length ||
        (length > 1 && digits[0] == '0')) {
        return -1;
    }
    const int number = atoi(digits);
    return number < static_cast<int>(most_chips) ? number : -1;
}

// Refused, a device fails as one without permission does.
int device_state(const char *device)
{
    const Files &f = files();
    const int index = device_index(device);
    if (index >= 0) {
        return f.device_state[index];
    }
    const int chip = chip_number(device);
    // A chip numbered above the header's is absent whatever chip_state says. If the header's chip
    // were 4, chips 0 to 4 would follow chip_state and chip 5 would not exist.
    return chip >= 0 && static_cast<unsigned>(chip) <= chardev_header_chip() ? f.chip_state : SIMBOARD_DEVICE_ABSENT;
}

// A real descriptor gives a number that no other open file of the process has. Only the access
// mode and O_CLOEXEC are passed on; other flags are dropped.
int track_null_descriptor(const char *device, int flags, int chip)
{
    const int fd = libc(libc_calls.open, "open")("/dev/null", flags & (O_ACCMODE | O_CLOEXEC));
    if (fd < 0) {
        return fd;
    }
    untrack(fd);  // a stale entry of a descriptor closed behind our back
    chardev_forget(fd);
    // Must come after untrack, which erases by number and would remove this new entry as well.
    files().descriptors.push_back(Descriptor{fd, device, flags & O_ACCMODE, chip});
    return fd;
}

}  // namespace

// Returns null for a path that is not a board device. The state is not consulted, so a refused or
// absent device is still recognised and fails later in open_device.
const char *board_device(const char *path)
{
    const int index = device_index(path);
    if (index >= 0) {
        return device_paths[index];
    }
    const int chip = chip_number(path);
    return chip >= 0 ? chardev_chip_path(chip) : nullptr;
}

int open_device(const char *device, int flags)
{
    const HostSignalsHeld held;
    const int state = device_state(device);
    if (state != SIMBOARD_DEVICE_OPENS) {
        errno = state == SIMBOARD_DEVICE_REFUSED ? EACCES : ENOENT;
        return -1;
    }
    const int chip = chip_number(device);
    const int fd = track_null_descriptor(device, flags, chip);
    // The pins are about to be reached through it.
    if (fd >= 0 && chip >= 0 && static_cast<unsigned>(chip) == chardev_header_chip() && call_block_mapped_hook()) {
        errno = 0;
    }
    return fd;
}

// The pointer leads into a vector: opening another device or calling untrack may invalidate it, so
// don't keep it across either.
Descriptor *tracked(int fd)
{
    for (Descriptor &d : files().descriptors) {
        if (d.fd == fd) {
            return &d;
        }
    }
    return nullptr;
}

// Drops the record only; the descriptor itself is not closed. An unknown number changes nothing.
void untrack(int fd)
{
    std::erase_if(files().descriptors, [fd](const Descriptor &d) { return d.fd == fd; });
}

int open_line_request(int chip) { return track_null_descriptor(chardev_line_device, O_RDWR, chip); }

// With rp1 set, /dev/mem and /dev/gpiomem0 to 4 open; otherwise /dev/mem and /dev/gpiomem do. This
// overwrites states a test has set, but leaves chip_state alone.
void descriptors_follow_model(bool rp1)
{
    Files &f = files();
    for (size_t i = 0; i < device_count; ++i) {
        const bool present = i == 0 || (rp1 ? i >= 2 : i == 1);
        f.device_state[i] = present ? SIMBOARD_DEVICE_OPENS : SIMBOARD_DEVICE_ABSENT;
    }
}

void descriptors_reset()
{
    descriptors_follow_model(pi_model_at_power_on().chip == GpioChip::rp1);
    files().chip_state = SIMBOARD_DEVICE_ABSENT;
}

}  // namespace simboard

extern "C" {

void simboard_refuse_open(const char *device, int refuse)
{
    (void)simboard_set_device(device, refuse != 0 ? SIMBOARD_DEVICE_REFUSED : SIMBOARD_DEVICE_OPENS);
}

int simboard_set_device(const char *device, int state)
{
    if (state < SIMBOARD_DEVICE_OPENS || state > SIMBOARD_DEVICE_ABSENT) {
        return -1;
    }
    const int index = simboard::device_index(device);
    if (index >= 0) {
        simboard::files().device_state[index] = state;
        return 0;
    }
    // The chips are named together by the bare prefix "/dev/gpiochip"; a numbered path such as
    // "/dev/gpiochip0" is turned down with -1.
    if (device != nullptr && strcmp(device, simboard::chip_prefix) == 0) {
        simboard::files().chip_state = state;
        return 0;
    }
    return -1;
}

// Line requests count too, as they are recorded in the same list.
size_t simboard_open_descriptors(void) { return simboard::files().descriptors.size(); }

}  // extern "C"
