/* Parsing ook_send's command line into the registers and frames to send. */
#include "ook_args.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "carrier.h"
#include "command_line.h"
#include "hex_payload.h"
#include "ook_families.h"
#include "tool_version.h"

/* Turns argv into one ook_request: the radio's registers, the frame or stream, and how often it is
   sent. The loop in ook_parse_arguments only sorts the words into option strings and at most two
   operands; values are parsed after it, so options may come in any order. apply_options then fills
   the radio, parse_operands the repetition and the frame, and duty_cycle_problem weighs the two
   together, which is why it comes last. Each step returns NULL or a message for the user, and
   messages that quote values share the static problem buffer. */
enum {
    max_count = 255,
    max_repeat = 65535,
    max_gap_ms = 60000,
    protocol_repeat = 10, /* as the tools that speak the protocols send them */
    protocol_bits = 24,
    high_power_seconds = 36 /* 1 % of an hour */
};

static const double crystal_kbps = 32000.0; /* RegBitrate = 32 MHz / rate */

const char ook_usage_line[] = "usage: ook_send [OPTIONS] PAYLOAD [COUNT]\n";

/* One text, longer than the 4095 bytes ISO C promises; gcc and clang take it. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverlength-strings"
const char ook_help[] =
    "usage: ook_send [OPTIONS] PAYLOAD [COUNT]\n"
    "Sends PAYLOAD COUNT times (1 to 255, default 1) as one OOK burst through the\n"
    "RFM69 transceiver, tracing each step of the driver on standard output.\n"
    "\n"
    "PAYLOAD is one of:\n"
    "  HEX        1 to 32 bytes as pairs of hex digits; e.g. ook_send c0ffee42 8\n"
    "  {N}HEX     N bits in rtl_433's bit-code form, padded with 0 bits to whole\n"
    "             bytes; past 256 bits it streams (below); e.g. ook_send '{25}a5c3e08' 4\n"
    "  FILE.ook   the pulses rtl_433 wrote with -w FILE.ook; each packet is a frame,\n"
    "             sent COUNT times in turn. Pulses and gaps become whole bits of a\n"
    "             whole fraction of the shortest pulse (or of --bitrate), each\n"
    "             within a quarter of a bit or a tenth of its length; a frame of\n"
    "             up to 32 bytes keeps as much of the gap after a packet's last\n"
    "             pulse as fits, and a longer one streams (below).\n"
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
    "  --help           this text, also -h; e.g. ook_send --help\n"
    "  --version        the version, alone: ook_send --version\n"
    "\n"
    "Frames of any length, streamed through the FIFO as one transmission (without\n"
    "--bitrate the bits are the slowest legal whole fraction of the shortest pulse\n"
    "that keeps every pulse and gap within the bound above; the rate chosen is said\n"
    "in one line on standard error):\n"
    "  --protocol N CODE  a code of the pulse-length protocols 1 to 12 (1: PT2262,\n"
    "                   EV1527; 350 us), decimal or 0x hex, sent 10 times unless\n"
    "                   COUNT or --repeat says; e.g. ook_send --protocol 1 1315156\n"
    "  --pulse US       with --protocol: the pulse length, 1 to 100000 us, instead of\n"
    "                   the protocol's; e.g. --protocol 1 --pulse 464 0x5A3C96\n"
    "  --bits N         with --protocol: the code's bits, 1 to 64 (24 unless given);\n"
    "                   e.g. --protocol 1 --bits 32 0xC0FFEE42\n"
    "  --flex DECODER CODE\n"
    "                   an rtl_433 flex decoder (m=OOK_PCM, OOK_PPM or OOK_PWM, s,\n"
    "                   l, r, g, y) and {N}HEX rows parted by commas or spaces, as\n"
    "                   rtl_433 -A prints them; e.g. --flex\n"
    "                   'm=OOK_PWM,s=464,l=1392,r=15000' '{25}a5c3e08'\n"
    "  --raw LIST       signed microseconds, positive for carrier on, parted by\n"
    "                   commas or spaces; e.g. --raw '350,-1050,1050,-350,350,-10850'\n"
    "  --repeat N       the frame sent N times, 1 to 65535 (as COUNT); e.g. --repeat 20\n"
    "  --gap MS         exactly MS ms of carrier off between two frames, 0 to 60000,\n"
    "                   instead of the frame's own last gap; e.g. --gap 10\n"
    "  --somfy NAME --command up|down|my|prog|my-up|my-down|up-down|sun-flag|flag\n"
    "                   a press of the virtual Somfy RTS remote NAME (made at its\n"
    "                   first press), at 433.42 MHz unless --frequency says; its\n"
    "                   next rolling code is kept before the air, in\n"
    "                   RFM69_OOK_STATE_DIR (else /var/lib/rfm69-ook for root, or\n"
    "                   ~/.local/state/rfm69-ook); --repeat the frames (3);\n"
    "                   e.g. --somfy blind --command prog, to pair\n"
    "  --switch ADDRESS --unit N|all --command on|off|dim:LEVEL\n"
    "                   a self-learning switch (26-bit ADDRESS, decimal or 0x hex;\n"
    "                   unit 0 to 15; LEVEL 0 to 15); --repeat the frames (5);\n"
    "                   e.g. --switch 0x1234567 --unit 0 --command on\n"
    "A bit code past 256 bits, a pulse file whose packets do not fit in 32 bytes,\n"
    "more than 64 packets, a repeat past 255 or --gap stream the same way: a pulse\n"
    "file's packets in turn.\n";
#pragma GCC diagnostic pop

static const char *parse_frequency(const char *text, struct ook_request *request)
{
    struct ook_radio *radio = &request->radio;
    double mhz = 0;
    if (!command_line_decimal(text, false, &mhz)) {
        return "--frequency takes MHz, e.g. --frequency 433.92";
    }
    const char *wrong = carrier_frf(text, mhz, &radio->frf, request->problem, sizeof request->problem);
    radio->set_frequency = wrong == NULL;
    return wrong;
}

static const char *parse_bitrate(const char *text, struct ook_radio *radio)
{
    double kbps = 0;
    if (!command_line_decimal(text, false, &kbps) || kbps < 1.2 || kbps > 32.768) {
        return "--bitrate takes 1.2 to 32.768 kbit/s (OOK), e.g. --bitrate 2.4";
    }
    radio->set_bitrate = true;
    radio->bitrate = (uint16_t)lround(crystal_kbps / kbps);
    return NULL;
}

static const char *parse_power(const char *text, double *dbm)
{
    if (!command_line_decimal(text, true, dbm) || *dbm != floor(*dbm) || fabs(*dbm) > 99) {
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
    /* The amplifier bits sit above a five-bit level, so each branch below must add an offset that
       keeps the level from 0 to 31. The largest power of each branch lands exactly on 31. */
    enum { pa0 = 0x80, pa1 = 0x40, pa2 = 0x20 };
    /* Without --power this is reached through --high-power alone, and dbm then holds no request. */
    const int level = power_given ? (int)dbm : 13;
    if (!high_power) {
        if (level < -18 || level > 13) {
            return "--power must be -18 to +13 dBm (PA0; an H module takes --high-power)";
        }
        /* For example, -18 dBm gives 0x80 and +13 dBm gives 0x9F. */
        radio->pa_level = (uint8_t)(pa0 | (level + 18));
    } else if (level < -2 || level > 20) {
        return "--power must be -2 to +20 dBm with --high-power";
    } else if (level <= 13) {
        /* PA1 uses the same offset but starts at -2 dBm, level 16; +13 dBm gives 0x5F. */
        radio->pa_level = (uint8_t)(pa1 | (level + 18));
    } else if (level <= 17) {
        radio->pa_level = (uint8_t)(pa1 | pa2 | (level + 14));
    } else {
        /* +20 dBm gives 0x7F, the same byte that +17 dBm gives in the branch above. Only
           high_power_boost tells the two apart, and duty_cycle_problem relies on it as well. */
        radio->pa_level = (uint8_t)(pa1 | pa2 | (level + 11));
        radio->high_power_boost = true;
    }
    radio->set_power = power_given || high_power;
    return NULL;
}

