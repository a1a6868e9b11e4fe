// The forms of a frame made into what ook_send sends, through the ookframe
// library: the driver's frames of 1 to 32 bytes, or one streamed
// transmission. The storage is static: a frame of any length up to
// ook_stream_capacity, and the durations it comes from.
#include "ook_frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ookframe.h"

namespace {

constexpr size_t max_durations = size_t{1} << 20;
constexpr size_t max_packets = size_t{1} << 16;
constexpr unsigned max_copies = 255;
constexpr size_t read_chunk = 65536;
constexpr char give_bitrate[] = " (give --bitrate)";
constexpr double crystal_mhz = ook_crystal_hz / 1e6;

uint8_t stream_bits[ook_stream_capacity];
uint8_t packet_bits[ook_stream_capacity];
int32_t durations_us[max_durations];
size_t packet_ends[max_packets];

ookframe_durations durations = {durations_us, max_durations, 0, packet_ends, max_packets, 0};

// ---- the bit rate

size_t packet_start(size_t packet) { return packet == 0 ? 0 : packet_ends[packet - 1]; }

size_t packet_length(size_t packet) { return packet_ends[packet] - packet_start(packet); }

// Whether packet makes whole bits at bitrate.
bool packet_fits(size_t packet, uint16_t bitrate)
{
    size_t bits = 0;
    size_t gap_bits = 0;
    return ookframe_quantise(durations.us + packet_start(packet), packet_length(packet), bitrate, packet_bits,
                             sizeof packet_bits, &bits, &gap_bits, nullptr, 0) == 0;
}

size_t packets_fitting(uint16_t bitrate)
{
    size_t fitting = 0;
    for (size_t packet = 0; packet < durations.packet_count; ++packet) {
        fitting += packet_fits(packet, bitrate) ? 1 : 0;
    }
    return fitting;
}

// No one bit rate fits every packet: each packet's own rate is tried (of
// the first packets_tried), and the one most packets fit is taken; those
// that do not are skipped when they are made into bits.
bool choose_for_most(uint16_t &chosen)
{
    constexpr size_t packets_tried = 64;
    size_t best = 0;
    for (size_t packet = 0; packet < durations.packet_count && packet < packets_tried; ++packet) {
        const ookframe_durations one = {durations.us + packet_start(packet), packet_length(packet),
                                        packet_length(packet), nullptr, 0, 0};
        uint16_t bitrate = 0;
        if (ookframe_choose_bitrate(&one, nullptr, &bitrate, nullptr, 0) != 0) {
            continue;
        }
        const size_t fitting = packets_fitting(bitrate);
        if (fitting > best) {
            best = fitting;
            chosen = bitrate;
        }
    }
    return best > 0;
}

const char *choose_bitrate(const char *name, ook_request *request)
{
    ook_radio &radio = request->radio;
    if (radio.set_bitrate) {
        return nullptr;
    }
    if (ookframe_choose_bitrate(&durations, name, &radio.bitrate, request->problem,
                                sizeof request->problem - sizeof give_bitrate) != 0 &&
        (durations.packet_count < 2 || !choose_for_most(radio.bitrate))) {
        std::strcat(request->problem, give_bitrate);
        return request->problem;
    }
    radio.set_bitrate = true;
    std::snprintf(request->chosen_bitrate, sizeof request->chosen_bitrate,
                  "ook_send: bits of %.1f us (%.1f bit/s), a whole fraction of the shortest pulse; "
                  "--bitrate sets another\n",
                  radio.bitrate / crystal_mhz, ook_crystal_hz / static_cast<double>(radio.bitrate));
    return nullptr;
}

size_t gap_bits_of(long gap_us, uint16_t bitrate)
{
    return static_cast<size_t>((64 * static_cast<uint64_t>(gap_us) + bitrate) / (2u * bitrate));
}

// ---- streamed transmissions

void copy_bits(const uint8_t *from, size_t count, uint8_t *to, size_t offset)
{
    for (size_t bit = 0; bit < count; ++bit) {
        if ((from[bit / 8] & (0x80u >> (bit % 8))) != 0) {
            to[(offset + bit) / 8] |= static_cast<uint8_t>(0x80u >> ((offset + bit) % 8));
        }
    }
}

const char *too_long(ook_request *request, uint64_t bits, uint16_t bitrate)
{
    std::snprintf(request->problem, sizeof request->problem,
                  "the frame needs %llu bits of %.1f us: more than the %zu that ook_send holds",
                  static_cast<unsigned long long>(bits), bitrate / crystal_mhz, 8 * ook_stream_capacity);
    return request->problem;
}

void stream(size_t bit_count, size_t own_gap_bits, const ook_repetition &repetition, ook_request *request)
{
    const uint16_t bitrate = ook_bitrate_register(&request->radio);
    request->streamed = true;
    request->transmission = ook_transmission{
        .bits = stream_bits,
        .bit_count = bit_count,
        .repeat = repetition.repeat != 0 ? repetition.repeat : repetition.default_repeat,
        .gap_bits = repetition.gap_us >= 0 ? gap_bits_of(repetition.gap_us, bitrate) : own_gap_bits,
    };
}

// The list's one packet, quantised straight into the stream.
const char *stream_durations(const ook_repetition &repetition, ook_request *request)
{
    const char *wrong = choose_bitrate(nullptr, request);
    size_t bits = 0;
    size_t gap_bits = 0;
    if (wrong != nullptr) {
        return wrong;
    }
    if (ookframe_quantise(durations.us, durations.count, request->radio.bitrate, stream_bits, sizeof stream_bits,
                          &bits, &gap_bits, request->problem, sizeof request->problem) != 0) {
        return bits > 8 * sizeof stream_bits ? too_long(request, bits, request->radio.bitrate) : request->problem;
    }
    stream(bits, gap_bits, repetition, request);
    return nullptr;
}

int streamed_durations(const ook_repetition *repetition, ook_request *request)
{
    return stream_durations(*repetition, request) == nullptr ? 0 : -1;
}

bool fits_one_burst(const ook_repetition &repetition)
{
    return repetition.gap_us < 0 && repetition.repeat <= max_copies;
}

}  // namespace

