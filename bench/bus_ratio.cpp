// spi_byte beside its floor, for any architecture (under qemu too): no
// benchmark library, no simulated board. The block the library maps is a
// page of plain memory served here in place of "/dev/mem". Prints the
// ratio of the fastest batch of each, short batches run in turns, so that
// both meet the same load on a shared machine and interruptions drop out.
//   bus_ratio [ROUNDS]
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "floor.h"
#include "spi_driver.h"

namespace {

int block_descriptor = -1;

int open_device(const char *path, int flags)
{
    if (strcmp(path, "/dev/mem") == 0 || strcmp(path, "/dev/gpiomem") == 0) {
        block_descriptor = ::openat(AT_FDCWD, "/dev/null", O_RDONLY);
        return block_descriptor;
    }
    return ::openat(AT_FDCWD, path, flags);
}

using mmap_fn = void *(*)(void *, size_t, int, int, int, off64_t);

void *map(void *address, size_t length, int prot, int flags, int fd, off64_t offset)
{
    static const auto real = reinterpret_cast<mmap_fn>(dlsym(RTLD_NEXT, "mmap64"));
    if (fd >= 0 && fd == block_descriptor) {
        return real(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    return real(address, length, prot, flags, fd, offset);
}

alignas(4096) volatile uint32_t floor_words[1024];
const bench::FloorBlock floor_block = {floor_words + 0x1C / 4, floor_words + 0x28 / 4, floor_words + 0x34 / 4,
                                       1u << 7, 1u << 11, 1u << 10, 1u << 9};

template <typename Driver, typename Floor>
double fastest_ratio(int rounds, Driver driver, Floor floor)
{
    bench::SideBySide turns;
    for (int round = 0; round < rounds; ++round) {
        (void)turns.turn(driver, floor);
    }
    if (turns.stood_still) {
        bench::clock_stood_still("bus_ratio", "a batch of spi_byte or its floor");
    }
    return turns.ratio();
}

volatile int sink;

}  // namespace

// The library's platform calls come here first.
extern "C" {
int open(const char *path, int flags, ...) { return open_device(path, flags); }
int open64(const char *path, int flags, ...) { return open_device(path, flags); }
void *mmap64(void *address, size_t length, int prot, int flags, int fd, off64_t offset)
{
    return map(address, length, prot, flags, fd, offset);
}
#if !defined(__arm__)  // where off_t is 64 bits, the library calls mmap itself
void *mmap(void *address, size_t length, int prot, int flags, int fd, off_t offset)
{
    return map(address, length, prot, flags, fd, offset);
}
#endif
}

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 20000;
    if (rounds <= 0) {
        fprintf(stderr, "usage: bus_ratio [ROUNDS]\n");
        return 2;
    }
    spi_config bus = {7, 11, 10, 9, 0, 0, 0, 0, 0, 0};  // the transceiver's bus, zero waits
    spi_init(&bus);
    const double ratio = fastest_ratio(
        rounds, [] { sink = spi_byte(0xA5); }, [] { sink = bench::floor_byte(floor_block, 0xA5); });
    const double issue_ratio = fastest_ratio(
        rounds, [] { sink = spi_byte(0xA5); }, [] { sink = bench::issue_floor_byte(floor_block, 0xA5); });
    printf("spi_byte / floor (3 stores, 2 loads a bit): %.3f\n", ratio);
    printf("spi_byte / three stores and one load a bit: %.3f\n", issue_ratio);
    return 0;
}
