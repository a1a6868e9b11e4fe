// Edge events of the GPIO character device's line requests, as the
// kernel's driver keeps them: each request with edge detection holds a
// buffer of struct gpio_v2_line_event, stamped in board time (the host's
// monotonic clock), which read() takes and poll() waits for.
#ifndef SIMBOARD_SOC_LINE_EVENTS_H
#define SIMBOARD_SOC_LINE_EVENTS_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace simboard {

// The request fd watches its lines for the edges its flags name
// (GPIO_V2_LINE_FLAG_EDGE_RISING, _FALLING, _ACTIVE_LOW); flags without an
// edge stop the watch. buffer_size 0: the kernel's default, 16 a line.
void line_events_watch(int fd, const std::vector<unsigned> &lines, uint64_t flags, uint32_t buffer_size);
void line_events_unwatch(int fd);
bool line_events_watching(int fd);
// Brings the pins up to the present and tells whether an event waits.
bool line_events_ready(int fd);
// read() on the request: whole events into buffer; -errno when none can be
// given (EINVAL: smaller than one event, EAGAIN: none waiting).
ssize_t line_events_take(int fd, void *buffer, size_t size);
void line_events_reset();

}  // namespace simboard

#endif