static const char *parse_count(const char *text, uint8_t *count)
{
    unsigned long value = 0;
    if (!command_line_whole(text, 1, max_count, &value)) {
        const bool digits = text[0] != '\0' && strspn(text, "0123456789") == strlen(text);
        return digits ? "COUNT must be 1 to 255" : "COUNT is not a number";
    }
    *count = (uint8_t)value;
    return NULL;
}

struct option_values {
    const char *frequency, *bitrate, *power;
    const char *protocol, *pulse, *bits, *flex, *raw, *repeat, *gap;
    const char *somfy, *light, *unit, *command;
    bool high_power;
};

/* --repeat and --gap; COUNT, when given, is the repeat too. */
static const char *parse_repetition(const struct option_values *options,
                                    struct ook_repetition *repetition)
{
    unsigned long value = 0;
    if (options->repeat != NULL) {
        if (!command_line_whole(options->repeat, 1, max_repeat, &value)) {
            return "--repeat takes 1 to 65535, e.g. --repeat 10";
        }
        repetition->repeat = (unsigned)value;
    }
    double ms = 0;
    if (options->gap != NULL) {
        if (!command_line_decimal(options->gap, false, &ms) || ms > max_gap_ms) {
            return "--gap takes milliseconds, 0 to 60000, e.g. --gap 10";
        }
        repetition->gap_us = lround(ms * 1000);
    }
    return NULL;
}

