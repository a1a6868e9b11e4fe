// The pieces both forms of the report share.
#include "probes/report_render.h"

#include <cstdarg>
#include <cstdio>

#include "probes/report.h"
#include "simboard/rfm69_registers.h"

namespace simboard {

namespace {

// Supplies the words and numbers the report is written with. The functions keep no state; most
// text is built through format, and the name lookups answer values outside their tables with "?"
// or a null pointer, which callers have to handle.
constexpr const char *mode_names[8] = {"sleep", "standby", "synthesizer", "transmit",
                                       "receive", nullptr, nullptr, nullptr};
constexpr const char *format_names[3] = {"fixed", "variable", "unlimited"};
constexpr const char *end_names[3] = {"open", "sent", "cut"};

const char *name_in(const char *const (&names)[3], int value)
{
    return value >= 0 && value < 3 ? names[value] : "?";
}

}  // namespace

__attribute__((format(printf, 1, 2))) std::string format(const char *pattern, ...)
{
    va_list arguments;
    va_start(arguments, pattern);
    va_list again;
    // The first vsnprintf, which only measures, uses up its argument list, so the second needs its
    // own copy.
    va_copy(again, arguments);
    const int length = vsnprintf(nullptr, 0, pattern, arguments);
    va_end(arguments);
    std::string text(length < 0 ? 0 : static_cast<size_t>(length), '\0');
    (void)vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

std::string milliseconds(uint64_t ns) { return format("%.3f ms", static_cast<double>(ns) / 1e6); }

std::string hex_bytes(const std::vector<uint8_t> &bytes, size_t first, size_t last, const char *gap)
{
    std::string text;
    for (size_t index = first; index < last; ++index) {
        text += format("%s%02x", index == first ? "" : gap, bytes[index]);
    }
    return text;
}

std::string json_string(const std::string &text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            quoted += format("\\u%04x", static_cast<unsigned>(c));
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string pace_name(const ReportSetup &setup)
{
    return setup.realtime ? "realtime" : (setup.model ? "model" : "fast");
}

double clock_hz(uint64_t cycle_ns) { return cycle_ns != 0 ? 1e9 / static_cast<double>(cycle_ns) : 0.0; }

size_t at_least(size_t count, size_t kept) { return count > kept ? count : kept; }

// With kept at 16, a count of 16 shows all 16, while a count of 20 shows 16 - 4 = 12.
size_t entries_shown(size_t count, size_t kept) { return count > kept ? kept - kept / 4 : count; }

const char *packet_format_name(int format) { return name_in(format_names, format); }

const char *packet_end_name(int end) { return name_in(end_names, end); }

const char *register_name(uint8_t address)
{
    const simboard_rfm69_register_info *info = simboard_rfm69_register_info_of(address);
    return info != nullptr ? info->name : nullptr;
}

// The mode is bits 2 to 4: 0x0C gives 3, "transmit". Values 5 to 7 give null.
const char *mode_name(uint8_t opmode) { return mode_names[(opmode >> 2) & 7u]; }

uint64_t air_time_ns(size_t bytes, uint16_t bitrate_register)
{
    // One bit lasts bitrate_register / 32 MHz, that is bitrate_register * 31.25 ns.
    return uint64_t{bytes} * 8u * bitrate_register * 125u / 4u;
}

// One step is 32 MHz / 2^19, about 61.035 Hz, so 0x6C8000 gives 434 MHz.
double carrier_hz(uint32_t frf_register) { return frf_register * (crystal_hz / 524288.0); }

}  // namespace simboard
