// What a frame becomes: the JSON line (with the frame library's
// recognition) and the rtl_433 pulse file's packet.
#include "frame_output.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "ookframe.h"

namespace {

constexpr size_t rows_capacity = 16384;

void append(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));

void append(std::string &out, const char *format, ...)
{
    char piece[256];
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(piece, sizeof piece, format, arguments);
    va_end(arguments);
    out.append(piece, length > 0 ? std::min(static_cast<size_t>(length), sizeof piece - 1) : 0);
}

void append_durations(std::string &out, const Frame &frame, bool pulses)
{
    const char *comma = "";
    for (const int32_t us : frame.us) {
        if ((us > 0) == pulses) {
            append(out, "%s%ld", comma, static_cast<long>(us > 0 ? us : -us));
            comma = ",";
        }
    }
}

void append_time(std::string &out, const Frame &frame, const TimeAnchor &anchor)
{
    const int64_t ns = anchor.wall_ns + static_cast<int64_t>(frame.start_ns - anchor.monotonic_ns);
    const time_t seconds = static_cast<time_t>(ns / 1000000000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    append(out, "{\"time\":\"%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ\"", utc.tm_year + 1900, utc.tm_mon + 1,
           utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long>(ns % 1000000000 / 1000));
}

void append_rows(std::string &out, const char *rows)
{
    out += "\"rows\":[";
    for (const char *row = rows; *row != '\0';) {
        const size_t length = strcspn(row, ",");
        out += row == rows ? "\"" : ",\"";
        out.append(row, length);
        out += "\"";
        row += length + (row[length] == ',' ? 1 : 0);
    }
    out += "]";
}

void append_guess(std::string &out, const Frame &frame)
{
    static std::vector<char> rows(rows_capacity);
    ookframe_guess guess{};
    guess.rows = rows.data();
    guess.rows_size = rows.size();
    if (ookframe_guess_modulation(frame.us.data(), frame.us.size(), &guess, nullptr, 0) != 0) {
        return;
    }
    append(out, ",\"modulation\":\"%s\",\"short\":%lu,\"long\":%lu,\"gap\":%lu,\"reset\":%lu,",
           ookframe_modulation_name(guess.modulation), static_cast<unsigned long>(guess.short_us),
           static_cast<unsigned long>(guess.long_us), static_cast<unsigned long>(guess.gap_us),
           static_cast<unsigned long>(guess.reset_us));
    append_rows(out, rows.data());
    if (guess.rows_cut) {
        out += ",\"rows_cut\":true";
    }
    ookframe_match match{};
    if (ookframe_match_protocol(frame.us.data(), frame.us.size(), &match, nullptr, 0) == 0 && match.protocol != 0) {
        append(out, ",\"protocol\":%u,\"code\":%llu,\"bits\":%u,\"pulse_length\":%u", match.protocol,
               static_cast<unsigned long long>(match.code), match.bit_count, match.pulse_us);
    }
}

}  // namespace

const char pulse_file_header[] = ";pulse data\n;version 1\n;timescale 1us\n";

TimeAnchor time_anchor_now()
{
    timespec wall{};
    timespec monotonic{};
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    return {static_cast<int64_t>(wall.tv_sec) * 1000000000 + wall.tv_nsec,
            static_cast<uint64_t>(monotonic.tv_sec) * 1000000000u + static_cast<uint64_t>(monotonic.tv_nsec)};
}

std::string frame_json(const Frame &frame, const TimeAnchor &anchor, double rssi_dbm)
{
    std::string out;
    out.reserve(frame.us.size() * 6 + 512);
    append_time(out, frame, anchor);
    append(out, ",\"rssi\":%.1f,\"pulses\":[", rssi_dbm);
    append_durations(out, frame, true);
    out += "],\"gaps\":[";
    append_durations(out, frame, false);
    out += "]";
    if (frame.split) {
        out += ",\"split\":true";
    }
    append_guess(out, frame);
    out += "}";
    return out;
}

std::string frame_pulses(const Frame &frame)
{
    size_t pulses = 0;
    for (const int32_t us : frame.us) {
        pulses += us > 0 ? 1 : 0;
    }
    std::string out;
    append(out, ";ook %zu pulses\n", pulses);
    for (size_t n = 0; n < frame.us.size(); ++n) {
        if (frame.us[n] > 0) {
            const int32_t gap = n + 1 < frame.us.size() && frame.us[n + 1] < 0 ? -frame.us[n + 1] : 0;
            append(out, "%ld %ld\n", static_cast<long>(frame.us[n]), static_cast<long>(gap));
        }
    }
    out += ";end\n";
    return out;
}
