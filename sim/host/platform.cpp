// The platform calls of the simulated board: the C library's open, fopen,
// mmap, munmap, ioctl and close (and their large-file and fortified names)
// interposed, so that the board's device files and device tree are served
// by the board (host/descriptors.cpp, host/device_tree.cpp,
// host/mappings.cpp, and the GPIO character device of soc/gpio_chardev.cpp);
// off real pace the monotonic clock and the sleeps are the board's. Every
// other path and descriptor goes to the real call unchanged.
#include "host/libc.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <unistd.h>

#include "host/descriptors.h"
#include "host/device_tree.h"
#include "host/mappings.h"
#include "host/platform.h"
#include "host/trap.h"
#include "simboard/platform.h"
#include "soc/clock.h"
#include "soc/gpio_chardev.h"
#include "soc/gpio_model.h"
#include "soc/pi_models.h"

extern "C" {
// Declared by the C library's headers only under fortification.
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
}

namespace {

using simboard::libc;
using simboard::libc_calls;

// The mode argument exists only when the flags create a file.
mode_t creation_mode(int flags, va_list args)
{
    const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return creates ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

int open_path(const char *path, int flags, va_list args, simboard::open_fn &slot, const char *name)
{
    const mode_t mode = creation_mode(flags, args);
    if (const char *device = simboard::board_device(path)) {
        return simboard::open_device(device, flags);
    }
    return libc(slot, name)(path, flags, mode);
}

// Every request on a board descriptor is answered by the kernel's driver
// as the board plays it.
int board_ioctl(int fd, unsigned long request, void *argument)
{
    const simboard::Descriptor d = *simboard::tracked(fd);  // a copy: a line request adds a descriptor
    const int error = simboard::chardev_ioctl(simboard::ChardevFile{fd, d.chip, d.device}, request, argument,
                                              simboard::open_line_request);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

void follow_model(const simboard::PiModel &model)
{
    simboard::mappings_follow_model(model.peripheral_base);
    simboard::device_tree_set(model.ranges, model.ranges_length, model.compatible, model.compatible_length);
    simboard::chardev_set_chip(model.chip_label, model.chip_lines);
    simboard::descriptors_follow_model(model.chip == simboard::GpioChip::rp1);
    simboard::gpio_select_chip(model.chip);
}

}  // namespace

namespace simboard {

void platform_reset()
{
    const PiModel &model = pi_model_at_power_on();
    device_tree_set(model.ranges, model.ranges_length, model.compatible, model.compatible_length);
    descriptors_reset();
    mappings_reset();
    chardev_reset();
    // Open descriptors and trap pages stay: they belong to the process, and
    // a mapping made before still reaches the registers, as on the Pi. The
    // hook stays too: it is the preloaded board's, not the board's state.
}

}  // namespace simboard

extern "C" {

int simboard_set_model(const char *model)
{
    const simboard::PiModel *known = simboard::pi_model(model);
    if (known == nullptr) {
        return -1;
    }
    follow_model(*known);
    return 0;
}

// ------------------------------------------------------- interposed calls

// open and open64: the same call, each with its own real one.
#define SIMBOARD_INTERPOSE_OPEN(name)                                                   \
    __attribute__((visibility("default"))) int name(const char *path, int flags, ...) \
    {                                                                                   \
        va_list args;                                                                   \
        va_start(args, flags);                                                          \
        const int fd = open_path(path, flags, args, libc_calls.name, #name);           \
        va_end(args);                                                                   \
        return fd;                                                                      \
    }
SIMBOARD_INTERPOSE_OPEN(open)
SIMBOARD_INTERPOSE_OPEN(open64)
#undef SIMBOARD_INTERPOSE_OPEN

__attribute__((visibility("default"))) int __open_2(const char *path, int flags)
{
    if (const char *device = simboard::board_device(path)) {
        return simboard::open_device(device, flags);
    }
    return libc(libc_calls.open_2, "__open_2")(path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char *path, int flags)
{
    if (const char *device = simboard::board_device(path)) {
        return simboard::open_device(device, flags);
    }
    return libc(libc_calls.open64_2, "__open64_2")(path, flags);
}

__attribute__((visibility("default"))) FILE *fopen(const char *path, const char *mode)
{
    if (simboard::device_tree_path(path)) {
        return simboard::open_device_tree(path, mode);
    }
    return libc(libc_calls.fopen, "fopen")(path, mode);
}

__attribute__((visibility("default"))) FILE *fopen64(const char *path, const char *mode)
{
    if (simboard::device_tree_path(path)) {
        return simboard::open_device_tree(path, mode);
    }
    return libc(libc_calls.fopen64, "fopen64")(path, mode);
}

__attribute__((visibility("default"))) void *mmap(void *address, size_t length, int prot,
                                                  int flags, int fd, off_t offset) noexcept
{
    if (const simboard::Descriptor *d = simboard::tracked(fd); d != nullptr && (flags & MAP_ANONYMOUS) == 0) {
        // As the C library does: a 32-bit offset is widened with its sign.
        return simboard::map_device(*d, address, length, prot, flags,
                                    static_cast<uint64_t>(static_cast<int64_t>(offset)));
    }
    return libc(libc_calls.mmap, "mmap")(address, length, prot, flags, fd, offset);
}

__attribute__((visibility("default"))) void *mmap64(void *address, size_t length, int prot,
                                                    int flags, int fd, off64_t offset) noexcept
{
    if (const simboard::Descriptor *d = simboard::tracked(fd); d != nullptr && (flags & MAP_ANONYMOUS) == 0) {
        return simboard::map_device(*d, address, length, prot, flags, static_cast<uint64_t>(offset));
    }
    return libc(libc_calls.mmap64, "mmap64")(address, length, prot, flags, fd, offset);
}

__attribute__((visibility("default"))) int munmap(void *address, size_t length) noexcept
{
    const long page = sysconf(_SC_PAGESIZE);
    if (address != nullptr && reinterpret_cast<uintptr_t>(address) % static_cast<uintptr_t>(page) == 0 &&
        length != 0 && simboard::trap_page_owned(address)) {
        const simboard::HostSignalsHeld held;
        simboard::mark_unmapped(address);
        simboard::trap_page_destroy(address);
        return 0;
    }
    const int result = libc(libc_calls.munmap, "munmap")(address, length);
    if (result == 0) {
        const simboard::HostSignalsHeld held;
        simboard::mark_unmapped(address);
    }
    return result;
}

__attribute__((visibility("default"))) int close(int fd)
{
    if (simboard::tracked(fd) != nullptr) {
        const simboard::HostSignalsHeld held;
        simboard::chardev_release(fd);
        simboard::untrack(fd);
    }
    return libc(libc_calls.close, "close")(fd);
}

// In fast and model pace the monotonic clock and the sleeps are the board's.
__attribute__((visibility("default"))) int clock_gettime(clockid_t id, struct timespec *now) noexcept
{
    if (!simboard::clock_host_in_board_time() || id != CLOCK_MONOTONIC) {
        return libc(libc_calls.clock_gettime, "clock_gettime")(id, now);
    }
    const uint64_t ns = simboard::clock_host_reading();
    now->tv_sec = static_cast<time_t>(ns / 1000000000u);
    now->tv_nsec = static_cast<long>(ns % 1000000000u);
    return 0;
}

__attribute__((visibility("default"))) int nanosleep(const struct timespec *length,
                                                     struct timespec *rest)
{
    if (!simboard::clock_host_in_board_time() || length->tv_sec < 0 || length->tv_nsec < 0 ||
        length->tv_nsec > 999999999) {
        return libc(libc_calls.nanosleep, "nanosleep")(length, rest);
    }
    simboard::clock_host_sleep(static_cast<uint64_t>(length->tv_sec) * 1000000000u +
                               static_cast<uint64_t>(length->tv_nsec));
    return 0;
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    if (simboard::tracked(fd) != nullptr) {
        const simboard::HostSignalsHeld held;
        return board_ioctl(fd, request, argument);
    }
    return libc(libc_calls.ioctl, "ioctl")(fd, request, argument);
}

}  // extern "C"
