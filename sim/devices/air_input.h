// The air the transceiver's receiver hears: an I/Q recording (cu8, as an
// SDR or the board's own recording writes it) or an rtl_433 pulse file
// played at a level over a noise floor, from a moment of board time on.
// It gives the received power sample by sample; the receiver
// (devices/rfm69_receiver.cpp) filters and compares it.
#ifndef SIMBOARD_DEVICES_AIR_INPUT_H
#define SIMBOARD_DEVICES_AIR_INPUT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simboard {

constexpr uint32_t air_in_default_rate = 250000;  // as rtl_433 takes a cu8 file
constexpr double air_in_default_freq_hz = 433.92e6;
constexpr double air_in_default_level_dbm = -60;
constexpr double air_in_default_noise_dbm = -100;  // for a pulse file
constexpr uint32_t air_in_pulse_rate = 1000000;    // a pulse file is played at 1 us a sample

struct AirInputSettings {
    std::string path;                 // ends in .cu8 or .ook
    std::optional<uint32_t> rate;     // cu8: samples per second (else from the name)
    std::optional<double> freq_hz;    // the centre (cu8) or the remote's carrier (ook)
    double level_dbm = air_in_default_level_dbm;  // cu8: of an amplitude of 100; ook: of a pulse
    std::optional<double> noise_dbm;  // added noise; a pulse file has the default
    uint64_t start_ns = 0;            // board time of the first sample
};

class AirInput {
public:
    enum class Kind { iq, pulses };

    Kind kind = Kind::iq;
    std::string path;
    uint32_t rate = air_in_default_rate;
    std::optional<double> centre_hz;  // none: on whatever carrier the receiver is tuned to
    double tone_hz = 0;               // the signal's place from the centre, as measured
    double level_dbm = air_in_default_level_dbm;
    std::optional<double> noise_dbm;
    uint64_t start_ns = 0;
    uint64_t samples = 0;
    size_t pulse_count = 0;

    double power_mw(uint64_t sample) const;      // 0 outside the input
    uint64_t sample_ns(uint64_t sample) const;   // its board time
    uint64_t first_sample_from(uint64_t ns) const;  // the first sample at or after ns

    std::vector<uint8_t> iq;                              // cu8 pairs
    std::vector<std::pair<uint64_t, uint64_t>> on_spans;  // pulses: [start, end) in samples
};

// Loads the input; the reason it cannot be used otherwise ("" when it can).
std::string air_input_load(const AirInputSettings &settings);
const AirInput *air_input();  // nullptr: no input, the air is silent
void air_input_reset();

// The rate and centre frequency in a cu8 file's name as rtl_433 reads them
// (NAME_433.92M_250k.cu8); only the file's own name, not its folders.
void air_input_from_name(const std::string &path, std::optional<uint32_t> &rate,
                         std::optional<double> &freq_hz);

}  // namespace simboard

#endif
