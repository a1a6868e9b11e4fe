/* libFuzzer: each parser of the frame library (frames/ookframe.h) on any
 * text, and the bit-rate choice and quantiser on what they accept. The first
 * byte chooses the parser: pulse file, bit code, code and protocol, flex
 * decoder and rows (parted at the first NUL), raw list. Whatever is accepted
 * must fit its storage, be a list of durations within the library's limit
 * that one packet or more ends, be read by the recognition of the two
 * families without fault, and quantise (at the chosen rate) into bits
 * that fit; a refusal must carry a short message. ASan watches every
 * buffer. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ookframe.h"

enum { capacity = 4096, packets = 64, max_problem = 512, bit_bytes = 1 << 16 };

static int32_t us[capacity];
static size_t ends[packets];
static uint8_t bits[bit_bytes];

static void check_problem(const char *problem)
{
    const size_t length = strnlen(problem, max_problem);
    if (length == 0 || length == max_problem) {
        abort();
    }
}

static void check_list(const struct ookframe_durations *list)
{
    if (list->count > capacity || list->packet_count == 0 || list->packet_count > packets ||
        ends[list->packet_count - 1] != list->count) {
        abort();
    }
    for (size_t i = 0; i < list->count; ++i) {
        if (us[i] > OOKFRAME_DURATION_MAX_US || us[i] < -OOKFRAME_DURATION_MAX_US) {
            abort();
        }
    }
    /* Any list read as a received frame: either family or none, its fields in 256 bytes of JSON. */
    struct ookframe_family found;
    char fields[256];
    if (ookframe_recognise_family(us, list->count, &found, NULL, 0) != 0 || found.family > OOKFRAME_FAMILY_SWITCH ||
        ookframe_family_json(&found, fields, sizeof fields, NULL, 0) != 0) {
        abort();
    }
    char problem[max_problem] = "";
    uint16_t bitrate = 0;
    if (ookframe_choose_bitrate(list, "fuzz.ook", &bitrate, problem, sizeof problem) != 0) {
        check_problem(problem);
        return;
    }
    if (bitrate < OOKFRAME_BITRATE_REGISTER_MIN || bitrate > OOKFRAME_BITRATE_REGISTER_MAX) {
        abort();
    }
    /* The rate chosen quantises every packet. */
    for (size_t packet = 0, start = 0; packet < list->packet_count; start = ends[packet++]) {
        size_t bit_count = 0, gap_bits = 0;
        const int status = ookframe_quantise(us + start, ends[packet] - start, bitrate, bits, sizeof bits,
                                             &bit_count, &gap_bits, problem, sizeof problem);
        if (status != 0 && bit_count <= 8 * sizeof bits) {
            abort();
        }
    }
}

/* A NUL-terminated copy of its own allocation, so that ASan sees a read
 * past it. */
static char *text_of(const uint8_t *data, size_t size)
{
    char *text = malloc(size + 1);
    memcpy(text, data, size);
    text[size] = '\0';
    return text;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    struct ookframe_durations list = {us, capacity, 0, ends, packets, 0};
    char problem[max_problem] = "";
    char *text = text_of(data + 1, size - 1);
    const char *second = text + strlen(text) + (strlen(text) < size - 1 ? 1 : 0);
    int status = 0;
    uint64_t code = 0;
    size_t bit_count = 0;
    switch (data[0] % 5) {
    case 0:
        status = ookframe_pulse_text(text, size - 1, "fuzz.ook", &list, problem, sizeof problem);
        break;
    case 1:
        status = ookframe_bit_code(text, bits, 1 + data[0] / 5, &bit_count, problem, sizeof problem);
        if (status == 0 && (bit_count < 1 || bit_count > 8u * (1 + data[0] / 5))) {
            abort();
        }
        free(text);
        return 0;
    case 2:
        status = ookframe_parse_code(text, &code, problem, sizeof problem);
        if (status == 0) {
            status = ookframe_protocol(1 + data[0] / 5 % 12, code, 1 + data[0] / 5 % 64,
                                       (unsigned)(code & 0x3FF), &list, problem, sizeof problem);
        }
        break;
    case 3:
        status = ookframe_flex(text, second, &list, problem, sizeof problem);
        break;
    default:
        status = ookframe_raw(text, &list, problem, sizeof problem);
        break;
    }
    if (status != 0) {
        check_problem(problem);
    } else {
        check_list(&list);
    }
    free(text);
    return 0;
}