static const char *protocol_argument(const struct option_values *options, const char *code,
                                     const struct ook_repetition *repetition,
                                     struct ook_request *request)
{
    unsigned long protocol = 0, pulse = 0, bits = protocol_bits;
    if (!command_line_whole(options->protocol, 1, 12, &protocol)) {
        return "--protocol takes 1 to 12, e.g. --protocol 1";
    }
    if (options->pulse != NULL && !command_line_whole(options->pulse, 1, 100000, &pulse)) {
        return "--pulse takes microseconds, 1 to 100000, e.g. --pulse 350";
    }
    if (options->bits != NULL && !command_line_whole(options->bits, 1, 64, &bits)) {
        return "--bits takes 1 to 64, e.g. --bits 24";
    }
    struct ook_repetition protocols = *repetition;
    protocols.default_repeat = protocol_repeat;
    return ook_protocol_frame((unsigned)protocol, (unsigned)pulse, (unsigned)bits, code, &protocols,
                              request) == 0
               ? NULL
               : request->problem;
}

/* The frame, from the payload operand or the options that name one. */
static const char *frame_argument(const struct option_values *options, const char *text,
                                  const struct ook_repetition *repetition,
                                  struct ook_request *request)
{
    request->frame_count = 1;
    if (options->protocol != NULL) {
        return protocol_argument(options, text, repetition, request);
    }
    if (options->flex != NULL) {
        return ook_flex_frame(options->flex, text, repetition, request) == 0 ? NULL : request->problem;
    }
    if (options->raw != NULL) {
        return ook_raw_frame(options->raw, repetition, request) == 0 ? NULL : request->problem;
    }
    if (options->somfy != NULL) {
        return ook_somfy_frame(options->somfy, options->command, repetition, request) == 0 ? NULL
                                                                                            : request->problem;
    }
    if (options->light != NULL) {
        return ook_switch_frame(options->light, options->unit, options->command, repetition, request) == 0
                   ? NULL
                   : request->problem;
    }
    if (command_line_ends_with(text, ".ook")) {
        return ook_read_pulse_file(text, repetition, request) == 0 ? NULL : request->problem;
    }
    size_t bits = 0;
    const char *wrong = NULL;
    if (text[0] == '{') {
        wrong = ook_parse_bit_code(text, request, &bits) == 0 ? NULL : request->problem;
    } else {
        wrong = parse_payload(text, request->frames[0].bytes, ook_frame_bytes, &request->frames[0].length,
                              request->problem, sizeof request->problem) == 0 ? NULL : request->problem;
        bits = 8u * request->frames[0].length;
    }
    if (wrong == NULL && ook_stream_fixed_frame(repetition, bits, request) != 0) {
        wrong = request->problem;
    }
    return wrong;
}

/* Takes the option at argv[*index] (and its value). */
static const char *take_option(int argc, char **argv, int *index, struct option_values *options,
                               struct ook_request *request)
{
    const struct command_line_option known[] = {
        {"--frequency", &options->frequency, NULL}, {"--bitrate", &options->bitrate, NULL},
        {"--power", &options->power, NULL},         {"--protocol", &options->protocol, NULL},
        {"--pulse", &options->pulse, NULL},         {"--bits", &options->bits, NULL},
        {"--flex", &options->flex, NULL},           {"--raw", &options->raw, NULL},
        {"--repeat", &options->repeat, NULL},       {"--gap", &options->gap, NULL},
        {"--somfy", &options->somfy, NULL},         {"--switch", &options->light, NULL},
        {"--unit", &options->unit, NULL},           {"--command", &options->command, NULL},
        {"--high-power", NULL, &options->high_power},
    };
    return command_line_take_option(argc, argv, index, known, sizeof known / sizeof known[0], request->problem,
                                    sizeof request->problem) == 0
               ? NULL
               : request->problem;
}

