// The facts of a run that the exit report gives, as the log gathers them
// and the two forms render them.
#ifndef SIMBOARD_REPORT_FACTS_H
#define SIMBOARD_REPORT_FACTS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "probes/iq.h"
#include "simboard/gpio_chardev.h"
#include "simboard/rfm69.h"
#include "simboard/spi_bus.h"

namespace simboard {

// The first entries of a long list kept for the text report; the JSON
// report has them all.
constexpr size_t kept_list_entries = 32;
constexpr size_t kept_mapping_runs = 8;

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

// Equal mappings one after another are one run.
struct BlockMapping {
    std::string device;
    uint64_t offset;
    bool failed;
    size_t times = 1;
};

// The complete JSON lists of a run, held in temporary files as it goes.
class JsonSpool {
public:
    explicit JsonSpool(const char *separator) : separator_(separator) {}
    void append(const std::string &item);
    void clear();
    std::string contents() const;
    // The errno of the first item that did not reach the file, or 0: the
    // list is then incomplete.
    int error() const { return error_; }

private:
    const char *separator_;
    std::FILE *file_ = nullptr;
    size_t items_ = 0;
    int error_ = 0;
};

struct ReportSpools {
    JsonSpool mappings{","};
    JsonSpool mode_changes{","};
    JsonSpool air_hex{""};  // two hex digits a byte
    JsonSpool packets{","};
    JsonSpool underruns{","};

    int error() const
    {
        for (const JsonSpool *spool : {&mappings, &mode_changes, &air_hex, &packets, &underruns}) {
            if (spool->error() != 0) {
                return spool->error();
            }
        }
        return 0;
    }
};

// How the driver reached the pins (simboard_pin_way).
struct PinWay {
    int kind = SIMBOARD_WAY_NONE;
    std::string device;
    std::vector<unsigned> lines;  // requested lines of the character device
};

// The air the receiver heard (devices/air_input.h), as loaded.
struct AirInFacts {
    std::string path;
    bool pulses = false;              // a pulse file; else I/Q
    uint32_t rate = 0;
    std::optional<double> centre_hz;  // none: the receiver's own carrier
    double tone_hz = 0;               // I/Q: the signal's place from the centre
    double level_dbm = 0;
    std::optional<double> noise_dbm;
    uint64_t start_ns = 0;
    size_t pulse_count = 0;
};

// The facts the log keeps as the run goes.
struct LoggedFacts {
    std::vector<BlockMapping> gpio_mappings;  // the first kept_mapping_runs runs
    size_t gpio_mapping_runs = 0;             // all of them
    size_t spi_transactions = 0;
    size_t register_writes = 0;               // FIFO bytes not counted
    std::vector<RegisterValue> last_written;  // ascending address
    std::vector<ModeChange> mode_changes;     // the first kept_list_entries
    size_t mode_change_count = 0;
    size_t bursts = 0;                        // FIFO write transactions
    size_t burst_bytes = 0;
    std::vector<uint8_t> air;                 // the first kept_list_entries
    size_t air_count = 0;
    std::vector<simboard_rfm69_packet> packets;  // the first kept_list_entries, as the chip framed them
    size_t packet_count = 0;                  // the packet still open among them
    std::vector<simboard_rfm69_underrun> underruns;  // the first kept_list_entries
    size_t underrun_count = 0;
};

// Every fact of a run that the report gives: the log's, and the board's
// at the run's end.
struct ReportFacts : LoggedFacts {
    ReportSetup setup;
    uint64_t board_time_ns = 0;
    PinWay way;
    simboard_rfm69_wiring wiring{};
    std::optional<simboard_rfm69_packet> open_packet;
    uint16_t bitrate_register = 0;            // RegBitrateMsb:Lsb
    uint32_t frf_register = 0;                // RegFrfMsb:Mid:Lsb
    size_t accesses = 0;                      // loads and stores of the block played
    size_t stray_accesses = 0;
    size_t pin_changes = 0;
    std::optional<uint32_t> iq_centre_frf;    // none: nothing was sent
    int iq_error = 0;                         // errno of an air recording not written
    uint32_t store_ns = 0;                    // model pace: the access costs
    uint32_t load_ns = 0;
    size_t spi_violations = 0;                // on the transceiver's port
    std::vector<simboard_spi_violation> first_violations;
    uint64_t shortest_cycle_ns = 0;           // 0: no whole clock cycle seen
    int vcd_error = 0;                        // errno of a waveform not written
    const ReportSpools *spools = nullptr;     // complete lists, when gathered from a run
    std::optional<AirInFacts> air_in;         // none: the air is silent
    std::optional<unsigned> dio2_pin;         // none: DIO2 not wired
    size_t dio2_edges = 0;                    // driven on the pin
};

// A list of which the first entries are kept, and how many there were.
template <typename Entry>
void keep_first(std::vector<Entry> &kept, size_t &count, const Entry &entry, size_t limit)
{
    if (kept.size() < limit) {
        kept.push_back(entry);
    }
    ++count;
}

}  // namespace simboard

#endif
