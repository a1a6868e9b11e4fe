/* Parsing ook_send's command line into the registers and frames to send. */
#include "ook_args.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "hex_payload.h"

enum {
    max_count = 255,
    table_bitrate_register = 0x1A0B, /* the driver's 4.8 kbit/s */
    high_power_seconds = 36 /* 1 % of an hour */
};

static const double frf_step_hz = 32e6 / 524288.0;
static const double crystal_kbps = 32000.0; /* RegBitrate = 32 MHz / rate */

const char ook_usage_line[] = "usage: ook_send [OPTIONS] PAYLOAD [COUNT]\n";

const char ook_help[] =
    "usage: ook_send [OPTIONS] PAYLOAD [COUNT]\n"
    "Sends PAYLOAD COUNT times (1 to 255, default 1) as one OOK burst through the\n"
    "RFM69 transceiver, tracing each step of the driver on standard output.\n"
    "\n"
    "PAYLOAD is one of:\n"
    "  HEX        1 to 32 bytes as pairs of hex digits; e.g. ook_send c0ffee42 8\n"
    "  {N}HEX     N bits, 1 to 256, in rtl_433's bit-code form, padded with 0 bits\n"
    "             to whole bytes; e.g. ook_send '{25}a5c3e08' 4\n"
    "  FILE.ook   the pulses rtl_433 wrote with -w FILE.ook; each packet is a frame,\n"
    "             sent COUNT times in turn. Pulses and gaps become whole bits of the\n"
    "             shortest pulse (or of --bitrate), each within a quarter of a bit\n"
    "             or a tenth of its length, and a frame must fit in 32 bytes; the\n"
    "             gap after a packet's last pulse is kept as far as they allow.\n"
    "             e.g. rtl_433 -w remote.ook, then ook_send remote.ook 5\n"
    "\n"
    "Options; without them the driver's table holds: 433.92 MHz, 4.8 kbit/s, and the\n"
    "chip's reset setting +13 dBm on PA0:\n"
    "  --frequency MHz  the carrier, in the synthesizer's bands 290 to 340, 424 to\n"
    "                   510 or 862 to 1020 MHz; e.g. --frequency 868.3\n"
    "  --bitrate KBPS   the bit rate, 1.2 to 32.768 kbit/s; e.g. --bitrate 2.4\n"
    "  --power DBM      the output power on PA0, -18 to +13 dBm; e.g. --power 10\n"
    "  --high-power     for an H module (RFM69HW, RFM69HCW), which has PA1 and PA2\n"
    "                   only: --power -2 to +20 dBm, +13 unless given; above +17 dBm\n"
    "                   a run may send for 36 s at most (1 % of an hour);\n"
    "                   e.g. --high-power --power 20\n"
    "  --help           this text; e.g. ook_send --help\n";

static char problem[256];

/* A decimal number with an optional fraction ("868.3"), and a leading minus
 * or plus ("+13", as the help writes it) when signed; false when the text
 * is anything else. */
static bool parse_decimal(const char *text, bool is_signed, double *value)
{
    const bool negative = is_signed && text[0] == '-';
    const bool sign = is_signed && (text[0] == '-' || text[0] == '+');
    const char *digit = text + (sign ? 1 : 0);
    double whole = 0;
    double scale = 0;
    size_t count = 0;
    for (; *digit != '\0'; ++digit) {
        if (*digit == '.' && scale == 0 && count > 0) {
            scale = 1;
            continue;
        }
        if (*digit < '0' || *digit > '9' || count == 15) {
            return false;
        }
        whole = whole * 10 + (*digit - '0');
        scale *= 10;
        ++count;
    }
    if (count == 0 || scale == 1) {
        return false;
    }
    *value = (negative ? -whole : whole) / (scale > 0 ? scale : 1);
    return true;
}