static const char *apply_options(const struct option_values *options, struct ook_request *request)
{
    struct ook_radio *radio = &request->radio;
    const char *wrong = NULL;
    double dbm = 0;
    if (options->frequency != NULL) {
        wrong = parse_frequency(options->frequency, request);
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
static const char *duty_cycle_problem(struct ook_request *request)
{
    const struct ook_radio *radio = &request->radio;
    if (!radio->high_power_boost) {
        return NULL;
    }
    uint64_t bits = 0;
    for (size_t frame = 0; !request->streamed && frame < request->frame_count; ++frame) {
        bits += 8 * (uint64_t)request->frames[frame].length * request->count;
    }
    if (request->streamed) {
        bits = 8 * ook_stream_bytes(&request->transmission);
    }
    const uint64_t bitrate = ook_bitrate_register(radio);
    if (bits * bitrate <= (uint64_t)high_power_seconds * 32000000u) {
        return NULL;
    }
    snprintf(request->problem, sizeof request->problem,
             "above +17 dBm the module may send 1 %% of the time, %d s in an hour: this run is "
             "%.2f s on air (%llu bytes at %.0f bit/s); send fewer copies, a higher --bitrate "
             "or --power 17",
             high_power_seconds, (double)(bits * bitrate) / 32e6, (unsigned long long)(bits / 8),
             32e6 / (double)bitrate);
    return request->problem;
}

/* Which operands the form takes, and whether its options go together. */
static const char *form_problem(const struct option_values *options, int operand_count,
                                int *payload_operands)
{
    const int families = (options->somfy != NULL) + (options->light != NULL);
    const int forms = (options->protocol != NULL) + (options->flex != NULL) + (options->raw != NULL);
    *payload_operands = options->raw != NULL || families > 0 ? 0 : 1;
    if (forms > 1) {
        return "--protocol, --flex and --raw each name the frame: give one of them";
    }
    if (families > 0 && forms + families > 1) {
        return "--somfy and --switch each name the frame: give one of them and no other form";
    }
    if ((families == 0 && options->command != NULL) || (options->light == NULL && options->unit != NULL)) {
        return "--command goes with --somfy or --switch, --unit with --switch";
    }
    if (options->protocol == NULL && (options->pulse != NULL || options->bits != NULL)) {
        return "--pulse and --bits go with --protocol";
    }
    if (operand_count > *payload_operands + 1) {
        return "too many arguments";
    }
    if (operand_count < *payload_operands) {
        return options->protocol != NULL ? "--protocol needs a CODE after the options"
               : options->flex != NULL   ? "--flex needs a CODE after the options: {N}HEX rows"
                                         : "no payload given";
    }
    return NULL;
}

static const char *parse_operands(const struct option_values *options, const char **operands,
                                  int operand_count, struct ook_request *request)
{
    int payload_operands = 1;
    struct ook_repetition repetition = {0, -1, 1};
    const char *wrong = form_problem(options, operand_count, &payload_operands);
    if (wrong == NULL) {
        wrong = parse_repetition(options, &repetition);
    }
    if (wrong != NULL) {
        return wrong;
    }
    /* COUNT is checked after the payload, whose request->problem is said first. */
    const bool count_given = operand_count > payload_operands;
    /* COUNT follows the payload, so it is operands[1], or operands[0] with --raw. When it is
       refused, parse_count leaves request->count at its earlier 1, and the frame is still parsed
       with that. */
    const char *count_wrong = count_given ? parse_count(operands[payload_operands], &request->count) : NULL;
    if (count_given && count_wrong == NULL && repetition.repeat != 0) {
        return "COUNT and --repeat both say how many times: give one";
    }
    /* From here on COUNT and --repeat are the same thing to the frame functions, which see only
       repetition.repeat. */
    if (count_given && count_wrong == NULL) {
        repetition.repeat = request->count;
    }
    wrong = frame_argument(options, payload_operands > 0 ? operands[0] : NULL, &repetition, request);
    return wrong != NULL ? wrong : count_wrong;
}

/* The first problem found, or NULL. */
static const char *parse_arguments(int argc, char **argv, struct ook_request *request)
{
    struct option_values options = {0};
    const char *operands[3];
    int operand_count = 0;
    bool options_ended = false;
    memset(request, 0, sizeof *request);
    request->count = 1;
    for (int index = 1; index < argc; ++index) {
        const char *argument = argv[index];
        if (!options_ended && tool_asks_help(argument)) {
            request->help = true;
            return NULL;
        }
        if (!options_ended && strcmp(argument, "--") == 0) {
            options_ended = true;
        } else if (!options_ended && strncmp(argument, "--", 2) == 0) {
            const char *wrong = take_option(argc, argv, &index, &options, request);
            if (wrong != NULL) {
                return wrong;
            }
        } else if (operand_count == 2) {
            return "too many arguments";
        } else {
            operands[operand_count++] = argument;
        }
    }
    const char *wrong = apply_options(&options, request);
    if (wrong == NULL) {
        wrong = parse_operands(&options, operands, operand_count, request);
    }
    if (wrong == NULL) {
        wrong = duty_cycle_problem(request);
    }
    return wrong;
}

int ook_parse_arguments(int argc, char **argv, struct ook_request *request)
{
    const char *wrong = parse_arguments(argc, argv, request);
    if (wrong != NULL && wrong != request->problem) {
        snprintf(request->problem, sizeof request->problem, "%s", wrong);
    }
    return wrong != NULL ? -1 : 0;
}
