// The platform files the board serves in place of the real ones.
#ifndef SIMBOARD_HOST_PLATFORM_H
#define SIMBOARD_HOST_PLATFORM_H

namespace simboard {

void platform_reset();
// Called after each new mapping of the GPIO block: the preloaded board
// looks up the host's wiring then (nullptr: no hook).
void platform_set_block_mapped_hook(void (*hook)());

}  // namespace simboard

#endif