static const char *parse_frequency(const char *text, struct ook_radio *radio)
{
    static const double bands_mhz[][2] = {{290, 340}, {424, 510}, {862, 1020}};
    double mhz = 0;
    if (!parse_decimal(text, false, &mhz)) {
        return "--frequency takes MHz, e.g. --frequency 433.92";
    }
    for (size_t band = 0; band < sizeof bands_mhz / sizeof bands_mhz[0]; ++band) {
        if (mhz >= bands_mhz[band][0] && mhz <= bands_mhz[band][1]) {
            radio->set_frequency = true;
            radio->frf = (uint32_t)lround(mhz * 1e6 / frf_step_hz);
            return NULL;
        }
    }
    snprintf(problem, sizeof problem,
             "--frequency %s MHz is outside the synthesizer's bands 290 to 340, 424 to 510 "
             "and 862 to 1020 MHz",
             text);
    return problem;
}

static const char *parse_bitrate(const char *text, struct ook_radio *radio)
{
    double kbps = 0;
    if (!parse_decimal(text, false, &kbps) || kbps < 1.2 || kbps > 32.768) {
        return "--bitrate takes 1.2 to 32.768 kbit/s (OOK), e.g. --bitrate 2.4";
    }
    radio->set_bitrate = true;
    radio->bitrate = (uint16_t)lround(crystal_kbps / kbps);
    return NULL;
}

static const char *parse_power(const char *text, double *dbm)
{
    if (!parse_decimal(text, true, dbm) || *dbm != floor(*dbm) || fabs(*dbm) > 99) {
        return "--power takes whole dBm: -18 to +13, or -2 to +20 with --high-power";
    }
    return NULL;
}

/* RegPaLevel for the power asked: PA0 alone on the plain modules; on the
 * H modules PA1 alone up to +13 dBm, PA1 and PA2 up to +17, and with the
 * high-power settings up to +20. */
