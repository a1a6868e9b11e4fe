// The preloaded board's exit report: the facts of a run gathered from the
// board, and their text and JSON forms. Rendering is pure, so a test can
// feed it any facts.
#ifndef SIMBOARD_REPORT_H
#define SIMBOARD_REPORT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "probes/iq.h"
#include "simboard/board.h"
#include "simboard/rfm69.h"
#include "simboard/spi.h"

namespace simboard {

// How the board was set up; known to the preloaded board, not to the model.
struct ReportSetup {
    std::string soc = "pi3";
    std::string chip = "present";
    bool realtime = false;
    bool model = false;  // model pace: the soc's access costs
    uint8_t version = 0x24;
    std::string vcd_path;  // empty: no waveform
    IqSettings iq;         // empty path: no air recording
};

struct RegisterValue {
    uint8_t address;
    uint8_t value;
};

struct ModeChange {
    uint64_t time_ns;
    uint8_t opmode;
};

struct BlockMapping {
    std::string device;
    uint64_t offset;
    bool failed;
};

// How the driver reached the pins (simboard_pin_way).
struct PinWay {
    int kind = SIMBOARD_WAY_NONE;
    std::string device;
    std::vector<unsigned> lines;  // requested lines of the character device
};

struct ReportFacts {
    ReportSetup setup;
    uint64_t board_time_ns = 0;
    std::vector<BlockMapping> gpio_mappings;
    PinWay way;
    simboard_rfm69_wiring wiring{};
    size_t spi_transactions = 0;
    size_t register_writes = 0;               // FIFO bytes not counted
    std::vector<RegisterValue> last_written;  // ascending address
    std::vector<ModeChange> mode_changes;
    size_t bursts = 0;                        // FIFO write transactions
    size_t burst_bytes = 0;
    std::vector<uint8_t> air;
    uint16_t bitrate_register = 0;            // RegBitrateMsb:Lsb
    uint32_t frf_register = 0;                // RegFrfMsb:Mid:Lsb
    size_t stray_accesses = 0;
    size_t pin_changes = 0;
    std::optional<uint32_t> iq_centre_frf;    // none: nothing was sent
    bool iq_written = true;
    uint32_t store_ns = 0;                    // model pace: the access costs
    uint32_t load_ns = 0;
    size_t spi_violations = 0;                // on the transceiver's port
    std::vector<simboard_spi_violation> first_violations;
    uint64_t shortest_cycle_ns = 0;           // 0: no whole clock cycle seen
};

// Reads the run's facts through the board's public accessors.
ReportFacts gather_report_facts(const ReportSetup &setup, const simboard_rfm69_wiring &wiring);

std::string report_text(const ReportFacts &facts);
std::string report_json(const ReportFacts &facts);

// Pieces the two forms share, exposed for their tests.
const char *register_name(uint8_t address);  // nullptr when not a known register
const char *mode_name(uint8_t opmode);       // from bits 4..2; nullptr when reserved
uint64_t air_time_ns(size_t bytes, uint16_t bitrate_register);  // 0 when the register is 0
double carrier_hz(uint32_t frf_register);

}  // namespace simboard

#endif
