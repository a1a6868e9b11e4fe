// What happens on the SoC floor, as a stream: the pins' levels and
// directions and the mappings of the board's devices. Each floor has its
// own events and one kind of listener (the bus: bus/events.h; the chip:
// devices/events.h); the parts above and the probes subscribe.
//
// Whether the parts also keep their logs (for the accessors of the public
// headers) is a board-wide choice: the linked board keeps them, the
// preloaded board does not.
#ifndef SIMBOARD_SOC_EVENTS_H
#define SIMBOARD_SOC_EVENTS_H

#include <cstdint>

#include "soc/subscribers.h"

namespace simboard {

// A mapping of a board device, as the driver asked it.
struct DeviceMapping {
    const char *device;  // "/dev/mem", "/dev/gpiomem", "/dev/gpiomem0"..
    uint64_t offset;
    bool gpio_block;     // it maps the GPIO block or window
    bool failed;         // the board refused it
};

// The SoC floor's listener: the pins and the mappings through which the
// driver reaches them.
class PinListener {
public:
    // A pin's visible level or its direction changed.
    virtual void pin_changed(unsigned /*pin*/, int /*level*/, int /*output*/) {}
    virtual void device_mapped(const DeviceMapping &) {}

protected:
    ~PinListener() = default;
};

Subscribers<PinListener> &soc_listeners();
void gpio_listen(PinListener *listener);
void gpio_unlisten(PinListener *listener);

bool logs_kept();  // default true
void keep_logs(bool keep);

}  // namespace simboard

#endif
