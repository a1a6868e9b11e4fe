/* DIO2's edges, timed one of two ways, handed to the frame splitter. */
#ifndef EDGES_H
#define EDGES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* What the listener tells its user: an edge (the level after it, at a
 * monotonic time in ns), or that time passed to now without one. Each
 * returns the latest time (ns) the listener must call back by, with or
 * without an edge, or 0 for none; ending (true) stops it. */
struct edge_user {
    uint64_t (*edge)(void *context, int level, uint64_t at_ns);
    uint64_t (*quiet)(void *context, uint64_t now_ns);
    bool (*ending)(void *context);
    void *context;
};

uint64_t edges_now_ns(void);

/* The GPIO character device: the header's chip by its label, the line
 * requested with both edges. -1 with the problem in problem[size] when it
 * cannot be had; else its descriptor. */
int edges_events_open(uint8_t pin, char *problem, size_t size);

/* Listens until the user ends: through the events of the line descriptor,
 * or by reading the pin through radio_driver's gpio_read. false, with the
 * problem said, when the events stop. */
bool edges_listen_events(int line, const struct edge_user *user, char *problem, size_t size);
void edges_listen_level(uint8_t pin, const struct edge_user *user);

#endif
