/* Drives the transceiver's continuous OOK receive through radio_driver's
 * exports and prints what it hears, one line a fact, times in board
 * nanoseconds (CLOCK_MONOTONIC on the board):
 *
 *   ear_host level MS PEAK FIX RXBW     edges of DIO2 (GPIO 24) read with gpio_read
 *   ear_host events MS PEAK FIX RXBW    edges as the GPIO character device's events
 *   ear_host rssi MS PEAK FIX RXBW      RegRssiValue and the Rssi flag every 100 us
 *   ear_host ppoll MS PEAK FIX RXBW     as events, waiting with ppoll
 *   ear_host misuse MS PEAK FIX RXBW    the errors of a request and a read: "errno NAME VALUE" lines
 *
 * PEAK, FIX and RXBW are RegOokPeak, RegOokFix and RegRxBw in hex; MS is
 * how long to listen. "level LEVEL AT" and "event ID AT SEQNO" lines; the
 * last line is "timeouts N" for the events (poll() calls that timed out). */
#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "radio_driver.h"

enum { dio2 = 24 };

static unsigned long long now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (unsigned long long)t.tv_sec * 1000000000ull + (unsigned long long)t.tv_nsec;
}

static void listen_setup(unsigned peak, unsigned fix, unsigned rxbw)
{
    radio_init();
    radio_receiver(0); /* writes the OOK table (RegDataModul, RegRxBw among it): ours come after */
    HRF_writereg(0x02, 0x48); /* continuous mode without bit synchronizer, OOK */
    HRF_writereg(0x19, (uint8_t)rxbw);
    HRF_writereg(0x1B, (uint8_t)peak);
    HRF_writereg(0x1D, (uint8_t)fix);
    HRF_writereg(0x29, 0xB4); /* the Rssi flag at -90 dBm */
    gpio_setin(dio2);
}

static void by_level(unsigned long long end)
{
    int last = gpio_read(dio2);
    for (unsigned long long t = now_ns(); t < end; t = now_ns()) {
        const int level = gpio_read(dio2);
        if (level != last) {
            printf("level %d %llu\n", level, now_ns());
            last = level;
        }
    }
}

static int request_edges(int chip, unsigned long long flags)
{
    struct gpio_v2_line_request request;
    memset(&request, 0, sizeof request);
    request.offsets[0] = dio2;
    request.num_lines = 1;
    request.config.flags = flags;
    strcpy(request.consumer, "ear_host");
    return ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &request) == 0 ? request.fd : -1;
}

static const unsigned long long both_edges =
    GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;

static void by_events(unsigned long long end, int use_ppoll)
{
    const int chip = open("/dev/gpiochip0", O_RDWR);
    const int line = chip < 0 ? -1 : request_edges(chip, both_edges);
    if (line < 0) {
        perror("ear_host: line request");
        exit(1);
    }
    unsigned timeouts = 0;
    while (now_ns() < end) {
        struct pollfd wait = {line, POLLIN, 0};
        const struct timespec limit = {0, 100000000};
        const int ready = use_ppoll ? ppoll(&wait, 1, &limit, NULL) : poll(&wait, 1, 100);
        if (ready == 0) {
            ++timeouts;
            continue;
        }
        struct gpio_v2_line_event events[4];
        const ssize_t got = read(line, events, sizeof events);
        for (ssize_t i = 0; i < got / (ssize_t)sizeof events[0]; ++i) {
            printf("event %u %llu %u\n", events[i].id, (unsigned long long)events[i].timestamp_ns, events[i].seqno);
        }
    }
    printf("timeouts %u\n", timeouts);
}

static void say_errno(const char *name, int result)
{
    printf("errno %s %d\n", name, result < 0 ? errno : 0);
}

static void misuse(void)
{
    const int chip = open("/dev/gpiochip0", O_RDWR);
    say_errno("edges_without_input",
              request_edges(chip, GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING));
    const int line = request_edges(chip, both_edges);
    struct gpio_v2_line_event event;
    say_errno("short_read", (int)read(line, &event, sizeof event - 1));
    fcntl(line, F_SETFL, fcntl(line, F_GETFL) | O_NONBLOCK);
    say_errno("nothing_waiting", (int)read(line, &event, sizeof event));
}

static void by_rssi(unsigned long long end)
{
    for (unsigned long long t = now_ns(); t < end; t = now_ns()) {
        const unsigned value = HRF_readreg(0x24);
        const unsigned flags = HRF_readreg(0x27);
        printf("rssi %u %u %llu\n", value, (flags >> 3) & 1, t);
        delayus(100);
    }
}

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: ear_host level|events|rssi MS PEAK FIX RXBW\n");
        return 2;
    }
    listen_setup((unsigned)strtoul(argv[3], NULL, 16), (unsigned)strtoul(argv[4], NULL, 16),
                 (unsigned)strtoul(argv[5], NULL, 16));
    const unsigned long long end = now_ns() + strtoull(argv[2], NULL, 10) * 1000000ull;
    printf("listening %llu\n", now_ns());
    if (strcmp(argv[1], "level") == 0) {
        by_level(end);
    } else if (strcmp(argv[1], "events") == 0 || strcmp(argv[1], "ppoll") == 0) {
        by_events(end, strcmp(argv[1], "ppoll") == 0);
    } else if (strcmp(argv[1], "misuse") == 0) {
        misuse();
    } else {
        by_rssi(end);
    }
    radio_standby();
    radio_finished();
    return 0;
}
