// The platform files of the simulated board: "/dev/mem", "/dev/gpiomem" and
// "/proc/device-tree/soc/ranges", served by interposing the C library's
// open, fopen, mmap, munmap and close (and their large-file and fortified
// names). Every other path and descriptor goes to the real call unchanged.
//
// This file must see the C library's plain declarations: with 64-bit file
// offsets on a 32-bit system, the headers would rename open to open64 and
// mmap to mmap64, and with fortification they would define open inline.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

#include "host/platform.h"
#include "host/trap.h"
#include "simboard/board.h"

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
const char ranges_path[] = "/proc/device-tree/soc/ranges";

constexpr uint32_t default_peripheral_base = 0x20000000u;
constexpr uint32_t gpio_block_offset = 0x200000u;
const unsigned char default_ranges[12] = {0x7E, 0x00, 0x00, 0x00, 0x20, 0x00,
                                          0x00, 0x00, 0x02, 0x00, 0x00, 0x00};

struct Descriptor {
    int fd;
    const char *device;
    int access;  // O_RDONLY, O_WRONLY or O_RDWR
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
    bool refuse_mem = false;
    bool refuse_gpiomem = false;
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

// ---- the real calls, resolved on first use

using open_fn = int (*)(const char *, int, ...);
using open_2_fn = int (*)(const char *, int);
using fopen_fn = FILE *(*)(const char *, const char *);
using mmap_fn = void *(*)(void *, size_t, int, int, int, off_t);
using mmap64_fn = void *(*)(void *, size_t, int, int, int, off64_t);
using munmap_fn = int (*)(void *, size_t);
using close_fn = int (*)(int);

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

// ---- descriptors

const char *board_device(const char *path)
{
    if (path == nullptr) {
        return nullptr;
    }
    if (strcmp(path, dev_mem) == 0) {
        return dev_mem;
    }
    if (strcmp(path, dev_gpiomem) == 0) {
        return dev_gpiomem;
    }
    return nullptr;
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
int open_device(const char *device, int flags)
{
    Platform &p = platform();
    const bool refused = device == dev_mem ? p.refuse_mem : p.refuse_gpiomem;
    if (refused) {
        errno = EACCES;
        return -1;
    }
    const int fd = real(real_open_slot, "open")("/dev/null", flags & (O_ACCMODE | O_CLOEXEC));
    if (fd < 0) {
        return fd;
    }
    untrack(fd);  // a stale entry of a descriptor closed behind our back
    p.descriptors.push_back(Descriptor{fd, device, flags & O_ACCMODE});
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

FILE *open_ranges(const char *mode)
{
    Platform &p = platform();
    if (!p.ranges_present) {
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
    s->length = p.ranges.size();
    s->position = 0;
    s->bytes = static_cast<unsigned char *>(malloc(s->length > 0 ? s->length : 1));
    if (s->bytes == nullptr) {
        free(s);
        errno = ENOMEM;
        return nullptr;
    }
    if (s->length > 0) {
        memcpy(s->bytes, p.ranges.data(), s->length);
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

// ---- mappings

// mmap of a board descriptor; offset as the caller passed it, widened.
void *map_device(const Descriptor &d, void *address, size_t length, int prot, int flags,
                 uint64_t offset)
{
    Platform &p = platform();
    Mapping m{};
    m.record.device = d.device;
    m.record.offset = offset;
    m.record.length = length;
    m.record.prot = prot;
    m.record.flags = flags;
    const uint32_t gpio_physical = p.peripheral_base + gpio_block_offset;
    m.record.gpio_block =
        (d.device == dev_mem && offset == gpio_physical) || (d.device == dev_gpiomem && offset == 0);

    int error = 0;
    const long page = sysconf(_SC_PAGESIZE);
    if (p.refuse_mmap) {
        error = EPERM;
    } else if (length == 0 || (offset % static_cast<uint64_t>(page)) != 0 ||
               (flags & (MAP_SHARED | MAP_PRIVATE)) == 0) {
        error = EINVAL;
    } else if (d.access == O_WRONLY ||
               ((prot & PROT_WRITE) != 0 && (flags & MAP_SHARED) != 0 && d.access != O_RDWR)) {
        error = EACCES;
    }

    void *result = MAP_FAILED;
    if (error == 0) {
        if (m.record.gpio_block && !p.untrapped_block) {
            result = simboard::trap_page_create();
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
    p.mappings.push_back(m);
    if (result == MAP_FAILED) {
        errno = error;
    } else if (m.record.gpio_block && p.block_mapped_hook != nullptr) {
        const int saved = errno;
        p.block_mapped_hook();
        errno = saved;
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

}  // namespace

// ---------------------------------------------------------------- board side

namespace simboard {

void platform_reset()
{
    Platform &p = platform();
    p.peripheral_base = default_peripheral_base;
    p.ranges.assign(default_ranges, default_ranges + sizeof default_ranges);
    p.ranges_present = true;
    p.refuse_mem = false;
    p.refuse_gpiomem = false;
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
    const char *d = board_device(device);
    if (d == dev_mem) {
        platform().refuse_mem = refuse != 0;
    } else if (d == dev_gpiomem) {
        platform().refuse_gpiomem = refuse != 0;
    }
}

void simboard_refuse_mmap(int refuse) { platform().refuse_mmap = refuse != 0; }

void simboard_set_untrapped_block(int untrapped) { platform().untrapped_block = untrapped != 0; }

size_t simboard_mapping_count(void) { return platform().mappings.size(); }

int simboard_mapping_at(size_t index, struct simboard_mapping *out)
{
    const std::vector<Mapping> &list = platform().mappings;
    if (index >= list.size() || out == nullptr) {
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
    if (path != nullptr && strcmp(path, ranges_path) == 0) {
        return open_ranges(mode);
    }
    return real(real_fopen_slot, "fopen")(path, mode);
}

__attribute__((visibility("default"))) FILE *fopen64(const char *path, const char *mode)
{
    if (path != nullptr && strcmp(path, ranges_path) == 0) {
        return open_ranges(mode);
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
        mark_unmapped(address);
        simboard::trap_page_destroy(address);
        return 0;
    }
    const int result = real(real_munmap_slot, "munmap")(address, length);
    if (result == 0) {
        mark_unmapped(address);
    }
    return result;
}

__attribute__((visibility("default"))) int close(int fd)
{
    untrack(fd);
    return real(real_close_slot, "close")(fd);
}

}  // extern "C"
