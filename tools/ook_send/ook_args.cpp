// Parsing ook_send's command line into the registers and frames to send.
#include "ook_args.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "carrier.h"
#include "command_line.h"
#include "hex_payload.h"
#include "ook_families.h"
#include "tool_version.h"

const char ook_usage_line[] = "usage: ook_send [OPTIONS] PAYLOAD [COUNT]\n";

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

namespace {

constexpr unsigned long max_count = 255;
constexpr unsigned long max_repeat = 65535;
constexpr double max_gap_ms = 60000;
constexpr unsigned long max_protocol = 12;
constexpr unsigned long max_pulse_us = 100000;
constexpr unsigned long max_protocol_bits = 64;
constexpr unsigned long protocol_bits = 24;
constexpr unsigned protocol_repeat = 10;  // as the tools that speak the protocols send them
constexpr int high_power_seconds = 36;    // 1 % of an hour
constexpr double max_dbm = 99;            // far past any module's range: refused by its range later
constexpr size_t max_operands = 2;        // PAYLOAD and COUNT

// RegPaLevel's amplifier bits and the output power its low bits add to.
constexpr uint8_t pa0 = 0x80;
constexpr uint8_t pa1 = 0x40;
constexpr uint8_t pa2 = 0x20;

const char *parse_frequency(const char *text, ook_request *request)
{
    ook_radio &radio = request->radio;
    double mhz = 0;
    if (!command_line_decimal(text, false, &mhz)) {
        return "--frequency takes MHz, e.g. --frequency 433.92";
    }
    const char *wrong = carrier_frf(text, mhz, &radio.frf, request->problem, sizeof request->problem);
    radio.set_frequency = wrong == nullptr;
    return wrong;
}

const char *parse_bitrate(const char *text, ook_radio &radio)
{
    double kbps = 0;
    if (!command_line_decimal(text, false, &kbps) || kbps < 1.2 || kbps > 32.768) {
        return "--bitrate takes 1.2 to 32.768 kbit/s (OOK), e.g. --bitrate 2.4";
    }
    radio.set_bitrate = true;
    radio.bitrate = static_cast<uint16_t>(std::lround(ook_crystal_hz / 1000.0 / kbps));
    return nullptr;
}

const char *parse_power(const char *text, double &dbm)
{
    if (!command_line_decimal(text, true, &dbm) || dbm != std::floor(dbm) || std::fabs(dbm) > max_dbm) {
        return "--power takes whole dBm: -18 to +13, or -2 to +20 with --high-power";
    }
    return nullptr;
}

uint8_t pa_level(uint8_t amplifiers, int level_bits) { return static_cast<uint8_t>(amplifiers | level_bits); }

// RegPaLevel for the power asked: PA0 alone on the plain modules; on the
// H modules PA1 alone up to +13 dBm, PA1 and PA2 up to +17, and with the
// high-power settings up to +20.
const char *power_registers(bool power_given, double dbm, bool high_power, ook_radio &radio)
{
    const int level = power_given ? static_cast<int>(dbm) : 13;
    if (!high_power) {
        if (level < -18 || level > 13) {
            return "--power must be -18 to +13 dBm (PA0; an H module takes --high-power)";
        }
        radio.pa_level = pa_level(pa0, level + 18);
    } else if (level < -2 || level > 20) {
        return "--power must be -2 to +20 dBm with --high-power";
    } else if (level <= 13) {
        radio.pa_level = pa_level(pa1, level + 18);
    } else if (level <= 17) {
        radio.pa_level = pa_level(pa1 | pa2, level + 14);
    } else {
        radio.pa_level = pa_level(pa1 | pa2, level + 11);
        radio.high_power_boost = true;
    }
    radio.set_power = power_given || high_power;
    return nullptr;
}

const char *parse_count(const char *text, uint8_t &count)
{
    unsigned long value = 0;
    if (!command_line_whole(text, 1, max_count, &value)) {
        return command_line_digits(text) ? "COUNT must be 1 to 255" : "COUNT is not a number";
    }
    count = static_cast<uint8_t>(value);
    return nullptr;
}

struct option_values {
    const char *frequency, *bitrate, *power;
    const char *protocol, *pulse, *bits, *flex, *raw, *repeat, *gap;
    const char *somfy, *light, *unit, *command;
    bool high_power;
};

// The command line taken apart: its options' texts and its operands.
struct command_words {
    option_values options;
    const char *operands[max_operands];
    size_t operand_count;
    bool help;
};

// --repeat and --gap; COUNT, when given, is the repeat too.
const char *parse_repetition(const option_values &options, ook_repetition &repetition)
{
    unsigned long value = 0;
    if (options.repeat != nullptr) {
        if (!command_line_whole(options.repeat, 1, max_repeat, &value)) {
            return "--repeat takes 1 to 65535, e.g. --repeat 10";
        }
        repetition.repeat = static_cast<unsigned>(value);
    }
    double ms = 0;
    if (options.gap != nullptr) {
        if (!command_line_decimal(options.gap, false, &ms) || ms > max_gap_ms) {
            return "--gap takes milliseconds, 0 to 60000, e.g. --gap 10";
        }
        repetition.gap_us = std::lround(ms * 1000);
    }
    return nullptr;
}

// The problem a frame builder left in the request, when it failed.
const char *built(int status, ook_request *request) { return status == 0 ? nullptr : request->problem; }

const char *protocol_argument(const option_values &options, const char *code, const ook_repetition &repetition,
                              ook_request *request)
{
    unsigned long protocol = 0;
    unsigned long pulse = 0;
    unsigned long bits = protocol_bits;
    if (!command_line_whole(options.protocol, 1, max_protocol, &protocol)) {
        return "--protocol takes 1 to 12, e.g. --protocol 1";
    }
    if (options.pulse != nullptr && !command_line_whole(options.pulse, 1, max_pulse_us, &pulse)) {
        return "--pulse takes microseconds, 1 to 100000, e.g. --pulse 350";
    }
    if (options.bits != nullptr && !command_line_whole(options.bits, 1, max_protocol_bits, &bits)) {
        return "--bits takes 1 to 64, e.g. --bits 24";
    }
    ook_repetition protocols = repetition;
    protocols.default_repeat = protocol_repeat;
    return built(ook_protocol_frame(static_cast<unsigned>(protocol), static_cast<unsigned>(pulse),
                                    static_cast<unsigned>(bits), code, &protocols, request),
                 request);
}

// HEX or {N}HEX, into the request's first frame (or the stream's storage).
const char *fixed_frame(const char *text, const ook_repetition &repetition, ook_request *request)
{
    size_t bits = 0;
    ook_frame &frame = request->frames[0];
    const char *wrong = nullptr;
    if (text[0] == '{') {
        wrong = built(ook_parse_bit_code(text, request, &bits), request);
    } else {
        wrong = built(parse_payload(text, frame.bytes, ook_frame_bytes, &frame.length, request->problem,
                                    sizeof request->problem),
                      request);
        bits = 8u * frame.length;
    }
    return wrong != nullptr ? wrong : built(ook_stream_fixed_frame(&repetition, bits, request), request);
}

// Whether the options name the frame, so that no payload operand does.
bool options_name_frame(const option_values &options)
{
    return options.protocol != nullptr || options.flex != nullptr || options.raw != nullptr ||
           options.somfy != nullptr || options.light != nullptr;
}

// The frame that the options name; text is the CODE of --protocol and --flex.
const char *option_frame(const option_values &options, const char *text, const ook_repetition &repetition,
                         ook_request *request)
{
    if (options.protocol != nullptr) {
        return protocol_argument(options, text, repetition, request);
    }
    if (options.flex != nullptr) {
        return built(ook_flex_frame(options.flex, text, &repetition, request), request);
    }
    if (options.raw != nullptr) {
        return built(ook_raw_frame(options.raw, &repetition, request), request);
    }
    if (options.somfy != nullptr) {
        return built(ook_somfy_frame(options.somfy, options.command, &repetition, request), request);
    }
    return built(ook_switch_frame(options.light, options.unit, options.command, &repetition, request), request);
}

// The frame, from the payload operand or the options that name one.
const char *frame_argument(const option_values &options, const char *text, const ook_repetition &repetition,
                           ook_request *request)
{
    request->frame_count = 1;
    if (options_name_frame(options)) {
        return option_frame(options, text, repetition, request);
    }
    if (command_line_ends_with(text, ".ook")) {
        return built(ook_read_pulse_file(text, &repetition, request), request);
    }
    return fixed_frame(text, repetition, request);
}

// Takes the option at argv[index] (and its value).
const char *take_option(int argc, char **argv, int &index, option_values &options, char *problem, size_t size)
{
    const command_line_option known[] = {
        {"--frequency", &options.frequency, nullptr}, {"--bitrate", &options.bitrate, nullptr},
        {"--power", &options.power, nullptr},         {"--protocol", &options.protocol, nullptr},
        {"--pulse", &options.pulse, nullptr},         {"--bits", &options.bits, nullptr},
        {"--flex", &options.flex, nullptr},           {"--raw", &options.raw, nullptr},
        {"--repeat", &options.repeat, nullptr},       {"--gap", &options.gap, nullptr},
        {"--somfy", &options.somfy, nullptr},         {"--switch", &options.light, nullptr},
        {"--unit", &options.unit, nullptr},           {"--command", &options.command, nullptr},
        {"--high-power", nullptr, &options.high_power},
    };
    return command_line_take_option(argc, argv, &index, known, std::size(known), problem, size) == 0 ? nullptr
                                                                                                   : problem;
}

// The options and operands of argv, up to --help when it asks for help:
// the first problem found, or nullptr.
const char *take_words(int argc, char **argv, command_words &words, char *problem, size_t size)
{
    bool options_ended = false;
    for (int index = 1; index < argc; ++index) {
        const char *argument = argv[index];
        if (!options_ended && tool_asks_help(argument)) {
            words.help = true;
            return nullptr;
        }
        if (!options_ended && std::strcmp(argument, "--") == 0) {
            options_ended = true;
        } else if (!options_ended && std::strncmp(argument, "--", 2) == 0) {
            const char *wrong = take_option(argc, argv, index, words.options, problem, size);
            if (wrong != nullptr) {
                return wrong;
            }
        } else if (words.operand_count == max_operands) {
            return "too many arguments";
        } else {
            words.operands[words.operand_count++] = argument;
        }
    }
    return nullptr;
}

const char *apply_options(const option_values &options, ook_request *request)
{
    ook_radio &radio = request->radio;
    const char *wrong = nullptr;
    double dbm = 0;
    if (options.frequency != nullptr) {
        wrong = parse_frequency(options.frequency, request);
    }
    if (wrong == nullptr && options.bitrate != nullptr) {
        wrong = parse_bitrate(options.bitrate, radio);
    }
    if (wrong == nullptr && options.power != nullptr) {
        wrong = parse_power(options.power, dbm);
    }
    if (wrong == nullptr && (options.power != nullptr || options.high_power)) {
        wrong = power_registers(options.power != nullptr, dbm, options.high_power, radio);
    }
    return wrong;
}

uint64_t request_bits(const ook_request &request)
{
    if (request.streamed) {
        return 8 * ook_stream_bytes(&request.transmission);
    }
    uint64_t bits = 0;
    for (size_t frame = 0; frame < request.frame_count; ++frame) {
        bits += 8 * static_cast<uint64_t>(request.frames[frame].length) * request.count;
    }
    return bits;
}

// Above +17 dBm the module may send 1 % of the time: a run keeps within
// 1 % of an hour. The air time is the chip's: bits x RegBitrate / 32 MHz.
const char *duty_cycle_problem(ook_request *request)
{
    if (!request->radio.high_power_boost) {
        return nullptr;
    }
    const uint64_t bits = request_bits(*request);
    const uint64_t bitrate = ook_bitrate_register(&request->radio);
    if (bits * bitrate <= static_cast<uint64_t>(high_power_seconds) * ook_crystal_hz) {
        return nullptr;
    }
    const double crystal = ook_crystal_hz;
    std::snprintf(request->problem, sizeof request->problem,
                  "above +17 dBm the module may send 1 %% of the time, %d s in an hour: this run is "
                  "%.2f s on air (%llu bytes at %.0f bit/s); send fewer copies, a higher --bitrate "
                  "or --power 17",
                  high_power_seconds, static_cast<double>(bits * bitrate) / crystal,
                  static_cast<unsigned long long>(bits / 8), crystal / static_cast<double>(bitrate));
    return request->problem;
}

// Which operands the form takes, and whether its options go together.
const char *form_problem(const option_values &options, size_t operand_count, size_t &payload_operands)
{
    const int families = (options.somfy != nullptr) + (options.light != nullptr);
    const int forms = (options.protocol != nullptr) + (options.flex != nullptr) + (options.raw != nullptr);
    payload_operands = options.raw != nullptr || families > 0 ? 0 : 1;
    if (forms > 1) {
        return "--protocol, --flex and --raw each name the frame: give one of them";
    }
    if (families > 0 && forms + families > 1) {
        return "--somfy and --switch each name the frame: give one of them and no other form";
    }
    if ((families == 0 && options.command != nullptr) || (options.light == nullptr && options.unit != nullptr)) {
        return "--command goes with --somfy or --switch, --unit with --switch";
    }
    if (options.protocol == nullptr && (options.pulse != nullptr || options.bits != nullptr)) {
        return "--pulse and --bits go with --protocol";
    }
    if (operand_count > payload_operands + 1) {
        return "too many arguments";
    }
    if (operand_count < payload_operands) {
        return options.protocol != nullptr ? "--protocol needs a CODE after the options"
               : options.flex != nullptr   ? "--flex needs a CODE after the options: {N}HEX rows"
                                           : "no payload given";
    }
    return nullptr;
}

const char *parse_operands(const command_words &words, ook_request *request)
{
    size_t payload_operands = 1;
    ook_repetition repetition = {0, -1, 1};
    const char *wrong = form_problem(words.options, words.operand_count, payload_operands);
    if (wrong == nullptr) {
        wrong = parse_repetition(words.options, repetition);
    }
    if (wrong != nullptr) {
        return wrong;
    }
    // COUNT is checked after the payload, whose request->problem is said first.
    const bool count_given = words.operand_count > payload_operands;
    const char *count_wrong = count_given ? parse_count(words.operands[payload_operands], request->count) : nullptr;
    if (count_given && count_wrong == nullptr && repetition.repeat != 0) {
        return "COUNT and --repeat both say how many times: give one";
    }
    if (count_given && count_wrong == nullptr) {
        repetition.repeat = request->count;
    }
    wrong = frame_argument(words.options, payload_operands > 0 ? words.operands[0] : nullptr, repetition, request);
    return wrong != nullptr ? wrong : count_wrong;
}

// The first problem found, or nullptr.
const char *parse_arguments(int argc, char **argv, ook_request *request)
{
    command_words words{};
    *request = ook_request{};
    request->count = 1;
    const char *wrong = take_words(argc, argv, words, request->problem, sizeof request->problem);
    if (wrong != nullptr || words.help) {
        request->help = words.help;
        return wrong;
    }
    wrong = apply_options(words.options, request);
    if (wrong == nullptr) {
        wrong = parse_operands(words, request);
    }
    if (wrong == nullptr) {
        wrong = duty_cycle_problem(request);
    }
    return wrong;
}

}  // namespace

