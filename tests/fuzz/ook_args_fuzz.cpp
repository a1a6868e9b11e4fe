/* libFuzzer: ook_send's command line (tools/ook_send/ook_args.h) on any words,
 * and its pulse-file reader on any file. The first byte chooses:
 *   even: the rest is argv, words split at NUL bytes;
 *   odd:  the rest is the text of FILE.ook, parsed as "ook_send FILE.ook".
 * Whatever the parser accepts must be something ook_send can send: 1 to 64
 * frames of 1 to 32 bytes and a count of 1 to 255, or one streamed
 * transmission of 1 bit or more within its storage, sent once or more; a
 * bit rate register inside OOK's range. What it refuses must come with a
 * short message. ASan watches every buffer. The line that says a chosen
 * bit rate goes to /dev/null. */
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ook_args.h"
#include "ookframe.h"

namespace {

constexpr int max_words = 16;
constexpr size_t max_problem = 512;

void check_request(int status, const ook_request *request)
{
    if (status != 0) {
        const size_t length = strnlen(request->problem, max_problem);
        if (length == 0 || length == max_problem) {
            abort();
        }
        return;
    }
    if (request->help) {
        return;
    }
    if (request->streamed) {
        const ook_transmission *stream = &request->transmission;
        if (stream->bits == nullptr || stream->bit_count < 1 || stream->bit_count > 8 * ook_stream_capacity ||
            stream->repeat < 1) {
            abort();
        }
    } else if (request->frame_count < 1 || request->frame_count > ook_max_frames || request->count < 1) {
        abort();
    }
    for (size_t i = 0; !request->streamed && i < request->frame_count; ++i) {
        if (request->frames[i].length < 1 || request->frames[i].length > ook_frame_bytes) {
            abort();
        }
    }
    if (request->radio.set_bitrate && (request->radio.bitrate < OOKFRAME_BITRATE_REGISTER_MIN ||
                                       request->radio.bitrate > OOKFRAME_BITRATE_REGISTER_MAX)) {
        abort();
    }
}

/* The words of data, each a string of its own allocation, so that ASan
 * sees a read past any of them. */
int split_words(const uint8_t *data, size_t size, char **argv)
{
    int argc = 0;
    argv[argc++] = strdup("ook_send");
    for (size_t start = 0; start <= size && argc < max_words;) {
        const auto *end = static_cast<const uint8_t *>(memchr(data + start, '\0', size - start));
        const size_t length = end != nullptr ? static_cast<size_t>(end - (data + start)) : size - start;
        argv[argc] = static_cast<char *>(malloc(length + 1));
        memcpy(argv[argc], data + start, length);
        argv[argc++][length] = '\0';
        start += length + 1;
    }
    return argc;
}

void parse_words(const uint8_t *data, size_t size)
{
    char *argv[max_words + 1] = {nullptr};
    const int argc = split_words(data, size, argv);
    static ook_request request; /* large: not on the stack */
    check_request(ook_parse_arguments(argc, argv, &request), &request);
    for (int i = 0; i < argc; ++i) {
        free(argv[i]);
    }
}

char pulse_path[] = "/tmp/ook_args_fuzz_XXXXXX.ook";

void remove_pulse_file() { (void)unlink(pulse_path); }

/* One file for the whole run, written again for each input. */
const char *pulse_file(const uint8_t *data, size_t size)
{
    static bool made = false;
    if (!made) {
        const int fd = mkstemps(pulse_path, 4);
        if (fd < 0) {
            abort();
        }
        close(fd);
        atexit(remove_pulse_file);
        made = true;
    }
    const char *path = pulse_path;
    FILE *file = fopen(path, "wb");
    if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0) {
        abort();
    }
    return path;
}

void parse_pulse_file(const uint8_t *data, size_t size)
{
    char program[] = "ook_send";
    char *argv[] = {program, const_cast<char *>(pulse_file(data, size)), nullptr};
    static ook_request request;
    check_request(ook_parse_arguments(2, argv, &request), &request);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    (void)argc;
    (void)argv;
    stderr = fopen("/dev/null", "w");
    /* A --somfy press keeps its rolling code: in a folder of the run's own. */
    static char state[] = "/tmp/ook_args_fuzz_XXXXXX";
    return stderr == nullptr || mkdtemp(state) == nullptr || setenv("RFM69_OOK_STATE_DIR", state, 1) != 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    if (data[0] % 2 == 0) {
        parse_words(data + 1, size - 1);
    } else {
        parse_pulse_file(data + 1, size - 1);
    }
    return 0;
}
