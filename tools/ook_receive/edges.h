// DIO2's edges, timed one of two ways: reading the level in a loop (any
// way the driver reaches the pins, one core busy) or the GPIO character
// device's edge events (the kernel's time stamps, asleep in poll).
#ifndef OOK_RECEIVE_EDGES_H
#define OOK_RECEIVE_EDGES_H

#include <cstdint>
#include <memory>
#include <string>

struct Edge {
    int level;       // after the edge
    uint64_t at_ns;  // monotonic
};

uint64_t monotonic_ns();

class EdgeSource {
public:
    virtual ~EdgeSource() = default;
    virtual int level_now() = 0;
    // The next edge, waiting until until_ns at most: 1 with it, 0 when
    // none came in time, -1 when the edges stopped (problem set).
    virtual int next(uint64_t until_ns, Edge &edge, std::string &problem) = 0;
    // Waits a little at a moment of the caller's choosing, the edges kept.
    virtual void pause(long us) = 0;
};

// The header's chip by its label, the line requested with both edges;
// nullptr with the problem when it cannot be had.
std::unique_ptr<EdgeSource> open_event_edges(uint8_t pin, std::string &problem);
// The pin read through radio_driver's gpio_read (after radio_init).
std::unique_ptr<EdgeSource> open_level_edges(uint8_t pin);

#endif
