/* Parsing ook_receive's command line. */
#include "receive_args.h"

#include "carrier.h"
#include "tool_version.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Turns the argument list into a receive_request, or into one line saying what is wrong.
   receive_parse_arguments sets the defaults, finds each option's name in a table and passes its
   value to apply_option, which checks it and stores it in the request. The first error ends the
   parse, and NULL stands for success at every level. Register values for bandwidth and threshold
   are worked out here, but nothing is written to the radio. */
enum {
    default_dio2 = 24,
    default_reset_gap_us = 10000,
    type_fixed = 0x00,
    type_peak = 0x40,
    type_average = 0x80,
    dcc_default = 0x40 /* RegRxBw's DccFreq as the chip resets it */
};

const char receive_usage_line[] = "usage: ook_receive [OPTIONS]\n";

const char receive_help[] =
    "usage: ook_receive [OPTIONS]\n"
    "Listens with the RFM69 in continuous OOK receive, times the edges of its DIO2\n"
    "pin (wired to a GPIO), parts them into frames at a gap and prints one line of\n"
    "JSON a frame on standard output, after the driver's trace: the time, RSSI,\n"
    "pulses and gaps in us, rtl_433's kind of guess (modulation, short, long, gap,\n"
    "reset, {N}hex rows) and the pulse-length protocol 1 to 12 when one matches.\n"
    "\n"
    "Options; without them: the driver's table (433.92 MHz, 125 kHz of bandwidth),\n"
    "the chip's peak threshold, DIO2 on GPIO 24 (header pin 18), frames parted at\n"
    "10000 us:\n"
    "  --frequency MHz   the carrier, in the synthesizer's bands 290 to 340, 424 to\n"
    "                    510 or 862 to 1020 MHz; e.g. --frequency 433.92\n"
    "  --bandwidth KHZ   the receive bandwidth, 1.3 to 250 kHz (the chip's nearest\n"
    "                    setting at or above it); e.g. --bandwidth 100\n"
    "  --threshold T     the OOK threshold: fixed:DB (0 to 255 dB), peak or average;\n"
    "                    e.g. --threshold fixed:20\n"
    "  --dio2 PIN        the GPIO wired to DIO2, 0 to 27, not one of the radio's\n"
    "                    (7, 9, 10, 11, 22, 25, 27); e.g. --dio2 23\n"
    "  --reset-gap US    a gap this long ends a frame, 100 to 1000000 us;\n"
    "                    e.g. --reset-gap 5000\n"
    "  --frames N        end after N frames, 1 to 1000000000; e.g. --frames 3\n"
    "  --timeout S       end with status 1 when no edge came in S seconds, 0.001 to\n"
    "                    86400; e.g. --timeout 10\n"
    "  -w FILE.ook       append each frame to an rtl_433 pulse file, which rtl_433 -r\n"
    "                    decodes and ook_send replays; e.g. -w remote.ook\n"
    "  --edges WAY       how edges are timed: events (the GPIO character device's\n"
    "                    edge events, with the kernel's time stamps: no busy core)\n"
    "                    or level (reading the pin in a loop: any way to the pins,\n"
    "                    one core busy); without it events where the header's chip\n"
    "                    gives them, else level; e.g. --edges level\n"
    "  --help            this text, also -h; e.g. ook_receive --help\n"
    "  --version         the version, alone: ook_receive --version\n";

/* Messages that quote the user's text are built here and returned by pointer, so they last until
   the next one is built. The others are string literals; the caller frees neither. */
static char problem[256];

/* A number without sign, exponent or spaces ("433.92", "24"). */
static bool parse_number(const char *text, bool fraction, double low, double high, double *value)
{
    /* The characters are checked by hand because strtod alone would also take "inf", "0x10", "1e3"
       and leading spaces. A point needs a digit before it, so ".5" is refused. */
    const char *at = text;
    bool digits = false, point = false;
    for (; *at != '\0'; ++at) {
        if (*at >= '0' && *at <= '9') {
            digits = true;
        } else if (*at == '.' && fraction && !point && digits) {
            point = true;
        } else {
            return false;
        }
    }
    /* Refuses an empty text, a trailing point as in "433." and more than 15 characters, a length
       at which whole numbers are still exact in a double. digits is tested first, so at[-1] is not
       read for an empty text. */
    if (!digits || at[-1] == '.' || at - text > 15) {
        return false;
    }
    *value = strtod(text, NULL);
    /* Both bounds are allowed. value is written even when the answer is false, so callers use it
       only after true. */
    return *value >= low && *value <= high;
}

