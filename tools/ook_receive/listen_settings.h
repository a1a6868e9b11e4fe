// The receiver's choices when the user makes none, each with its reason in
// docs/receiving.md ("Receive settings"), and the rules derived from them.
#ifndef OOK_RECEIVE_LISTEN_SETTINGS_H
#define OOK_RECEIVE_LISTEN_SETTINGS_H

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "rfm69_registers.h"

// 200 kHz on each side of the carrier: a cheap remote's crystal may sit
// 100 kHz off, and the channel filter's edge is not sharp.
constexpr double default_bandwidth_khz = 200;
// Peak threshold, 2 dB a step, once a bit period (208 us at the driver's
// 4.8 kbit/s): back to the floor within a sync gap after a strong pulse.
constexpr uint8_t default_ook_peak = OOKPEAK_TYPE_PEAK | 3 << OOKPEAK_STEP_SHIFT | 0;
// The floor (RegOokFix) this far over the measured noise: noise averaged
// as the RSSI is crosses it a few times a second, each a glitch of a few
// us that the glitch filter takes out.
constexpr double floor_margin_db = 5;
// And this far over the read that four in five noise reads lie under.
constexpr double reach_margin_db = 3;
// A frame's carrier: its pulses' RSSI at least this far over the noise.
constexpr double carrier_margin_db = 4;
// The noise floor: the median of this many reads, one read every
// noise_read_ms while nothing is heard.
constexpr unsigned noise_reads = 15;
constexpr unsigned noise_read_ms = 20;
// The floor is written again when the noise moved by this much.
constexpr double floor_rewrite_db = 1.5;

// Glitches: the channel filter settles in about 1 / bandwidth, and noise
// over the floor holds for a few of those; what is shorter than 16 of them
// is no remote's pulse (none is shorter than 100 us). Never above 80 us, so
// that a 100 us pulse is always kept.
inline uint32_t min_pulse_for(double bandwidth_hz)
{
    return static_cast<uint32_t>(std::clamp(std::lround(16e6 / bandwidth_hz), 10L, 80L));
}

// The reset gap adapts to the frame as rtl_433's package limit does: a gap
// ten times the frame's longest pulse ends it, never less than 10 ms nor
// more than 100 ms.
constexpr uint64_t reset_ratio = 10;
constexpr uint64_t reset_least_us = 10000;
constexpr uint64_t reset_most_us = 100000;
inline uint64_t adaptive_reset_us(uint64_t longest_pulse_us)
{
    return std::clamp(reset_ratio * longest_pulse_us, reset_least_us, reset_most_us);
}

// A frame holds at most this many durations; a longer one is given split.
constexpr size_t frame_capacity = 4096;

// RegRxBw: the narrowest setting at or above khz; its bandwidth in Hz.
uint8_t rx_bw_at_least(double khz);
double rx_bw_hz(uint8_t rx_bw);

#endif