int ook_parse_bit_code(const char *text, ook_request *request, size_t *bits)
{
    ook_frame &frame = request->frames[0];
    frame = ook_frame{};
    if (ookframe_bit_code(text, stream_bits, sizeof stream_bits, bits, request->problem, sizeof request->problem) !=
        0) {
        return -1;
    }
    if (*bits <= ook_frame_bits) {
        frame.length = static_cast<uint8_t>((*bits + 7) / 8);
        std::memcpy(frame.bytes, stream_bits, frame.length);
    }
    return 0;
}

int ook_protocol_frame(unsigned protocol, unsigned pulse_us, unsigned bits, const char *code,
                       const ook_repetition *repetition, ook_request *request)
{
    uint64_t value = 0;
    if (ookframe_parse_code(code, &value, request->problem, sizeof request->problem) != 0 ||
        ookframe_protocol(protocol, value, bits, pulse_us, &durations, request->problem, sizeof request->problem) !=
            0) {
        return -1;
    }
    return streamed_durations(repetition, request);
}

int ook_flex_frame(const char *decoder, const char *rows, const ook_repetition *repetition, ook_request *request)
{
    if (ookframe_flex(decoder, rows, &durations, request->problem, sizeof request->problem) != 0) {
        return -1;
    }
    return streamed_durations(repetition, request);
}

int ook_raw_frame(const char *list, const ook_repetition *repetition, ook_request *request)
{
    if (ookframe_raw(list, &durations, request->problem, sizeof request->problem) != 0) {
        return -1;
    }
    return streamed_durations(repetition, request);
}

int ook_durations_frame(const int32_t *us, size_t count, const ook_repetition *repetition, ook_request *request)
{
    if (count > max_durations) {
        std::snprintf(request->problem, sizeof request->problem, "the frame has more durations than ook_send holds");
        return -1;
    }
    std::copy(us, us + count, durations_us);
    durations.count = count;
    packet_ends[0] = count;
    durations.packet_count = 1;
    return streamed_durations(repetition, request);
}

