#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "gpio_way.h"

namespace {

void *mapping;
size_t mapping_length;

// Keeps one mapping: a repeated init must not use up a 32-bit address space.
void take_mapping(void *made, size_t length)
{
    void *previous = mapping;
    const size_t previous_length = mapping_length;
    mapping = made;
    mapping_length = length;
    if (previous != nullptr) {
        (void)munmap(previous, previous_length);
    }
}

}  // namespace

// The first device that opens is mapped; the descriptor is closed right
// after the mapping call, whatever it returned.
volatile uint32_t *gpio_map_first(const gpio_window *windows, size_t count, size_t length,
                                  gpio_attempts &attempts)
{
    for (size_t i = 0; i < count; ++i) {
        const int fd = open(windows[i].device, O_RDWR | O_SYNC);
        if (fd < 0) {
            attempts.gpiomem0_refused |= (errno == EACCES || errno == EPERM) &&
                                         strcmp(windows[i].device, "/dev/gpiomem0") == 0;
            continue;
        }
        void *made = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, windows[i].offset);
        (void)close(fd);
        if (made != MAP_FAILED) {
            take_mapping(made, length);
            return static_cast<volatile uint32_t *>(made);
        }
        attempts.mmap_failed = true;
        attempts.mmap_result = static_cast<int>(reinterpret_cast<intptr_t>(made));
        return nullptr;
    }
    return nullptr;
}
