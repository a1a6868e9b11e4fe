/* The two ways to time DIO2's edges. Reading the level in a loop stamps
 * each change with the monotonic clock: it works on every way the driver
 * reaches the pins, and keeps one core busy. The character device's edge
 * events carry the kernel's stamps (the monotonic clock, taken when the
 * edge interrupted) and wait in poll: no busy core. */
#include "edges.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "radio_driver.h"

/* Feeds timed level changes to a user's callbacks, either from the kernel's queued events or from
   a loop over the pin. Both listeners first hand over the present level as if it were an edge,
   then go on until ending returns true. What each edge or quiet call returns replaces the deadline
   for the next quiet call. The event way needs a descriptor from edges_events_open first; the
   level way needs only the pin number. */
enum { most_chips = 16, events_at_once = 64 };

uint64_t edges_now_ns(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

static bool is_header_chip(const char *label)
{
    return strcmp(label, "pinctrl-bcm2835") == 0 || strcmp(label, "pinctrl-bcm2711") == 0 ||
           strcmp(label, "pinctrl-rp1") == 0;
}

/* Tries /dev/gpiochip0 to 15 and picks by label, as the header's chip need not have the same
   number on every board. The caller owns the descriptor returned. */
static int header_chip(char *problem, size_t size)
{
    int last_error = ENOENT;
    for (int number = 0; number < most_chips; ++number) {
        char path[32];
        snprintf(path, sizeof path, "/dev/gpiochip%d", number);
        const int chip = open(path, O_RDWR | O_CLOEXEC);
        struct gpiochip_info info;
        memset(&info, 0, sizeof info);
        if (chip < 0) {
            /* A missing number does not hide a more telling error: if gpiochip0 gives EACCES and
               the rest ENOENT, the message still says permission denied. */
            last_error = errno == ENOENT ? last_error : errno;
            continue;
        }
        if (ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &info) == 0 && is_header_chip(info.label)) {
            return chip;
        }
        close(chip);
    }
    snprintf(problem, size, "no GPIO character device of the header's chip opens (%s)", strerror(last_error));
    return -1;
}

int edges_events_open(uint8_t pin, char *problem, size_t size)
{
    const int chip = header_chip(problem, size);
    if (chip < 0) {
        return -1;
    }
    struct gpio_v2_line_request request;
    /* The kernel refuses a request whose padding is not zero. */
    memset(&request, 0, sizeof request);
    request.offsets[0] = pin;
    request.num_lines = 1;
    request.event_buffer_size = 1024;
    snprintf(request.consumer, sizeof request.consumer, "ook_receive");
    request.config.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
    const int status = ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &request);
    /* Saved before close, which may change errno. The line's descriptor lives on without the
       chip's. */
    const int error = errno;
    close(chip);
    if (status != 0) {
        snprintf(problem, size, "GPIO %u's edge events cannot be had: %s", pin, strerror(error));
        return -1;
    }
    return request.fd;
}

static int line_level(int line)
{
    struct gpio_v2_line_values values = {0, 1};
    return ioctl(line, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) == 0 ? (int)(values.bits & 1) : 0;
}

/* Turns a deadline into poll's timeout: -1 waits without end, 0 returns at once. The rest is
   rounded up so that poll does not wake early and spin: 1200000 ns left gives 2 ms, not 1. */
static int wait_ms(uint64_t until_ns)
{
    if (until_ns == 0) {
        return -1;
    }
    const uint64_t now = edges_now_ns();
    return until_ns <= now ? 0 : (int)((until_ns - now + 999999) / 1000000);
}

bool edges_listen_events(int line, const struct edge_user *user, char *problem, size_t size)
{
    struct gpio_v2_line_event events[events_at_once];
    uint64_t until = user->edge(user->context, line_level(line), edges_now_ns());
    while (!user->ending(user->context)) {
        struct pollfd waiting = {line, POLLIN, 0};
        const int ready = poll(&waiting, 1, wait_ms(until));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            until = user->quiet(user->context, edges_now_ns());
            continue;
        }
        /* When poll itself failed, read is skipped so that errno still holds poll's error for the
           message. */
        const ssize_t got = ready < 0 ? -1 : read(line, events, sizeof events);
        if (got <= 0 || got % (ssize_t)sizeof events[0] != 0) {
            snprintf(problem, size, "the GPIO line's edge events stopped (%s)",
                     got < 0 ? strerror(errno) : "no event to read");
            return false;
        }
        /* The deadline after the last event of the batch is the one that counts. ending is not
           asked again until the whole batch, up to 64 events, is handed over. */
        for (ssize_t n = 0; n < got / (ssize_t)sizeof events[0]; ++n) {
            until = user->edge(user->context, events[n].id == GPIO_V2_LINE_EVENT_RISING_EDGE ? 1 : 0,
                               events[n].timestamp_ns);
        }
    }
    return true;
}

void edges_listen_level(uint8_t pin, const struct edge_user *user)
{
    gpio_setin(pin);
    int level = gpio_read(pin) != 0;
    uint64_t until = user->edge(user->context, level, edges_now_ns());
    while (!user->ending(user->context)) {
        const int now_level = gpio_read(pin) != 0;
        const uint64_t now = edges_now_ns();
        /* A change is looked at before the deadline, so an edge seen late goes to edge and not to
           quiet. */
        if (now_level != level) {
            level = now_level;
            until = user->edge(user->context, level, now);
        } else if (until != 0 && now >= until) {
            until = user->quiet(user->context, now);
        }
    }
}
