/*
 * Serves mmap on board descriptors and keeps the record of it. A request is checked as the kernel
 * would check it, then gets trap pages if it reaches the GPIO registers or plain anonymous memory
 * if not; the result is recorded, listeners are told, and a successful GPIO mapping also runs the
 * hook. Unmapping later finds the entry by its address. The settings and the list share one
 * object, which a reset returns to its power-on values except for the hook.
 */
#include "host/libc.h"

#include "host/mappings.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "host/platform.h"
#include "host/trap.h"
#include "simboard/gpio.h"
#include "simboard/platform.h"
#include "soc/events.h"
#include "soc/gpio_chardev.h"
#include "soc/gpio_model.h"
#include "soc/pi_models.h"

namespace simboard {
namespace {

constexpr uint32_t gpio_block_offset = 0x200000u;

struct Mapping {
    simboard_mapping record;
    void *address;  // what mmap returned, nullptr when it failed
};

// Never destroyed: the interposed calls may run after static destructors.
struct Mappings {
    uint32_t peripheral_base = pi_model_at_power_on().peripheral_base;
    bool refuse_mmap = false;
    // When set, a GPIO mapping gets plain memory, though its record still says gpio_block.
    bool untrapped_block = false;
    std::vector<Mapping> list;
    void (*block_mapped_hook)() = nullptr;  // kept across resets: not board state
};

Mappings &mappings()
{
    static Mappings *state = new Mappings;
    return *state;
}

// The GPIO block of the BCM283x, or the RP1 window of the Pi 5.
bool maps_gpio(const Descriptor &d, uint64_t offset)
{
    if (gpio_chip() == GpioChip::rp1) {
        return (d.device == dev_mem && offset == SIMBOARD_RP1_WINDOW_PHYSICAL) ||
               (d.device == dev_gpiomem0 && offset == 0);
    }
    // With a peripheral base of 0x20000000, "/dev/mem" must be mapped at exactly 0x20200000 to
    // count; "/dev/gpiomem" starts at the block, so its offset is 0.
    const uint32_t gpio_physical = mappings().peripheral_base + gpio_block_offset;
    return (d.device == dev_mem && offset == gpio_physical) || (d.device == dev_gpiomem && offset == 0);
}

// Only the RP1 window takes the caller's length; the other chips get one trap page whatever length
// was asked for.
void *trap_for(size_t length)
{
    if (gpio_chip() == GpioChip::rp1) {
        return trap_region_create(length);
    }
    return trap_page_create();
}

}  // namespace

void *map_device(const Descriptor &d, void *address, size_t length, int prot, int flags, uint64_t offset)
{
    const HostSignalsHeld held;
    Mappings &p = mappings();
    Mapping m{};
    m.record.device = d.device;
    m.record.offset = offset;
    m.record.length = length;
    m.record.prot = prot;
    m.record.flags = flags;
    m.record.gpio_block = maps_gpio(d, offset);
    const bool rp1 = gpio_chip() == GpioChip::rp1;

    int error = 0;
    const long page = sysconf(_SC_PAGESIZE);
    // The tests run in order and the first match sets errno, so a refusal gives EPERM even for a
    // request that is also invalid.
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
            // The caller's prot and flags are only recorded: the memory is always private,
            // readable and writable. Going through libc avoids the board's own mmap.
            result = libc(libc_calls.mmap, "mmap")(address, length, PROT_READ | PROT_WRITE,
                                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (result == MAP_FAILED) {
                error = errno;
            }
        }
    }
    m.record.failed = result == MAP_FAILED;
    m.address = result == MAP_FAILED ? nullptr : result;
    const DeviceMapping told{m.record.device, m.record.offset, m.record.gpio_block != 0, m.record.failed != 0};
    // Listeners hear of failed mappings too, with the failure marked.
    soc_listeners().each([&](PinListener &listener) { listener.device_mapped(told); });
    // Without logs only the live mappings are kept, for munmap to find.
    if (logs_kept() || !m.record.failed) {
        p.list.push_back(m);
    }
    if (result == MAP_FAILED) {
        errno = error;
    } else if (m.record.gpio_block) {
        pins_reached_by_mapping(d.device, offset);
        // The hook may change errno, and a successful mmap should not show that to the caller.
        const int saved = errno;
        if (call_block_mapped_hook()) {
            errno = saved;
        }
    }
    return result;
}

void mark_unmapped(void *address)
{
    std::vector<Mapping> &list = mappings().list;
    // Newest first, since the system can hand out an address again after an unmap. Only the start
    // address of a mapping matches, and one entry at most is marked or, without logs, erased.
    for (size_t i = list.size(); i-- > 0;) {
        Mapping &m = list[i];
        if (m.address == address && !m.record.failed && !m.record.unmapped) {
            m.record.unmapped = 1;
            if (!logs_kept()) {
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            }
            return;
        }
    }
}

void mappings_reset()
{
    Mappings &p = mappings();
    p.peripheral_base = pi_model_at_power_on().peripheral_base;
    p.refuse_mmap = false;
    p.untrapped_block = false;
    // Only the records go; the memory itself stays mapped.
    p.list.clear();
}

void mappings_follow_model(uint32_t peripheral_base) { mappings().peripheral_base = peripheral_base; }

bool call_block_mapped_hook()
{
    if (mappings().block_mapped_hook == nullptr) {
        return false;
    }
    mappings().block_mapped_hook();
    return true;
}

void platform_set_block_mapped_hook(void (*hook)()) { mappings().block_mapped_hook = hook; }

}  // namespace simboard

extern "C" {

void simboard_set_peripheral_base(uint32_t base) { simboard::mappings().peripheral_base = base; }

void simboard_refuse_mmap(int refuse) { simboard::mappings().refuse_mmap = refuse != 0; }

void simboard_set_untrapped_block(int untrapped) { simboard::mappings().untrapped_block = untrapped != 0; }

size_t simboard_mapping_count(void)
{
    // Without logs the list still holds live mappings for munmap, but callers are told 0.
    return simboard::logs_kept() ? simboard::mappings().list.size() : 0;
}

int simboard_mapping_at(size_t index, struct simboard_mapping *out)
{
    const auto &list = simboard::mappings().list;
    // Checking against the reported count, not the list size, refuses every index when logs are
    // off.
    if (index >= simboard_mapping_count() || out == nullptr) {
        return -1;
    }
    *out = list[index].record;
    return 0;
}

}  // extern "C"
