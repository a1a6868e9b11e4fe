// What happens on the bus floor, as a stream: the transactions of the SPI
// slave ports, from select to deselect.
#ifndef SIMBOARD_BUS_EVENTS_H
#define SIMBOARD_BUS_EVENTS_H

#include <cstddef>
#include <cstdint>

#include "soc/subscribers.h"

namespace simboard {

class BusListener {
public:
    virtual void transaction_began(int /*port*/) {}
    virtual void transaction_ended(int /*port*/, const uint8_t * /*mosi*/, size_t /*length*/) {}

protected:
    ~BusListener() = default;
};

Subscribers<BusListener> &bus_listeners();

}  // namespace simboard

#endif
