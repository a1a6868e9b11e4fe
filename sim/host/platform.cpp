// The platform files of the simulated board: "/dev/mem", "/dev/gpiomem",
// the Pi 5's "/dev/gpiomem0".."4", the GPIO character device
// "/dev/gpiochipN" with its line requests, "/proc/device-tree/compatible"
// and "/proc/device-tree/soc/ranges", served by interposing the C library's
// open, fopen, mmap, munmap, ioctl and close (and their large-file and
// fortified names). Every other path and descriptor goes to the real call
// unchanged.
//
// This file must see the C library's plain declarations: with 64-bit file
// offsets on a 32-bit system, the headers would rename open to open64 and
// mmap to mmap64, and with fortification they would define open inline.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <linux/gpio.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/platform.h"
#include "host/trap.h"
#include "simboard/board.h"
#include "soc/clock.h"
#include "soc/events.h"
#include "soc/gpio_model.h"

#if defined(__USE_FILE_OFFSET64) || defined(__USE_FORTIFY_LEVEL) && __USE_FORTIFY_LEVEL > 0
#error "platform.cpp must be built without _FILE_OFFSET_BITS=64 and _FORTIFY_SOURCE"
#endif

extern "C" {
// Declared by the C library's headers only under fortification.
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
}

namespace {

const char dev_mem[] = "/dev/mem";
const char dev_gpiomem[] = "/dev/gpiomem";
const char dev_gpiomem0[] = "/dev/gpiomem0";
const char ranges_path[] = "/proc/device-tree/soc/ranges";
const char compatible_path[] = "/proc/device-tree/compatible";
const char chip_prefix[] = "/dev/gpiochip";
const char line_device[] = "line";

// The device files, each opening, refused or absent.
const char *const device_paths[] = {dev_mem, dev_gpiomem, dev_gpiomem0, "/dev/gpiomem1",
                                    "/dev/gpiomem2", "/dev/gpiomem3", "/dev/gpiomem4"};
constexpr size_t device_count = sizeof device_paths / sizeof device_paths[0];
constexpr unsigned most_chips = 64;
constexpr unsigned most_lines = 64;

constexpr uint32_t default_peripheral_base = 0x20000000u;
constexpr uint32_t gpio_block_offset = 0x200000u;
const unsigned char default_ranges[12] = {0x7E, 0x00, 0x00, 0x00, 0x20, 0x00,
                                          0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
const char default_compatible[] = "raspberrypi,model-b\0brcm,bcm2835";

struct Descriptor {
    int fd;
    const char *device;
    int access;  // O_RDONLY, O_WRONLY or O_RDWR
    int chip;    // the GPIO chip number of a chip or line descriptor, else -1
    std::vector<unsigned> lines;  // a line request's lines, in request order
};

// The GPIO controller the header's chip stands for.
struct ChipSetup {
    std::string label = "pinctrl-bcm2835";
    unsigned lines = 54;
    unsigned number = 0;
};

struct Mapping {
    simboard_mapping record;
    void *address;  // what mmap returned, nullptr when it failed
};

// Never destroyed: the interposed calls may run after static destructors.
struct Platform {
    uint32_t peripheral_base = default_peripheral_base;
    std::vector<unsigned char> ranges{default_ranges, default_ranges + sizeof default_ranges};
    bool ranges_present = true;
    std::vector<unsigned char> compatible{default_compatible,
                                          default_compatible + sizeof default_compatible};
    bool compatible_present = true;
    int device_state[device_count] = {SIMBOARD_DEVICE_OPENS, SIMBOARD_DEVICE_OPENS};
    int chip_state = SIMBOARD_DEVICE_ABSENT;
    ChipSetup chip;
    std::string held_by[most_lines];  // another consumer's lines
    std::vector<simboard_ioctl> ioctls;
    simboard_way way{};
    bool refuse_mmap = false;
    bool untrapped_block = false;
    std::vector<Descriptor> descriptors;
    std::vector<Mapping> mappings;
    void (*block_mapped_hook)() = nullptr;  // kept across resets: not board state
};

Platform &platform()
{
    static Platform *state = new Platform;
    return *state;
}

// The board's own bookkeeping is not cut by a host signal: a handler that
// ends the run (the preloaded board's) reads it.
class HostSignalsHeld {
public:
    HostSignalsHeld()
    {
        sigset_t all;
        simboard::trap_block_host_signals(&all);
        (void)pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~HostSignalsHeld() { (void)pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    HostSignalsHeld(const HostSignalsHeld &) = delete;
    HostSignalsHeld &operator=(const HostSignalsHeld &) = delete;

private:
    sigset_t saved_;
};

// ---- the real calls, resolved on first use

using open_fn = int (*)(const char *, int, ...);
using open_2_fn = int (*)(const char *, int);
using fopen_fn = FILE *(*)(const char *, const char *);
using mmap_fn = void *(*)(void *, size_t, int, int, int, off_t);
using mmap64_fn = void *(*)(void *, size_t, int, int, int, off64_t);
using munmap_fn = int (*)(void *, size_t);
using close_fn = int (*)(int);
using ioctl_fn = int (*)(int, unsigned long, ...);
using clock_gettime_fn = int (*)(clockid_t, struct timespec *);
using nanosleep_fn = int (*)(const struct timespec *, struct timespec *);

template <typename Fn>
Fn real(Fn &slot, const char *name)
{
    if (slot == nullptr) {
        slot = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
        if (slot == nullptr) {
            static const char message[] = "simboard: cannot find the C library's ";
            (void)!write(2, message, sizeof message - 1);
            (void)!write(2, name, strlen(name));
            (void)!write(2, "\n", 1);
            abort();
        }
    }
    return slot;
}

open_fn real_open_slot, real_open64_slot;
open_2_fn real_open_2_slot, real_open64_2_slot;
fopen_fn real_fopen_slot, real_fopen64_slot;
mmap_fn real_mmap_slot;
mmap64_fn real_mmap64_slot;
munmap_fn real_munmap_slot;
close_fn real_close_slot;
ioctl_fn real_ioctl_slot;
clock_gettime_fn real_clock_gettime_slot;
nanosleep_fn real_nanosleep_slot;

// ---- descriptors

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
    if (length == 0 || length > 2 || strspn(digits, "0123456789") != length ||
        (length > 1 && digits[0] == '0')) {
        return -1;
    }
    const int number = atoi(digits);
    return number < static_cast<int>(most_chips) ? number : -1;
}

// Stable names for the descriptors and records.
const char *chip_path(int number)
{
    static char names[most_chips][24];
    snprintf(names[number], sizeof names[number], "%s%u", chip_prefix, static_cast<unsigned>(number) % most_chips);
    return names[number];
}

const char *board_device(const char *path)
{
    const int index = device_index(path);
    if (index >= 0) {
        return device_paths[index];
    }
    const int chip = chip_number(path);
    return chip >= 0 ? chip_path(chip) : nullptr;
}

Descriptor *tracked(int fd)
{
    for (Descriptor &d : platform().descriptors) {
        if (d.fd == fd) {
            return &d;
        }
    }
    return nullptr;
}

void untrack(int fd)
{
    std::vector<Descriptor> &list = platform().descriptors;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].fd == fd) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// A board device opens as a real descriptor of "/dev/null", which the
// board tracks; refused, it fails as a device without permission does.
int device_state(const char *device)
{
    const Platform &p = platform();
    const int index = device_index(device);
    if (index >= 0) {
        return p.device_state[index];
    }
    const int chip = chip_number(device);
    return chip >= 0 && static_cast<unsigned>(chip) <= p.chip.number ? p.chip_state : SIMBOARD_DEVICE_ABSENT;
}

int track_null_descriptor(const char *device, int flags, int chip)
{
    const int fd = real(real_open_slot, "open")("/dev/null", flags & (O_ACCMODE | O_CLOEXEC));
    if (fd < 0) {
        return fd;
    }
    untrack(fd);  // a stale entry of a descriptor closed behind our back
    platform().descriptors.push_back(Descriptor{fd, device, flags & O_ACCMODE, chip, {}});
    return fd;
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
    Platform &p = platform();
    if (fd >= 0 && chip >= 0 && static_cast<unsigned>(chip) == p.chip.number && p.block_mapped_hook != nullptr) {
        p.block_mapped_hook();  // the pins are about to be reached through it
        errno = 0;
    }
    return fd;
}

// ---- the ranges file, a read-only stream over its own copy of the bytes

struct RangesStream {
    unsigned char *bytes;
    size_t length;
    size_t position;
};

ssize_t ranges_read(void *cookie, char *buffer, size_t size)
{
    auto *s = static_cast<RangesStream *>(cookie);
    if (s->position >= s->length) {
        return 0;
    }
    size_t n = s->length - s->position;
    if (n > size) {
        n = size;
    }
    memcpy(buffer, s->bytes + s->position, n);
    s->position += n;
    return static_cast<ssize_t>(n);
}

// Like a regular file: any position at or after 0, reads past the end see
// the end of file.
int ranges_seek(void *cookie, off64_t *offset, int whence)
{
    auto *s = static_cast<RangesStream *>(cookie);
    off64_t origin = 0;
    if (whence == SEEK_CUR) {
        origin = static_cast<off64_t>(s->position);
    } else if (whence == SEEK_END) {
        origin = static_cast<off64_t>(s->length);
    } else if (whence != SEEK_SET) {
        errno = EINVAL;
        return -1;
    }
    const off64_t target = origin + *offset;
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    s->position = static_cast<size_t>(target);
    *offset = target;
    return 0;
}

int ranges_close(void *cookie)
{
    auto *s = static_cast<RangesStream *>(cookie);
    free(s->bytes);
    free(s);
    return 0;
}

FILE *open_tree_file(const std::vector<unsigned char> &contents, bool present, const char *mode)
{
    const HostSignalsHeld held;
    if (!present) {
        errno = ENOENT;
        return nullptr;
    }
    if (mode == nullptr || mode[0] != 'r' || strchr(mode, '+') != nullptr) {
        errno = EACCES;  // the device tree is read-only
        return nullptr;
    }
    auto *s = static_cast<RangesStream *>(malloc(sizeof(RangesStream)));
    if (s == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    s->length = contents.size();
    s->position = 0;
    s->bytes = static_cast<unsigned char *>(malloc(s->length > 0 ? s->length : 1));
    if (s->bytes == nullptr) {
        free(s);
        errno = ENOMEM;
        return nullptr;
    }
    if (s->length > 0) {
        memcpy(s->bytes, contents.data(), s->length);
    }
    cookie_io_functions_t io{};
    io.read = ranges_read;
    io.write = nullptr;
    io.seek = ranges_seek;
    io.close = ranges_close;
    FILE *stream = fopencookie(s, "r", io);
    if (stream == nullptr) {
        free(s->bytes);
        free(s);
    }
    return stream;
}

FILE *open_device_tree(const char *path, const char *mode)
{
    const Platform &p = platform();
    if (strcmp(path, ranges_path) == 0) {
        return open_tree_file(p.ranges, p.ranges_present, mode);
    }
    return open_tree_file(p.compatible, p.compatible_present, mode);
}

bool device_tree_path(const char *path)
{
    return path != nullptr && (strcmp(path, ranges_path) == 0 || strcmp(path, compatible_path) == 0);
}

// ---- mappings

// The GPIO block of the BCM283x, or the RP1 window of the Pi 5.
bool maps_gpio(const Descriptor &d, uint64_t offset)
{
    const Platform &p = platform();
    if (simboard::gpio_chip() == simboard::GpioChip::rp1) {
        return (d.device == dev_mem && offset == SIMBOARD_RP1_WINDOW_PHYSICAL) ||
               (d.device == dev_gpiomem0 && offset == 0);
    }
    const uint32_t gpio_physical = p.peripheral_base + gpio_block_offset;
    return (d.device == dev_mem && offset == gpio_physical) || (d.device == dev_gpiomem && offset == 0);
}

void *trap_for(size_t length)
{
    if (simboard::gpio_chip() == simboard::GpioChip::rp1) {
        return simboard::trap_region_create(length);
    }
    return simboard::trap_page_create();
}

// mmap of a board descriptor; offset as the caller passed it, widened.
void *map_device(const Descriptor &d, void *address, size_t length, int prot, int flags,
                 uint64_t offset)
{
    const HostSignalsHeld held;
    Platform &p = platform();
    Mapping m{};
    m.record.device = d.device;
    m.record.offset = offset;
    m.record.length = length;
    m.record.prot = prot;
    m.record.flags = flags;
    m.record.gpio_block = maps_gpio(d, offset);
    const bool rp1 = simboard::gpio_chip() == simboard::GpioChip::rp1;

    int error = 0;
    const long page = sysconf(_SC_PAGESIZE);
    if (p.refuse_mmap) {
        error = EPERM;
    } else if (length == 0 || (offset % static_cast<uint64_t>(page)) != 0 ||
               (flags & (MAP_SHARED | MAP_PRIVATE)) == 0 ||
               (rp1 && m.record.gpio_block && length > SIMBOARD_RP1_WINDOW_LENGTH)) {
        error = EINVAL;
    } else if (d.access == O_WRONLY ||
               ((prot & PROT_WRITE) != 0 && (flags & MAP_SHARED) != 0 && d.access != O_RDWR)) {
        error = EACCES;
    }

    void *result = MAP_FAILED;
    if (error == 0) {
        if (m.record.gpio_block && !p.untrapped_block) {
            result = trap_for(length);
            if (result == nullptr) {
                result = MAP_FAILED;
                error = ENOMEM;
            }
        } else {
            result = real(real_mmap_slot, "mmap")(address, length, PROT_READ | PROT_WRITE,
                                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (result == MAP_FAILED) {
                error = errno;
            }
        }
    }
    m.record.failed = result == MAP_FAILED;
    m.address = result == MAP_FAILED ? nullptr : result;
    simboard::events().mapped(m.record);
    // Without logs only the live mappings are kept, for munmap to find.
    if (simboard::logs_kept() || !m.record.failed) {
        p.mappings.push_back(m);
    }
    if (result == MAP_FAILED) {
        errno = error;
    } else if (m.record.gpio_block) {
        p.way = simboard_way{SIMBOARD_WAY_MAPPING, d.device, offset, 0};
        if (p.block_mapped_hook != nullptr) {
            const int saved = errno;
            p.block_mapped_hook();
            errno = saved;
        }
    }
    return result;
}

void mark_unmapped(void *address)
{
    std::vector<Mapping> &list = platform().mappings;
    for (size_t i = list.size(); i-- > 0;) {
        Mapping &m = list[i];
        if (m.address == address && !m.record.failed && !m.record.unmapped) {
            m.record.unmapped = 1;
            if (!simboard::logs_kept()) {
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            }
            return;
        }
    }
}

// The mode argument exists only when the flags create a file.
mode_t creation_mode(int flags, va_list args)
{
    const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return creates ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

int open_path(const char *path, int flags, mode_t mode, open_fn &slot, const char *name)
{
    if (const char *device = board_device(path)) {
        return open_device(device, flags);
    }
    return real(slot, name)(path, flags, mode);
}


// ---- the GPIO character device, as the kernel's v2 interface answers

constexpr char other_chip_label[] = "gpio-brcmstb@107d508500";
constexpr unsigned other_chip_lines = 32;

bool header_chip(const Descriptor &d) { return d.chip == static_cast<int>(platform().chip.number); }

unsigned chip_lines(const Descriptor &d) { return header_chip(d) ? platform().chip.lines : other_chip_lines; }

// The line request holding a line of the header's chip, or nullptr.
const Descriptor *holder_of(unsigned line)
{
    for (const Descriptor &d : platform().descriptors) {
        for (const unsigned held : d.lines) {
            if (held == line && header_chip(d)) {
                return &d;
            }
        }
    }
    return nullptr;
}

void copy_name(char *to, size_t capacity, const char *from)
{
    snprintf(to, capacity, "%s", from);
}

int chip_info(const Descriptor &d, gpiochip_info *info, uint64_t &)
{
    memset(info, 0, sizeof *info);
    copy_name(info->name, sizeof info->name, d.device + 5);
    copy_name(info->label, sizeof info->label, header_chip(d) ? platform().chip.label.c_str() : other_chip_label);
    info->lines = chip_lines(d);
    return 0;
}

int line_info(const Descriptor &d, gpio_v2_line_info *info, uint64_t &touched)
{
    const uint32_t line = info->offset;
    if (line >= chip_lines(d)) {
        return EINVAL;
    }
    memset(info, 0, sizeof *info);
    info->offset = line;
    touched = line < 64 ? uint64_t{1} << line : 0;
    snprintf(info->name, sizeof info->name, "GPIO%u", line);
    const bool ours = header_chip(d);
    const std::string &other = platform().held_by[line < most_lines ? line : 0];
    const bool output = ours && simboard::gpio_is_output(line);
    info->flags = output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
    if (ours && line < most_lines && !other.empty()) {
        info->flags |= GPIO_V2_LINE_FLAG_USED;
        copy_name(info->consumer, sizeof info->consumer, other.c_str());
    } else if (ours && holder_of(line) != nullptr) {
        info->flags |= GPIO_V2_LINE_FLAG_USED;
    }
    return 0;
}

// The output value of the index'th line of a request, as its config says.
int config_value(const gpio_v2_line_config &config, size_t index)
{
    for (uint32_t a = 0; a < config.num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; ++a) {
        const gpio_v2_line_config_attribute &attr = config.attrs[a];
        if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && ((attr.mask >> index) & 1) != 0) {
            return static_cast<int>((attr.attr.values >> index) & 1);
        }
    }
    return 0;
}

int check_config(const gpio_v2_line_config &config)
{
    const uint64_t direction = config.flags & (GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT);
    if (direction == (GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT) ||
        config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX) {
        return EINVAL;
    }
    return 0;
}

// The kernel's driver makes each line the software GPIO it was asked for.
void apply_config(const std::vector<unsigned> &lines, const gpio_v2_line_config &config)
{
    for (size_t index = 0; index < lines.size(); ++index) {
        if ((config.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0) {
            simboard::gpio_kernel_configure(lines[index], true, config_value(config, index));
        } else if ((config.flags & GPIO_V2_LINE_FLAG_INPUT) != 0) {
            simboard::gpio_kernel_configure(lines[index], false, simboard_pin_latch(lines[index]));
        }
    }
}

int check_request(const Descriptor &d, const gpio_v2_line_request &request, uint64_t &touched)
{
    if (!header_chip(d) || request.num_lines == 0 || request.num_lines > GPIO_V2_LINES_MAX) {
        return EINVAL;
    }
    for (uint32_t i = 0; i < request.num_lines; ++i) {
        const uint32_t line = request.offsets[i];
        if (line >= chip_lines(d)) {
            return EINVAL;
        }
        touched |= uint64_t{1} << line;
    }
    for (uint32_t i = 0; i < request.num_lines; ++i) {
        const uint32_t line = request.offsets[i];
        if (!platform().held_by[line].empty() || holder_of(line) != nullptr) {
            return EBUSY;
        }
    }
    return check_config(request.config);
}

int get_line(const Descriptor &chip, gpio_v2_line_request *request, uint64_t &touched)
{
    const int error = check_request(chip, *request, touched);
    if (error != 0) {
        return error;
    }
    std::vector<unsigned> lines(request->offsets, request->offsets + request->num_lines);
    const int fd = track_null_descriptor(line_device, O_RDWR, chip.chip);
    if (fd < 0) {
        return errno;
    }
    // The vector of chip may have moved: find the new descriptor by its number.
    tracked(fd)->lines = lines;
    apply_config(lines, request->config);
    request->fd = fd;
    simboard_way &way = platform().way;
    if (way.kind != SIMBOARD_WAY_CHARDEV) {
        way = simboard_way{SIMBOARD_WAY_CHARDEV, chip_path(chip.chip), 0, 0};
    }
    way.lines |= touched;
    return 0;
}

uint64_t lines_of(const Descriptor &d, uint64_t mask)
{
    uint64_t lines = 0;
    for (size_t index = 0; index < d.lines.size() && index < 64; ++index) {
        if (((mask >> index) & 1) != 0) {
            lines |= uint64_t{1} << d.lines[index];
        }
    }
    return lines;
}

int set_values(const Descriptor &d, const gpio_v2_line_values *values, uint64_t &touched)
{
    touched = lines_of(d, values->mask);
    for (size_t index = 0; index < d.lines.size(); ++index) {
        if (((values->mask >> index) & 1) != 0 && !simboard::gpio_is_output(d.lines[index])) {
            return EPERM;
        }
    }
    for (size_t index = 0; index < d.lines.size(); ++index) {
        if (((values->mask >> index) & 1) != 0) {
            simboard::gpio_kernel_set_latch(d.lines[index], static_cast<int>((values->bits >> index) & 1));
        }
    }
    return 0;
}

int get_values(const Descriptor &d, gpio_v2_line_values *values, uint64_t &touched)
{
    touched = lines_of(d, values->mask);
    uint64_t bits = 0;
    for (size_t index = 0; index < d.lines.size(); ++index) {
        if (((values->mask >> index) & 1) != 0 && simboard::gpio_level(d.lines[index]) != 0) {
            bits |= uint64_t{1} << index;
        }
    }
    values->bits = bits;
    return 0;
}

int set_config(const Descriptor &d, const gpio_v2_line_config *config, uint64_t &touched)
{
    touched = lines_of(d, ~uint64_t{0});
    const int error = check_config(*config);
    if (error == 0) {
        apply_config(d.lines, *config);
    }
    return error;
}

int chip_ioctl(const Descriptor &d, unsigned long request, void *argument, uint64_t &touched)
{
    switch (request) {
    case GPIO_GET_CHIPINFO_IOCTL: return chip_info(d, static_cast<gpiochip_info *>(argument), touched);
    case GPIO_V2_GET_LINEINFO_IOCTL: return line_info(d, static_cast<gpio_v2_line_info *>(argument), touched);
    case GPIO_V2_GET_LINE_IOCTL: return get_line(d, static_cast<gpio_v2_line_request *>(argument), touched);
    default: return ENOTTY;
    }
}

int line_ioctl(const Descriptor &d, unsigned long request, void *argument, uint64_t &touched)
{
    switch (request) {
    case GPIO_V2_LINE_SET_VALUES_IOCTL:
        return set_values(d, static_cast<const gpio_v2_line_values *>(argument), touched);
    case GPIO_V2_LINE_GET_VALUES_IOCTL:
        return get_values(d, static_cast<gpio_v2_line_values *>(argument), touched);
    case GPIO_V2_LINE_SET_CONFIG_IOCTL:
        return set_config(d, static_cast<const gpio_v2_line_config *>(argument), touched);
    default: return ENOTTY;
    }
}

// Every request on a board descriptor is answered here and logged.
int board_ioctl(int fd, unsigned long request, void *argument)
{
    const Descriptor d = *tracked(fd);  // a copy: a line request adds a descriptor
    uint64_t touched = 0;
    int error = EFAULT;
    simboard::clock_step_ioctl();  // the kernel's access to the pins takes board time too
    if (argument != nullptr) {
        if (d.device == line_device) {
            error = line_ioctl(d, request, argument, touched);
        } else if (d.chip >= 0) {
            error = chip_ioctl(d, request, argument, touched);
        } else {
            error = ENOTTY;
        }
    }
    if (simboard::logs_kept()) {
        platform().ioctls.push_back(simboard_ioctl{request, d.device, touched, error});
    }
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

// Closing a line request gives its lines back; the kernel's driver returns
// them to inputs.
void release_lines(int fd)
{
    const Descriptor *d = tracked(fd);
    if (d == nullptr || d->device != line_device) {
        return;
    }
    const std::vector<unsigned> lines = d->lines;
    untrack(fd);
    for (const unsigned line : lines) {
        simboard::gpio_kernel_configure(line, false, simboard_pin_latch(line));
    }
}

// ---- the models of the Pi

struct PiModel {
    const char *name;
    uint32_t base;
    const unsigned char *ranges;  // nullptr: no soc/ranges
    size_t ranges_length;
    const char *compatible;
    size_t compatible_length;
    simboard::GpioChip chip;
    const char *label;
    unsigned lines;
};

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

constexpr PiModel pi_models[] = {
    {"pi1", 0x20000000u, ranges_bcm2835, sizeof ranges_bcm2835, compatible_pi1, sizeof compatible_pi1,
     simboard::GpioChip::bcm283x, "pinctrl-bcm2835", 54},
    {"pi2", 0x3F000000u, ranges_bcm2836_7, sizeof ranges_bcm2836_7, compatible_pi2, sizeof compatible_pi2,
     simboard::GpioChip::bcm283x, "pinctrl-bcm2835", 54},
    {"pi3", 0x3F000000u, ranges_bcm2836_7, sizeof ranges_bcm2836_7, compatible_pi3, sizeof compatible_pi3,
     simboard::GpioChip::bcm283x, "pinctrl-bcm2835", 54},
    {"pi4", 0xFE000000u, ranges_bcm2711, sizeof ranges_bcm2711, compatible_pi4, sizeof compatible_pi4,
     simboard::GpioChip::bcm283x, "pinctrl-bcm2711", 58},
    {"pi5", 0x20000000u, ranges_bcm2712, sizeof ranges_bcm2712, compatible_pi5, sizeof compatible_pi5,
     simboard::GpioChip::rp1, "pinctrl-rp1", 54},
};

void apply_model(const PiModel &model)
{
    Platform &p = platform();
    p.peripheral_base = model.base;
    p.ranges.assign(model.ranges, model.ranges + model.ranges_length);
    p.ranges_present = true;
    p.compatible.assign(model.compatible, model.compatible + model.compatible_length);
    p.compatible_present = true;
    p.chip.label = model.label;
    p.chip.lines = model.lines;
    const bool rp1 = model.chip == simboard::GpioChip::rp1;
    for (size_t i = 0; i < device_count; ++i) {
        const bool present = i == 0 || (rp1 ? i >= 2 : i == 1);
        p.device_state[i] = present ? SIMBOARD_DEVICE_OPENS : SIMBOARD_DEVICE_ABSENT;
    }
    simboard::gpio_select_chip(model.chip);
}

}  // namespace

// ---------------------------------------------------------------- board side

namespace simboard {

void platform_reset()
{
    Platform &p = platform();
    p.peripheral_base = default_peripheral_base;
    p.ranges.assign(default_ranges, default_ranges + sizeof default_ranges);
    p.ranges_present = true;
    p.compatible.assign(default_compatible, default_compatible + sizeof default_compatible);
    p.compatible_present = true;
    for (size_t i = 0; i < device_count; ++i) {
        p.device_state[i] = i < 2 ? SIMBOARD_DEVICE_OPENS : SIMBOARD_DEVICE_ABSENT;
    }
    p.chip_state = SIMBOARD_DEVICE_ABSENT;
    p.chip = ChipSetup{};
    for (std::string &holder : p.held_by) {
        holder.clear();
    }
    p.ioctls.clear();
    p.way = simboard_way{};
    p.refuse_mmap = false;
    p.untrapped_block = false;
    p.mappings.clear();
    // Open descriptors and trap pages stay: they belong to the process, and
    // a mapping made before still reaches the registers, as on the Pi. The
    // hook stays too: it is the preloaded board's, not the board's state.
}

void platform_set_block_mapped_hook(void (*hook)()) { platform().block_mapped_hook = hook; }

}  // namespace simboard

extern "C" {

void simboard_set_peripheral_base(uint32_t base) { platform().peripheral_base = base; }

void simboard_set_ranges(const void *bytes, size_t length)
{
    Platform &p = platform();
    const auto *b = static_cast<const unsigned char *>(bytes);
    if (b == nullptr) {
        length = 0;
    }
    p.ranges.assign(b, b + length);
    p.ranges_present = true;
}

void simboard_remove_ranges(void) { platform().ranges_present = false; }

void simboard_refuse_open(const char *device, int refuse)
{
    (void)simboard_set_device(device, refuse != 0 ? SIMBOARD_DEVICE_REFUSED : SIMBOARD_DEVICE_OPENS);
}

int simboard_set_device(const char *device, int state)
{
    if (state < SIMBOARD_DEVICE_OPENS || state > SIMBOARD_DEVICE_ABSENT) {
        return -1;
    }
    const int index = device_index(device);
    if (index >= 0) {
        platform().device_state[index] = state;
        return 0;
    }
    if (device != nullptr && strcmp(device, chip_prefix) == 0) {
        platform().chip_state = state;
        return 0;
    }
    return -1;
}

int simboard_set_model(const char *model)
{
    for (const PiModel &known : pi_models) {
        if (model != nullptr && strcmp(model, known.name) == 0) {
            apply_model(known);
            return 0;
        }
    }
    return -1;
}

void simboard_set_compatible(const void *bytes, size_t length)
{
    Platform &p = platform();
    const auto *b = static_cast<const unsigned char *>(bytes);
    p.compatible.assign(b, b == nullptr ? b : b + length);
    p.compatible_present = true;
}

void simboard_remove_compatible(void) { platform().compatible_present = false; }

void simboard_set_gpiochip_number(unsigned number)
{
    platform().chip.number = number < most_chips ? number : most_chips - 1;
}

void simboard_hold_line(unsigned line, const char *consumer)
{
    if (line < most_lines) {
        platform().held_by[line] = consumer != nullptr ? consumer : "";
    }
}

size_t simboard_ioctl_count(void) { return platform().ioctls.size(); }

int simboard_ioctl_at(size_t index, struct simboard_ioctl *out)
{
    const std::vector<simboard_ioctl> &list = platform().ioctls;
    if (index >= list.size() || out == nullptr) {
        return -1;
    }
    *out = list[index];
    return 0;
}

void simboard_pin_way(struct simboard_way *out)
{
    if (out != nullptr) {
        *out = platform().way;
    }
}

void simboard_refuse_mmap(int refuse) { platform().refuse_mmap = refuse != 0; }

void simboard_set_untrapped_block(int untrapped) { platform().untrapped_block = untrapped != 0; }

size_t simboard_mapping_count(void)
{
    return simboard::logs_kept() ? platform().mappings.size() : 0;
}

int simboard_mapping_at(size_t index, struct simboard_mapping *out)
{
    const std::vector<Mapping> &list = platform().mappings;
    if (index >= simboard_mapping_count() || out == nullptr) {
        return -1;
    }
    *out = list[index].record;
    return 0;
}

size_t simboard_open_descriptors(void) { return platform().descriptors.size(); }

// ------------------------------------------------------- interposed calls

__attribute__((visibility("default"))) int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = creation_mode(flags, args);
    va_end(args);
    return open_path(path, flags, mode, real_open_slot, "open");
}

__attribute__((visibility("default"))) int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = creation_mode(flags, args);
    va_end(args);
    return open_path(path, flags, mode, real_open64_slot, "open64");
}

__attribute__((visibility("default"))) int __open_2(const char *path, int flags)
{
    if (const char *device = board_device(path)) {
        return open_device(device, flags);
    }
    return real(real_open_2_slot, "__open_2")(path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char *path, int flags)
{
    if (const char *device = board_device(path)) {
        return open_device(device, flags);
    }
    return real(real_open64_2_slot, "__open64_2")(path, flags);
}

__attribute__((visibility("default"))) FILE *fopen(const char *path, const char *mode)
{
    if (device_tree_path(path)) {
        return open_device_tree(path, mode);
    }
    return real(real_fopen_slot, "fopen")(path, mode);
}

__attribute__((visibility("default"))) FILE *fopen64(const char *path, const char *mode)
{
    if (device_tree_path(path)) {
        return open_device_tree(path, mode);
    }
    return real(real_fopen64_slot, "fopen64")(path, mode);
}

__attribute__((visibility("default"))) void *mmap(void *address, size_t length, int prot,
                                                  int flags, int fd, off_t offset) noexcept
{
    if (const Descriptor *d = tracked(fd); d != nullptr && (flags & MAP_ANONYMOUS) == 0) {
        // As the C library does: a 32-bit offset is widened with its sign.
        return map_device(*d, address, length, prot, flags,
                          static_cast<uint64_t>(static_cast<int64_t>(offset)));
    }
    return real(real_mmap_slot, "mmap")(address, length, prot, flags, fd, offset);
}

__attribute__((visibility("default"))) void *mmap64(void *address, size_t length, int prot,
                                                    int flags, int fd, off64_t offset) noexcept
{
    if (const Descriptor *d = tracked(fd); d != nullptr && (flags & MAP_ANONYMOUS) == 0) {
        return map_device(*d, address, length, prot, flags, static_cast<uint64_t>(offset));
    }
    return real(real_mmap64_slot, "mmap64")(address, length, prot, flags, fd, offset);
}

__attribute__((visibility("default"))) int munmap(void *address, size_t length) noexcept
{
    const long page = sysconf(_SC_PAGESIZE);
    if (address != nullptr && reinterpret_cast<uintptr_t>(address) % static_cast<uintptr_t>(page) == 0 &&
        length != 0 && simboard::trap_page_owned(address)) {
        const HostSignalsHeld held;
        mark_unmapped(address);
        simboard::trap_page_destroy(address);
        return 0;
    }
    const int result = real(real_munmap_slot, "munmap")(address, length);
    if (result == 0) {
        const HostSignalsHeld held;
        mark_unmapped(address);
    }
    return result;
}

__attribute__((visibility("default"))) int close(int fd)
{
    if (tracked(fd) != nullptr) {
        const HostSignalsHeld held;
        release_lines(fd);
        untrack(fd);
    }
    return real(real_close_slot, "close")(fd);
}

// In model pace the monotonic clock and the sleeps are the board's.
__attribute__((visibility("default"))) int clock_gettime(clockid_t id, struct timespec *now) noexcept
{
    if (!simboard::clock_model_pace() || id != CLOCK_MONOTONIC) {
        return real(real_clock_gettime_slot, "clock_gettime")(id, now);
    }
    const uint64_t ns = simboard::clock_host_reading();
    now->tv_sec = static_cast<time_t>(ns / 1000000000u);
    now->tv_nsec = static_cast<long>(ns % 1000000000u);
    return 0;
}

__attribute__((visibility("default"))) int nanosleep(const struct timespec *length,
                                                     struct timespec *rest)
{
    if (!simboard::clock_model_pace() || length->tv_sec < 0 || length->tv_nsec < 0 ||
        length->tv_nsec > 999999999) {
        return real(real_nanosleep_slot, "nanosleep")(length, rest);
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
    if (tracked(fd) != nullptr) {
        const HostSignalsHeld held;
        return board_ioctl(fd, request, argument);
    }
    return real(real_ioctl_slot, "ioctl")(fd, request, argument);
}

}  // extern "C"
