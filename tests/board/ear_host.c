/* Drives the transceiver's continuous OOK receive through radio_driver's
 * exports and prints what it hears, one line a fact, times in board
 * nanoseconds (CLOCK_MONOTONIC on the board):
 *
 *   ear_host level MS PEAK FIX RXBW     edges of DIO2 (GPIO 24) read with gpio_read
 *   ear_host events MS PEAK FIX RXBW    edges as the GPIO character device's events
 *   ear_host rssi MS PEAK FIX RXBW      RegRssiValue and the Rssi flag every 100 us
 *
 * PEAK, FIX and RXBW are RegOokPeak, RegOokFix and RegRxBw in hex; MS is
 * how long to listen. "level LEVEL AT" and "event ID AT SEQNO" lines; the
 * last line is "timeouts N" for the events (poll() calls that timed out). */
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

static void by_events(unsigned long long end)
{
    const int chip = open("/dev/gpiochip0", O_RDWR);
    struct gpio_v2_line_request request;
    memset(&request, 0, sizeof request);
    request.offsets[0] = dio2;
    request.num_lines = 1;
    request.config.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
    strcpy(request.consumer, "ear_host");
    if (chip < 0 || ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &request) != 0) {
        perror("ear_host: line request");
        exit(1);
    }
    unsigned timeouts = 0;
    while (now_ns() < end) {
        struct pollfd wait = {request.fd, POLLIN, 0};
        const int ready = poll(&wait, 1, 100);
        if (ready == 0) {
            ++timeouts;
            continue;
        }
        struct gpio_v2_line_event events[4];
        const ssize_t got = read(request.fd, events, sizeof events);
        for (ssize_t i = 0; i < got / (ssize_t)sizeof events[0]; ++i) {
            printf("event %u %llu %u\n", events[i].id, (unsigned long long)events[i].timestamp_ns, events[i].seqno);
        }
    }
    printf("timeouts %u\n", timeouts);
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
    } else if (strcmp(argv[1], "events") == 0) {
        by_events(end);
    } else {
        by_rssi(end);
    }
    radio_standby();
    radio_finished();
    return 0;
}
