/* ook_send's sending, driven by a bare command line that asks for a
 * streamed transmission: the tests' way to stream frames of any length,
 * repeats and gaps through ook_send's own code (built with ook_send.cpp in
 * place of its option parser).
 *
 *   ook_stream_host HEX BITS [REPEAT [GAP_BITS [BITRATE_REGISTER]]]
 *
 * HEX holds the frame's bits, most significant first; BITS of them are
 * sent (at most 4 * the hex digits). */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hex_payload.h"
#include "ook_args.h"

const char ook_usage_line[] = "usage: ook_stream_host HEX BITS [REPEAT [GAP_BITS [BITRATE_REGISTER]]]\n";
const char ook_help[] = "usage: ook_stream_host HEX BITS [REPEAT [GAP_BITS [BITRATE_REGISTER]]]\n";

namespace {

constexpr size_t max_frame_bytes = 8192;

uint8_t frame[max_frame_bytes];

bool parse_number(const char *text, unsigned long long *value)
{
    char *end = nullptr;
    *value = strtoull(text, &end, 0);
    return text[0] != '\0' && text[0] != '-' && *end == '\0';
}

const char *parse_arguments(int argc, char **argv, ook_request *request)
{
    *request = ook_request{};
    unsigned long long numbers[4] = {0, 1, 0, 0};
    if (argc < 3 || argc > 6) {
        return "HEX and BITS, then REPEAT, GAP_BITS and BITRATE_REGISTER if wanted";
    }
    for (int index = 2; index < argc; ++index) {
        if (!parse_number(argv[index], &numbers[index - 2])) {
            return "not a number";
        }
    }
    const size_t digits = strlen(argv[1]);
    if (digits > 2 * sizeof frame || numbers[0] == 0 || numbers[0] > 4u * digits || numbers[1] == 0) {
        return "HEX must hold BITS bits, and REPEAT be 1 or more";
    }
    for (size_t index = 0; index < digits; ++index) {
        const int digit = hex_digit(argv[1][index]);
        if (digit < 0) {
            return "HEX is not hex";
        }
        frame[index / 2] = static_cast<uint8_t>(frame[index / 2] | digit << (index % 2 == 0 ? 4 : 0));
    }
    request->streamed = true;
    request->transmission.bits = frame;
    request->transmission.bit_count = static_cast<size_t>(numbers[0]);
    request->transmission.repeat = static_cast<unsigned>(numbers[1]);
    request->transmission.gap_bits = static_cast<size_t>(numbers[2]);
    if (argc == 6) {
        request->radio.set_bitrate = true;
        request->radio.bitrate = static_cast<uint16_t>(numbers[3]);
    }
    return nullptr;
}

}  // namespace

int ook_parse_arguments(int argc, char **argv, ook_request *request)
{
    const char *wrong = parse_arguments(argc, argv, request);
    if (wrong != nullptr) {
        std::snprintf(request->problem, sizeof request->problem, "%s", wrong);
    }
    return wrong != nullptr ? -1 : 0;
}

// Its command line never names a Somfy press nor a pulse file.
bool ook_arguments_name_somfy(int, char **) { return false; }
int ook_pulse_file_argument(const std::vector<std::string> &) { return -1; }