int ook_stream_fixed_frame(const ook_repetition *repetition, size_t bits, ook_request *request)
{
    const ook_frame &frame = request->frames[0];
    if (bits <= ook_frame_bits && fits_one_burst(*repetition)) {
        if (repetition->repeat != 0) {
            request->count = static_cast<uint8_t>(repetition->repeat);
        }
        return 0;
    }
    if (bits <= ook_frame_bits) { // a longer bit code is in the stream's storage already
        std::memcpy(stream_bits, frame.bytes, frame.length);
    }
    stream(bits, 0, *repetition, request);
    return 0;
}

// ---- pulse files

namespace {

const char *file_kind(mode_t mode)
{
    return S_ISDIR(mode)                    ? "a directory"
           : S_ISFIFO(mode)                 ? "a FIFO"
           : S_ISSOCK(mode)                 ? "a socket"
           : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                            : "not a file";
}

const char *cannot_read(const char *path, int error, ook_request *request)
{
    std::snprintf(request->problem, sizeof request->problem, "cannot read %s: %s", path, std::strerror(error));
    return request->problem;
}

// The file at path for reading, or -1 with the problem said. Opened
// without waiting (a FIFO would wait for a writer), then refused unless it
// is a regular file.
int open_regular(const char *path, ook_request *request)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat facts {};
    if (fd < 0 || fstat(fd, &facts) != 0) {
        cannot_read(path, errno, request);
    } else if (!S_ISREG(facts.st_mode)) {
        std::snprintf(request->problem, sizeof request->problem, "cannot read %s: %s, not a regular file", path,
                      file_kind(facts.st_mode));
    } else if (fcntl(fd, F_SETFL, 0) != 0) {
        cannot_read(path, errno, request);
    } else {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    return -1;
}

// The whole file, in text, or the problem said; a failed read is said as
// such, with the line it came after. One byte past the frame library's
// bound at most: it refuses what is longer.
const char *read_file(const char *path, std::string &text, ook_request *request)
{
    const int fd = open_regular(path, request);
    if (fd < 0) {
        return request->problem;
    }
    constexpr size_t most = size_t{OOKFRAME_PULSE_TEXT_MAX_BYTES} + 1;
    ssize_t got = 1;
    size_t length = 0;
    while (got > 0 && length < most) {
        if (length == text.size()) {
            text.resize(text.size() * 2 + read_chunk);
        }
        got = read(fd, text.data() + length, std::min(text.size(), most) - length);
        length += got > 0 ? static_cast<size_t>(got) : 0;
    }
    const int error = errno;
    close(fd);
    text.resize(length);
    if (got >= 0) {
        return nullptr;
    }
    const auto lines = static_cast<unsigned long>(std::count(text.begin(), text.end(), '\n'));
    if (lines == 0) {
        return cannot_read(path, error, request);
    }
    std::snprintf(request->problem, sizeof request->problem, "cannot read %s after line %lu: %s", path, lines,
                  std::strerror(error));
    return request->problem;
}

// The first packet that makes whole bits at the request's bit rate; when
// none does, a packet that does not is a problem, not one to skip.
bool some_packet_fits(uint16_t bitrate)
{
    for (size_t packet = 0; packet < durations.packet_count; ++packet) {
        if (packet_fits(packet, bitrate)) {
            return true;
        }
    }
    return false;
}

// One packet of the burst, with what fits of the pause after it.
void keep_frame(ook_frame &frame, size_t bits, size_t gap_bits)
{
    const size_t kept = bits + std::min(gap_bits, ook_frame_bits - bits);
    frame = ook_frame{};
    std::memcpy(frame.bytes, packet_bits, (bits + 7) / 8);
    frame.length = static_cast<uint8_t>((kept + 7) / 8);
}

// Where quantise_packets has got to.
struct packet_walk {
    uint64_t offset = 0;   // bits in the stream so far
    size_t gap_bits = 0;   // the pause after the last packet taken
    size_t sent = 0;       // packets taken
    bool each_fits = true; // every packet a frame of the burst
};

// Packet packet quantised and added: nullptr (also when it is skipped), or
// the problem.
const char *take_packet(const char *name, size_t packet, bool some_fit, packet_walk &walk, ook_request *request)
{
    const uint16_t bitrate = request->radio.bitrate;
    size_t bits = 0;
    size_t next_gap_bits = 0;
    char detail[256];
    if (ookframe_quantise(durations.us + packet_start(packet), packet_length(packet), bitrate, packet_bits,
                          sizeof packet_bits, &bits, &next_gap_bits, detail, sizeof detail) != 0) {
        if (bits > 8 * sizeof packet_bits) {
            return too_long(request, bits, bitrate);
        }
        if (!some_fit) {
            std::snprintf(request->problem, sizeof request->problem, "packet %zu: %s", packet + 1, detail);
            return request->problem;
        }
        std::fprintf(stderr, "ook_send: %s: packet %zu skipped: %s\n", name, packet + 1, detail);
        return nullptr;
    }
    walk.offset += walk.sent == 0 ? 0 : walk.gap_bits;
    walk.gap_bits = next_gap_bits;
    ++walk.sent;
    if (walk.offset + bits > 8 * sizeof stream_bits) {
        return too_long(request, walk.offset + bits, bitrate);
    }
    copy_bits(packet_bits, bits, stream_bits, static_cast<size_t>(walk.offset));
    walk.offset += bits;
    walk.each_fits = walk.each_fits && bits <= ook_frame_bits;
    if (walk.each_fits) {
        keep_frame(request->frames[walk.sent - 1], bits, walk.gap_bits);
    }
    return nullptr;
}

// Each packet quantised on its own; its last gap is the pause before what
// follows. As one frame of the burst it keeps what fits of that pause.
const char *quantise_packets(const char *name, const ook_repetition &repetition, ook_request *request)
{
    const bool some_fit = some_packet_fits(request->radio.bitrate);
    packet_walk walk;
    walk.each_fits = durations.packet_count <= ook_max_frames && fits_one_burst(repetition);
    std::memset(stream_bits, 0, sizeof stream_bits);
    for (size_t packet = 0; packet < durations.packet_count; ++packet) {
        const char *wrong = take_packet(name, packet, some_fit, walk, request);
        if (wrong != nullptr) {
            return wrong;
        }
    }
    if (walk.each_fits) {
        request->frame_count = walk.sent;
        if (repetition.repeat != 0) {
            request->count = static_cast<uint8_t>(repetition.repeat);
        }
    } else {
        stream(static_cast<size_t>(walk.offset), walk.gap_bits, repetition, request);
    }
    return nullptr;
}

// The file's text made into packets, glitches joined: nullptr, or the problem.
const char *read_packets(const char *path, ook_request *request)
{
    std::string text;
    if (read_file(path, text, request) != nullptr ||
        ookframe_pulse_text(text.c_str(), text.size(), path, &durations, request->problem, sizeof request->problem) !=
            0) {
        return request->problem;
    }
    const size_t joined = ookframe_join_glitches(&durations, OOKFRAME_GLITCH_US);
    if (joined > 0) {
        std::fprintf(stderr, "ook_send: %s: %zu pulses or gaps of 0 or under %d us joined to their neighbours\n",
                     path, joined, OOKFRAME_GLITCH_US);
    }
    if (durations.packet_count == 0) {
        std::snprintf(request->problem, sizeof request->problem, "%s holds glitches alone, no packet to send", path);
        return request->problem;
    }
    return nullptr;
}

}  // namespace

int ook_read_pulse_file(const char *path, const ook_repetition *repetition, ook_request *request)
{
    const char *wrong = read_packets(path, request);
    if (wrong == nullptr) {
        wrong = choose_bitrate(path, request);
    }
    if (wrong == nullptr) {
        wrong = quantise_packets(path, *repetition, request);
    }
    return wrong == nullptr ? 0 : -1;
}