static const char *power_registers(bool power_given, double dbm, bool high_power,
                                   struct ook_radio *radio)
{
    enum { pa0 = 0x80, pa1 = 0x40, pa2 = 0x20 };
    const int level = power_given ? (int)dbm : 13;
    if (!high_power) {
        if (level < -18 || level > 13) {
            return "--power must be -18 to +13 dBm (PA0; an H module takes --high-power)";
        }
        radio->pa_level = (uint8_t)(pa0 | (level + 18));
    } else if (level < -2 || level > 20) {
        return "--power must be -2 to +20 dBm with --high-power";
    } else if (level <= 13) {
        radio->pa_level = (uint8_t)(pa1 | (level + 18));
    } else if (level <= 17) {
        radio->pa_level = (uint8_t)(pa1 | pa2 | (level + 14));
    } else {
        radio->pa_level = (uint8_t)(pa1 | pa2 | (level + 11));
        radio->high_power_boost = true;
    }
    radio->set_power = power_given || high_power;
    return NULL;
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

static bool ends_with(const char *text, const char *end)
{
    const size_t length = strlen(text);
    return length >= strlen(end) && strcmp(text + length - strlen(end), end) == 0;
}

static const char *parse_payload_argument(const char *text, struct ook_request *request)
{
    request->frame_count = 1;
    if (text[0] == '{') {
        return ook_parse_bit_code(text, &request->frames[0]);
    }
    if (ends_with(text, ".ook")) {
        uint16_t bitrate = request->radio.set_bitrate ? request->radio.bitrate : 0;
        const char *wrong = ook_read_pulse_file(text, request->frames, &request->frame_count, &bitrate);
        request->radio.set_bitrate = true;
        request->radio.bitrate = bitrate;
        return wrong;
    }
    return parse_payload(text, request->frames[0].bytes, ook_frame_bytes, &request->frames[0].length);
}

struct option_values {
    const char *frequency, *bitrate, *power;
    bool high_power;
};

/* Takes the option at argv[*index] (and its value); false when it is not
 * one. */
static const char *take_option(int argc, char **argv, int *index, struct option_values *options)
{
    static const char *const names[] = {"--frequency", "--bitrate", "--power"};
    const char *argument = argv[*index];
    if (strcmp(argument, "--high-power") == 0) {
        options->high_power = true;
        return NULL;
    }
    for (size_t n = 0; n < 3; ++n) {
        const size_t length = strlen(names[n]);
        if (strncmp(argument, names[n], length) != 0 ||
            (argument[length] != '\0' && argument[length] != '=')) {
            continue;
        }
        const char *value = argument[length] == '=' ? argument + length + 1 : NULL;
        if (value == NULL && *index + 1 < argc) {
            value = argv[++*index];
        }
        if (value == NULL) {
            snprintf(problem, sizeof problem, "%s needs a value (see --help)", names[n]);
            return problem;
        }
        const char **slots[] = {&options->frequency, &options->bitrate, &options->power};
        *slots[n] = value;
        return NULL;
    }
    snprintf(problem, sizeof problem, "unknown option %.200s (see --help)", argument);
    return problem;
}

static const char *apply_options(const struct option_values *options, struct ook_radio *radio)
{
    const char *wrong = NULL;
    double dbm = 0;
    if (options->frequency != NULL) {
        wrong = parse_frequency(options->frequency, radio);
    }
    if (wrong == NULL && options->bitrate != NULL) {
        wrong = parse_bitrate(options->bitrate, radio);
    }
    if (wrong == NULL && options->power != NULL) {
        wrong = parse_power(options->power, &dbm);
    }
    if (wrong == NULL && (options->power != NULL || options->high_power)) {
        wrong = power_registers(options->power != NULL, dbm, options->high_power, radio);
    }
    return wrong;
}

/* Above +17 dBm the module may send 1 % of the time: a run keeps within
 * 1 % of an hour. The air time is the chip's: bits x RegBitrate / 32 MHz. */
static const char *duty_cycle_problem(const struct ook_request *request)
{
    const struct ook_radio *radio = &request->radio;
    if (!radio->high_power_boost) {
        return NULL;
    }
    uint64_t bytes = 0;
    for (size_t frame = 0; frame < request->frame_count; ++frame) {
        bytes += (uint64_t)request->frames[frame].length * request->count;
    }
    const uint64_t bitrate = radio->set_bitrate ? radio->bitrate : table_bitrate_register;
    if (bytes * 8 * bitrate <= (uint64_t)high_power_seconds * 32000000u) {
        return NULL;
    }
    snprintf(problem, sizeof problem,
             "above +17 dBm the module may send 1 %% of the time, %d s in an hour: this run is "
             "%.2f s on air (%llu bytes at %.0f bit/s); send fewer copies, a higher --bitrate "
             "or --power 17",
             high_power_seconds, (double)(bytes * 8 * bitrate) / 32e6, (unsigned long long)bytes,
             32e6 / (double)bitrate);
    return problem;
}

const char *ook_parse_arguments(int argc, char **argv, struct ook_request *request)
{
    struct option_values options = {NULL, NULL, NULL, false};
    const char *operands[3];
    int operand_count = 0;
    bool options_ended = false;
    memset(request, 0, sizeof *request);
    request->count = 1;
    for (int index = 1; index < argc; ++index) {
        const char *argument = argv[index];
        if (!options_ended && strcmp(argument, "--help") == 0) {
            request->help = true;
            return NULL;
        }
        if (!options_ended && strcmp(argument, "--") == 0) {
            options_ended = true;
        } else if (!options_ended && strncmp(argument, "--", 2) == 0) {
            const char *wrong = take_option(argc, argv, &index, &options);
            if (wrong != NULL) {
                return wrong;
            }
        } else if (operand_count == 2) {
            return "too many arguments";
        } else {
            operands[operand_count++] = argument;
        }
    }
    const char *wrong = apply_options(&options, &request->radio);
    if (wrong == NULL && operand_count == 0) {
        wrong = "no payload given";
    }
    if (wrong == NULL) {
        wrong = parse_payload_argument(operands[0], request);
    }
    if (wrong == NULL && operand_count == 2) {
        wrong = parse_count(operands[1], &request->count);
    }
    if (wrong == NULL) {
        wrong = duty_cycle_problem(request);
    }
    return wrong;
}