static const char *parse_frequency(const char *text, struct receive_request *request)
{
    double mhz = 0;
    /* The range is wide on purpose: this only sorts out what is not a number, and carrier_frf
       judges the frequency itself. */
    if (!parse_number(text, true, 0, 1e6, &mhz)) {
        return "--frequency takes MHz, e.g. --frequency 433.92";
    }
    const char *wrong = carrier_frf(text, mhz, &request->frf, problem, sizeof problem);
    request->set_frequency = wrong == NULL;
    return wrong;
}

/* OOK: 32 MHz / (mantissa x 2^(exponent + 3)), mantissa 16, 20 or 24; the
 * narrowest setting at or above the bandwidth asked for. */
static const char *parse_bandwidth(const char *text, struct receive_request *request)
{
    static const unsigned mantissas[] = {16, 20, 24};
    double khz = 0, chosen = 0;
    if (!parse_number(text, true, 1.3, 250, &khz)) {
        return "--bandwidth takes 1.3 to 250 kHz, e.g. --bandwidth 100";
    }
    /* Goes through all 24 settings and keeps the smallest that is wide enough. For 100 kHz,
       exponent 1 gives 125, 100 and 83.3 kHz with the three mantissas; 100 wins with m = 1, so
       rx_bw is 0x40 | 1 << 3 | 1 = 0x49. The widest setting is 250 kHz, the upper limit of the
       option, so one is always found. */
    for (unsigned exponent = 0; exponent < 8; ++exponent) {
        for (unsigned m = 0; m < 3; ++m) {
            const double setting = 32000.0 / (mantissas[m] * (double)(1u << (exponent + 3)));
            /* The 0.1 % of slack lets a rounded figure find its setting: 10.42 gets 10.4167 kHz
               instead of the next one up, 12.5. A chosen of 0 means none found yet. */
            if (setting >= khz * 0.999 && (chosen == 0 || setting < chosen)) {
                chosen = setting;
                request->rx_bw = (uint8_t)(dcc_default | m << 3 | exponent);
            }
        }
    }
    request->set_bandwidth = true;
    return NULL;
}

/* ook_fix is filled only for fixed:DB. Its type is 0, and receive_settings writes the fixed
   threshold's register only when ook_peak is 0, so the two must stay in step. */
static const char *parse_threshold(const char *text, struct receive_request *request)
{
    double db = 0;
    request->set_threshold = true;
    if (strcmp(text, "peak") == 0 || strcmp(text, "average") == 0) {
        request->ook_peak = text[0] == 'p' ? type_peak : type_average;
        return NULL;
    }
    if (strncmp(text, "fixed:", 6) == 0 && parse_number(text + 6, false, 0, 255, &db)) {
        request->ook_peak = type_fixed;
        request->ook_fix = (uint8_t)db;
        return NULL;
    }
    return "--threshold takes fixed:DB (0 to 255), peak or average, e.g. --threshold fixed:20";
}

static const char *parse_dio2(const char *text, struct receive_request *request)
{
    static const int radio_pins[] = {7, 9, 10, 11, 22, 25, 27};
    double pin = 0;
    if (!parse_number(text, false, 0, 27, &pin)) {
        return "--dio2 takes a GPIO number, 0 to 27, e.g. --dio2 24";
    }
    /* These GPIOs already serve the radio, so listening on one would disturb it or time the wrong
       signal. The number has no fraction, so the cast to int is exact. */
    for (size_t n = 0; n < sizeof radio_pins / sizeof radio_pins[0]; ++n) {
        if ((int)pin == radio_pins[n]) {
            snprintf(problem, sizeof problem,
                     "--dio2 %s is one of the radio's pins (7, 9, 10, 11, 22, 25, 27): wire DIO2 to "
                     "another, e.g. --dio2 24",
                     text);
            return problem;
        }
    }
    request->dio2 = (uint8_t)pin;
    return NULL;
}

