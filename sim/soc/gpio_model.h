// The BCM283x GPIO block as the bus sees it: trapped loads and stores come
// in, pin changes go out to listeners (SPI ports, devices, the recorder).
#ifndef SIMBOARD_SOC_GPIO_MODEL_H
#define SIMBOARD_SOC_GPIO_MODEL_H

#include <cstdint>

namespace simboard {

uint32_t gpio_bus_load(uint32_t offset);               // a trapped load
void gpio_bus_store(uint32_t offset, uint32_t value);  // a trapped store
uint32_t gpio_bus_peek(uint32_t offset);  // what a load would see, not logged, no side effect
void gpio_reset();

class PinListener {
public:
    // A pin's visible level or its direction changed.
    virtual void pin_changed(unsigned pin, int level, int output) = 0;

protected:
    ~PinListener() = default;
};
void gpio_listen(PinListener *listener);
void gpio_unlisten(PinListener *listener);
int gpio_level(unsigned pin);
bool gpio_is_output(unsigned pin);
void gpio_drive(unsigned pin, int level);  // external drive of an input

}  // namespace simboard

#endif
