/* ook_send: sends a payload of 1 to 32 bytes, given in hex, COUNT times as
 * one OOK burst through the RFM69 transceiver that radio_driver drives.
 * The arguments are checked before the library is called: the library
 * ends the process on a bad length or count. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "hex_payload.h"
#include "radio_driver.h"

enum { max_payload = 32, max_count = 255, exit_usage = 2 };

static const char usage[] =
    "usage: ook_send [--help] HEX [COUNT]\n"
    "Sends HEX, a payload of 1 to 32 bytes written as pairs of hex digits,\n"
    "COUNT times (1 to 255, default 1) as one OOK burst through the RFM69\n"
    "transceiver, tracing each step of the driver on standard output.\n";

static int usage_error(const char *problem)
{
    fprintf(stderr, "ook_send: %s\n%s", problem, usage);
    return exit_usage;
}

static const char *parse_count(const char *text, uint8_t *count)
{
    unsigned value = 0;
    size_t digits = 0;
    for (; text[digits] != '\0'; ++digits) {
        if (text[digits] < '0' || text[digits] > '9') {
            return "COUNT is not a number";
        }
        if (value <= max_count) {
            value = value * 10 + (unsigned)(text[digits] - '0');
        }
    }
    if (digits == 0) {
        return "COUNT is not a number";
    }
    if (value < 1 || value > max_count) {
        return "COUNT must be 1 to 255";
    }
    *count = (uint8_t)value;
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(usage, stdout);
        return 0;
    }
    if (argc < 2) {
        return usage_error("no payload given");
    }
    if (argc > 3) {
        return usage_error("too many arguments");
    }
    uint8_t payload[max_payload];
    uint8_t length = 0;
    uint8_t count = 1;
    const char *problem = parse_payload(argv[1], payload, max_payload, &length);
    if (problem == NULL && argc == 3) {
        problem = parse_count(argv[2], &count);
    }
    if (problem != NULL) {
        return usage_error(problem);
    }

    radio_init();
    radio_transmitter(MODULATION_OOK);
    radio_transmit(payload, length, count);
    radio_standby();
    radio_finished();
    return 0;
}
