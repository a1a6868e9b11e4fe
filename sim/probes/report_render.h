// What the report's two forms and the log's JSON lists share: numbers and
// names in the report's words, and the JSON of one list entry.
#ifndef SIMBOARD_REPORT_RENDER_H
#define SIMBOARD_REPORT_RENDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "probes/report_facts.h"
#include "simboard/rfm69_registers.h"

namespace simboard {

constexpr double crystal_hz = SIMBOARD_RFM69_CRYSTAL_HZ;

__attribute__((format(printf, 1, 2))) std::string format(const char *pattern, ...);
std::string milliseconds(uint64_t ns);  // "12.345 ms"
// bytes [first, last) as hex pairs with gap between them
std::string hex_bytes(const std::vector<uint8_t> &bytes, size_t first, size_t last, const char *gap);
std::string json_string(const std::string &text);  // quoted and escaped
std::string pace_name(const ReportSetup &setup);   // fast, model or realtime
double clock_hz(uint64_t cycle_ns);                // 0 for no cycle
// A list of count entries with kept of them kept has at least that many.
size_t at_least(size_t count, size_t kept);
// How many entries of a list of count a line shows, of which kept were
// kept: a list longer than that shows three quarters of them, then
// "... (N more)".
size_t entries_shown(size_t count, size_t kept);

// A packet's format and ending by name ("?" for an unknown value).
const char *packet_format_name(int format);
const char *packet_end_name(int end);

// One entry of a JSON list, as the log spools it and the JSON form lists it.
std::string json_mapping(const std::string &device, uint64_t offset, bool failed);
std::string json_mode_change(const ModeChange &change);
std::string json_packet(const simboard_rfm69_packet &packet);
std::string json_underrun(const simboard_rfm69_underrun &underrun);

}  // namespace simboard

#endif
