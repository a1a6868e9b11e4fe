// The preloaded board's exit report: the facts of a run gathered from the
// board (probes/report_log.h), and their text and JSON forms. Rendering is
// pure, so a test can feed it any facts.
#ifndef SIMBOARD_REPORT_H
#define SIMBOARD_REPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "probes/report_facts.h"
#include "probes/report_log.h"

namespace simboard {

std::string report_text(const ReportFacts &facts);
std::string report_json(const ReportFacts &facts);

// Pieces the two forms share, exposed for their tests.
const char *register_name(uint8_t address);  // nullptr when not a known register
const char *mode_name(uint8_t opmode);       // from bits 4..2; nullptr when reserved
uint64_t air_time_ns(size_t bytes, uint16_t bitrate_register);  // 0 when the register is 0
double carrier_hz(uint32_t frf_register);

}  // namespace simboard

#endif
