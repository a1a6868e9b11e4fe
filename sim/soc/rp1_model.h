// The Pi 5's RP1 GPIO window, offsets from its start: the register model
// the GPIO model asks what each pin does when the board is a Pi 5.
#ifndef SIMBOARD_SOC_RP1_MODEL_H
#define SIMBOARD_SOC_RP1_MODEL_H

#include <cstdint>

namespace simboard {

void rp1_reset();
bool rp1_stray(uint32_t offset, bool write);
uint32_t rp1_bus_peek(uint32_t offset);
void rp1_apply_store(uint32_t offset, uint32_t value);
bool rp1_pin_output(unsigned pin);
int rp1_pin_latch(unsigned pin);
void rp1_kernel_configure(unsigned pin, bool output, int level);
void rp1_kernel_set_latch(unsigned pin, int level);

}  // namespace simboard

#endif
