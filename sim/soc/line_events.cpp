/*
 * Turns changes of pin level into edge events, queued separately for each line request. One shared
 * listener, registered when the first watch with an edge is made, compares every change with the
 * level each watch last saw and queues the edges that watch asked for. Readers drain the queue by
 * descriptor, after scheduled pin changes have been brought up to the present. A descriptor has at
 * most one watch, and setting a new one discards the old with its waiting events.
 */
#include "soc/line_events.h"

#include <errno.h>
#include <linux/gpio.h>
#include <string.h>

#include <algorithm>
#include <deque>

#include "soc/clock.h"
#include "soc/events.h"
#include "soc/gpio_model.h"
#include "soc/timed_pins.h"

namespace simboard {
namespace {

constexpr uint32_t default_events_a_line = 16;

struct Watch {
    int fd;
    std::vector<unsigned> lines;
    uint64_t flags;
    size_t capacity;
    // Runs parallel to lines, as line_seqno does: the same index means the same line in all three.
    std::vector<int> levels;           // as last seen, a line
    std::vector<uint32_t> line_seqno;  // a line
    uint32_t seqno = 0;
    std::deque<gpio_v2_line_event> events;
};

class LineEvents final : public PinListener {
public:
    std::vector<Watch> watches;
    bool listening = false;

    Watch *of(int fd)
    {
        for (Watch &w : watches) {
            if (w.fd == fd) {
                return &w;
            }
        }
        return nullptr;
    }

    void pin_changed(unsigned pin, int level, int /*output*/) override
    {
        for (Watch &w : watches) {
            for (size_t index = 0; index < w.lines.size(); ++index) {
                // Listeners are also called when only a pin's direction changes, so the level is
                // compared. It is stored even if the edge was not asked for, or the next change
                // would be misjudged.
                if (w.lines[index] == pin && w.levels[index] != level) {
                    w.levels[index] = level;
                    record(w, index, level);
                }
            }
        }
    }

private:
    // The kernel drops the oldest event when the buffer is full.
    static void record(Watch &w, size_t index, int level)
    {
        const bool active_low = (w.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0;
        // Active low swaps the edges: a pin falling to 0 then counts as rising.
        const bool rising = (level != 0) != active_low;
        if ((w.flags & (rising ? GPIO_V2_LINE_FLAG_EDGE_RISING : GPIO_V2_LINE_FLAG_EDGE_FALLING)) == 0) {
            return;
        }
        gpio_v2_line_event event;
        memset(&event, 0, sizeof event);
        event.timestamp_ns = clock_host_monotonic_of(pin_change_time_ns());
        event.id = rising ? GPIO_V2_LINE_EVENT_RISING_EDGE : GPIO_V2_LINE_EVENT_FALLING_EDGE;
        event.offset = w.lines[index];
        // Numbers start at 1 and go on when old events are dropped, so a reader sees the loss as a
        // gap: after 17 unread events in a buffer of 16, the first one read has seqno 2.
        event.seqno = ++w.seqno;
        event.line_seqno = ++w.line_seqno[index];
        if (w.events.size() == w.capacity) {
            w.events.pop_front();
        }
        w.events.push_back(event);
    }
};

LineEvents &line_events()
{
    static LineEvents *made = new LineEvents;
    return *made;
}

}  // namespace

void line_events_watch(int fd, const std::vector<unsigned> &lines, uint64_t flags, uint32_t buffer_size)
{
    LineEvents &all = line_events();
    line_events_unwatch(fd);
    if ((flags & (GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING)) == 0) {
        return;
    }
    if (!all.listening) {
        gpio_listen(&all);
        all.listening = true;
    }
    Watch w{fd, lines, flags, buffer_size != 0 ? buffer_size : default_events_a_line * lines.size(), {}, {}, 0, {}};
    for (const unsigned line : lines) {
        // The present level is the baseline, so a line that is already high yields no event until
        // it changes.
        w.levels.push_back(gpio_level(line));
        w.line_seqno.push_back(0);
    }
    all.watches.push_back(w);
}

void line_events_unwatch(int fd)
{
    std::erase_if(line_events().watches, [fd](const Watch &w) { return w.fd == fd; });
}

bool line_events_watching(int fd) { return line_events().of(fd) != nullptr; }

bool line_events_ready(int fd)
{
    timed_pins_bring_to(clock_now_ns());
    const Watch *w = line_events().of(fd);
    return w != nullptr && !w->events.empty();
}

ssize_t line_events_take(int fd, void *buffer, size_t size)
{
    if (size < sizeof(gpio_v2_line_event)) {
        return -EINVAL;
    }
    if (!line_events_ready(fd)) {
        return -EAGAIN;
    }
    // Not null here: line_events_ready is true only for a descriptor with a watch.
    Watch &w = *line_events().of(fd);
    size_t given = 0;
    auto *out = static_cast<unsigned char *>(buffer);
    // Only whole events are handed out: at 48 bytes each, a buffer of 100 takes two and the call
    // returns 96.
    while (!w.events.empty() && size - given >= sizeof(gpio_v2_line_event)) {
        memcpy(out + given, &w.events.front(), sizeof(gpio_v2_line_event));
        w.events.pop_front();
        given += sizeof(gpio_v2_line_event);
    }
    return static_cast<ssize_t>(given);
}

// The listener stays registered and listening stays true, so the next watch does not register it
// twice.
void line_events_reset() { line_events().watches.clear(); }

}  // namespace simboard