int ook_parse_arguments(int argc, char **argv, ook_request *request)
{
    const char *wrong = parse_arguments(argc, argv, request);
    if (wrong != nullptr && wrong != request->problem) {
        std::snprintf(request->problem, sizeof request->problem, "%s", wrong);
    }
    return wrong != nullptr ? -1 : 0;
}

int ook_pulse_file_argument(const std::vector<std::string> &args)
{
    std::vector<char *> argv{const_cast<char *>("ook_send")};
    for (const std::string &arg : args) {
        argv.push_back(const_cast<char *>(arg.c_str()));  // only read
    }
    command_words words{};
    char problem[256];
    if (take_words(static_cast<int>(argv.size()), argv.data(), words, problem, sizeof problem) != nullptr ||
        words.help || options_name_frame(words.options) || words.operand_count == 0 ||
        !command_line_ends_with(words.operands[0], ".ook")) {
        return -1;
    }
    for (size_t index = 1; index < argv.size(); ++index) {
        if (argv[index] == words.operands[0]) {
            return static_cast<int>(index - 1);
        }
    }
    return -1;
}

bool ook_arguments_name_somfy(int argc, char **argv)
{
    command_words words{};
    char problem[256];
    return take_words(argc, argv, words, problem, sizeof problem) == nullptr && !words.help &&
           words.options.somfy != nullptr;
}
