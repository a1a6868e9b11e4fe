// The preloaded board's exit report: the facts of a run gathered from the
// board, and their text and JSON forms. Rendering is pure, so a test can
// feed it any facts.
#ifndef SIMBOARD_REPORT_H
#define SIMBOARD_REPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "probes/iq.h"
#include "bus/events.h"
#include "devices/events.h"
#include "simboard/gpio_chardev.h"
#include "simboard/rfm69.h"
#include "simboard/spi_bus.h"
#include "soc/events.h"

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

struct ReportFacts {
    ReportSetup setup;
    uint64_t board_time_ns = 0;
    std::vector<BlockMapping> gpio_mappings;  // the first kept_mapping_runs runs
    size_t gpio_mapping_runs = 0;             // all of them
    PinWay way;
    simboard_rfm69_wiring wiring{};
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
    std::optional<simboard_rfm69_packet> open_packet;
    std::vector<simboard_rfm69_underrun> underruns;  // the first kept_list_entries
    size_t underrun_count = 0;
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

// Listens to the events of the SoC, the bus and the chip and keeps the
// facts of the run so far.
class ReportLog final : public PinListener, public BusListener, public ChipListener {
public:
    explicit ReportLog(bool spool_json) : spool_json_(spool_json) { chip_attached(); }
    // The chip was attached afresh: its facts start over.
    void chip_attached();
    void fill(ReportFacts &facts) const;
    bool block_mapped() const { return mapping_runs_ != 0; }
    // Why the JSON lists are incomplete, or 0.
    int spool_error() const { return spool_json_ ? spools_.error() : 0; }

    void listen();          // to every floor's events
    void stop_listening();

    void device_mapped(const DeviceMapping &mapping) override;
    void transaction_began(int port) override;
    void transaction_ended(int port, const uint8_t *mosi, size_t length) override;
    void register_written(const simboard_rfm69_write &write) override;
    void mode_changed(const simboard_rfm69_mode_change &change) override;
    void sent_on_air(const AirByte &byte) override;
    void packet_framed(const simboard_rfm69_packet &packet) override;
    void fifo_underrun(const simboard_rfm69_underrun &underrun) override;

private:
    bool spool_json_;
    ReportSpools spools_;
    std::vector<BlockMapping> mappings_;
    size_t mapping_runs_ = 0;
    BlockMapping last_mapping_{};
    size_t spi_transactions_ = 0;
    size_t bursts_ = 0;
    size_t burst_bytes_ = 0;
    size_t register_writes_ = 0;
    int16_t last_written_[0x80] = {};  // -1: never written
    std::vector<ModeChange> mode_changes_;
    size_t mode_change_count_ = 0;
    std::vector<uint8_t> air_;
    size_t air_count_ = 0;
    std::vector<simboard_rfm69_packet> packets_;
    size_t packet_count_ = 0;
    std::vector<simboard_rfm69_underrun> underruns_;
    size_t underrun_count_ = 0;
};

// The run's facts: those the log kept and the board's present state, at
// the run's last moment board_time_ns (read once, for every output).
ReportFacts gather_report_facts(const ReportLog &log, const ReportSetup &setup,
                                const simboard_rfm69_wiring &wiring, int vcd_error, uint64_t board_time_ns);

std::string report_text(const ReportFacts &facts);
std::string report_json(const ReportFacts &facts);

// Pieces the two forms share, exposed for their tests.
const char *register_name(uint8_t address);  // nullptr when not a known register
const char *mode_name(uint8_t opmode);       // from bits 4..2; nullptr when reserved
uint64_t air_time_ns(size_t bytes, uint16_t bitrate_register);  // 0 when the register is 0
double carrier_hz(uint32_t frf_register);

}  // namespace simboard

#endif
