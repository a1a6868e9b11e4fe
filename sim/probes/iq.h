// The air recording: what the transceiver emits, as a receiver tuned to
// its carrier would record it. 8-bit unsigned interleaved I and Q ("cu8"),
// sample 0 at board time 0; OOK, so the carrier is on for each 1 bit and
// off for each 0 bit, from the moment the chip sends the bit.
#ifndef SIMBOARD_PROBES_IQ_H
#define SIMBOARD_PROBES_IQ_H

#include <cstdint>
#include <optional>
#include <string>

namespace simboard {

constexpr uint32_t iq_default_rate = 250000;
constexpr uint32_t iq_min_rate = 10000;
constexpr uint32_t iq_max_rate = 10000000;
// The recording runs on this long after the board's last moment and the
// last bit, so that a receiver sees the last frame end.
constexpr uint64_t iq_tail_ns = 50000000;

struct IqSettings {
    std::string path;
    uint32_t sample_rate = iq_default_rate;
    int32_t offset_hz = 0;           // where the carrier sits from the centre
    std::optional<double> snr_db;    // carrier to noise; none: no noise
};

// Creates the file and listens to the transceiver; false when the file
// cannot be created (errno tells why). The file is written whole or not at
// all, beside the path first (probes/output_file.h).
bool iq_start(const IqSettings &settings);

struct IqSummary {
    std::optional<uint32_t> centre_frf;  // the carrier of the first byte sent
    std::string path;                    // the path given, or PATH.PID beside it
    int error = 0;                       // errno of the first failed write
};
// How many samples of a recording at this rate lie before time_ns (sample
// n is at n / rate seconds): the recording of a run that ends at board time
// T holds iq_samples_before(T + iq_tail_ns, rate) samples, or more when its
// last bit ends after T.
uint64_t iq_samples_before(uint64_t time_ns, uint32_t rate);

// Writes the rest of the recording, to the run's last moment last_ns (the
// one its report gives) and the tail, and gives the file its name; nothing
// when not started.
IqSummary iq_stop(uint64_t last_ns);
// A forked child lets go of its parent's recording.
void iq_abandon();
// Removes the recording: a run with nothing to tell.
void iq_discard();
bool iq_moved_aside();  // PATH.PID: another run writes the path

}  // namespace simboard

#endif
