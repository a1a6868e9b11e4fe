// The exit report's log: it listens to the events of the SoC, the bus and
// the chip as the run goes, and gathers the run's facts at its end.
#ifndef SIMBOARD_REPORT_LOG_H
#define SIMBOARD_REPORT_LOG_H

#include <cstddef>
#include <cstdint>

#include "bus/events.h"
#include "devices/events.h"
#include "probes/report_facts.h"
#include "soc/events.h"

namespace simboard {

// Listens to the events of the SoC, the bus and the chip and keeps the
// facts of the run so far.
class ReportLog final : public PinListener, public BusListener, public ChipListener {
public:
    explicit ReportLog(bool spool_json) : spool_json_(spool_json) { chip_attached(); }
    // The chip was attached afresh: its facts start over.
    void chip_attached();
    void fill(ReportFacts &facts) const;
    bool block_mapped() const { return kept_.gpio_mapping_runs != 0; }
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
    LoggedFacts kept_;
    BlockMapping last_mapping_{};
};

// The run's facts: those the log kept and the board's present state, at
// the run's last moment board_time_ns (read once, for every output).
ReportFacts gather_report_facts(const ReportLog &log, const ReportSetup &setup,
                                const simboard_rfm69_wiring &wiring, int vcd_error, uint64_t board_time_ns);

}  // namespace simboard

#endif