/* The text must be longer than the ending: "a.ook" passes, ".ook" alone does not. The length test
   comes first and keeps the pointer from starting before the text. */
static bool ends_with(const char *text, const char *end)
{
    const size_t length = strlen(text);
    return length > strlen(end) && strcmp(text + length - strlen(end), end) == 0;
}

/* The name is always one from the table in receive_parse_arguments. Whatever matches no test here
   is treated as --edges, so a new name in the table needs its own branch above that last part. */
static const char *apply_option(const char *name, const char *value, struct receive_request *request)
{
    double number = 0;
    if (strcmp(name, "--frequency") == 0) {
        return parse_frequency(value, request);
    }
    if (strcmp(name, "--bandwidth") == 0) {
        return parse_bandwidth(value, request);
    }
    if (strcmp(name, "--threshold") == 0) {
        return parse_threshold(value, request);
    }
    if (strcmp(name, "--dio2") == 0) {
        return parse_dio2(value, request);
    }
    if (strcmp(name, "--reset-gap") == 0) {
        if (!parse_number(value, false, 100, 1000000, &number)) {
            return "--reset-gap takes 100 to 1000000 us, e.g. --reset-gap 5000";
        }
        request->reset_gap_us = (uint32_t)number;
        return NULL;
    }
    if (strcmp(name, "--frames") == 0) {
        if (!parse_number(value, false, 1, 1e9, &number)) {
            return "--frames takes 1 to 1000000000, e.g. --frames 3";
        }
        request->frames = (uint64_t)number;
        return NULL;
    }
    if (strcmp(name, "--timeout") == 0) {
        if (!parse_number(value, true, 0.001, 86400, &number)) {
            return "--timeout takes seconds, 0.001 to 86400, e.g. --timeout 10";
        }
        /* Rounded, as a decimal fraction times 1e9 can land just below the whole number and a
           plain cast would lose a nanosecond. The most, 86400 s, is 8.64e13 ns and fits easily. */
        request->timeout_ns = (uint64_t)llround(number * 1e9);
        return NULL;
    }
    if (strcmp(name, "-w") == 0) {
        if (!ends_with(value, ".ook")) {
            return "-w takes a file name ending in .ook, e.g. -w remote.ook";
        }
        /* Points into argv, without a copy. */
        request->pulse_file = value;
        return NULL;
    }
    if (strcmp(value, "level") != 0 && strcmp(value, "events") != 0) {
        return "--edges takes level or events, e.g. --edges events";
    }
    request->edges = value[0] == 'l' ? edges_level : edges_events;
    return NULL;
}

const char *receive_parse_arguments(int argc, char **argv, struct receive_request *request)
{
    static const char *const names[] = {"--frequency", "--bandwidth", "--threshold", "--dio2", "--reset-gap",
                                        "--frames",    "--timeout",   "-w",          "--edges"};
    memset(request, 0, sizeof *request);
    request->dio2 = default_dio2;
    request->reset_gap_us = default_reset_gap_us;
    for (int index = 1; index < argc; ++index) {
        const char *argument = argv[index];
        if (tool_asks_help(argument)) {
            request->help = true;
            return NULL;
        }
        size_t n = 0;
        size_t length = 0;
        for (; n < sizeof names / sizeof names[0]; ++n) {
            length = strlen(names[n]);
            if (strncmp(argument, names[n], length) == 0 && (argument[length] == '\0' || argument[length] == '=')) {
                break;
            }
        }
        if (n == sizeof names / sizeof names[0]) {
            snprintf(problem, sizeof problem, "%s %.200s (see --help)",
                     argument[0] == '-' ? "unknown option" : "unexpected argument", argument);
            return problem;
        }
        const char *value = argument[length] == '=' ? argument + length + 1 : NULL;
        if (value == NULL && index + 1 < argc) {
            value = argv[++index];
        }
        if (value == NULL) {
            snprintf(problem, sizeof problem, "%s needs a value (see --help)", names[n]);
            return problem;
        }
        const char *wrong = apply_option(names[n], value, request);
        if (wrong != NULL) {
            return wrong;
        }
    }
    return NULL;
}
