// The mappings of the board's devices: the GPIO block (or the Pi 5's RP1
// window) as trap pages, any other mapping of a board device as plain
// memory, each recorded.
#ifndef SIMBOARD_HOST_MAPPINGS_H
#define SIMBOARD_HOST_MAPPINGS_H

#include <cstddef>
#include <cstdint>

#include "host/descriptors.h"

namespace simboard {

// mmap of a board descriptor; offset as the caller passed it, widened.
void *map_device(const Descriptor &d, void *address, size_t length, int prot, int flags, uint64_t offset);
void mark_unmapped(void *address);
void mappings_reset();
void mappings_follow_model(uint32_t peripheral_base);
// Calls the hook of platform_set_block_mapped_hook; false when there is none.
bool call_block_mapped_hook();

}  // namespace simboard

#endif
