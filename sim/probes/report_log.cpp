// The report's log and the gathering of a run's facts at its end.
#include "probes/report_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "devices/air_input.h"
#include "devices/rfm69_receiver.h"
#include "probes/output_file.h"
#include "probes/report_render.h"
#include "simboard/clock.h"
#include "simboard/gpio.h"
#include "simboard/gpio_chardev.h"
#include "simboard/recorder.h"
#include "simboard/rfm69_registers.h"

namespace simboard {

namespace {

// Collects what happens on the simulated board during a run and turns it into one ReportFacts at
// the end. The ReportLog callbacks count events and hand entries to bounded lists through
// keep_first; with JSON spooling on, the mapping, mode, air, packet and underrun callbacks also
// append to a JsonSpool, a temporary file without that bound. gather_report_facts then copies the
// log with fill and adds what it reads from the board at that moment, such as timing, the pin way
// and registers. fill replaces the whole logged part, so it has to run before an open packet is
// added.
constexpr uint8_t reg_fifo = SIMBOARD_RFM69_REG_FIFO;
constexpr uint8_t write_bit = SIMBOARD_RFM69_WRITE;

}  // namespace

void JsonSpool::append(const std::string &item)
{
    // The first error sticks: later items are dropped until clear(), so the spool holds no list
    // with a gap in its middle.
    if (error_ != 0) {
        return;
    }
    const SizeLimitAsError size_limit;
    if (file_ == nullptr) {
        file_ = std::tmpfile();
        // Unbuffered: a forked child's exit flushes no copy of the parent's items.
        if (file_ == nullptr || std::setvbuf(file_, nullptr, _IONBF, 0) != 0) {
            error_ = errno != 0 ? errno : EIO;
            return;
        }
    }
    // The separator goes before an item, not after it, so the list never ends in one. Items a, b,
    // c give a, separator, b, separator, c.
    if (std::fputs(items_++ == 0 ? "" : separator_, file_) == EOF || std::fputs(item.c_str(), file_) == EOF) {
        error_ = errno != 0 ? errno : EIO;
    }
}

void JsonSpool::clear()
{
    if (file_ != nullptr) {
        (void)std::fclose(file_);
        // A null file_ makes the next append create a new temporary file; the closed one is
        // deleted by the C library.
        file_ = nullptr;
    }
    items_ = 0;
    error_ = 0;
}

std::string JsonSpool::contents() const
{
    std::string text;
    if (file_ == nullptr) {
        return text;
    }
    // Reading moves the position that append shares, hence the seek back to the end afterwards. C
    // also requires a positioning call between reading and writing the same stream.
    std::rewind(file_);
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) {
        text.append(buffer, got);
    }
    (void)std::fseek(file_, 0, SEEK_END);
    return text;
}

void ReportLog::chip_attached()
{
    // The block's mappings are the SoC's: they stay with a new chip.
    LoggedFacts fresh;
    // Both the list and its run count move over, since device_mapped compares the two.
    // last_mapping_ and the mappings spool are left alone as well, so a run of equal mappings
    // continues across a new chip.
    fresh.gpio_mappings = std::move(kept_.gpio_mappings);
    fresh.gpio_mapping_runs = kept_.gpio_mapping_runs;
    kept_ = std::move(fresh);
    spools_.mode_changes.clear();
    spools_.air_hex.clear();
    spools_.packets.clear();
    spools_.underruns.clear();
}

void ReportLog::listen()
{
    // Registers this object itself with the three event sources, so it must stay in place and
    // alive until stop_listening has withdrawn it from the same three.
    gpio_listen(this);
    bus_listeners().add(this);
    chip_listeners().add(this);
}

void ReportLog::stop_listening()
{
    gpio_unlisten(this);
    bus_listeners().remove(this);
    chip_listeners().remove(this);
}

void ReportLog::device_mapped(const DeviceMapping &mapping)
{
    // A refused mapping is logged whatever it was aimed at; a successful one counts only if it
    // covers the GPIO block.
    if (!mapping.gpio_block && !mapping.failed) {
        return;
    }
    const bool failed = mapping.failed;
    // Spooled before repeats are folded: three equal mappings in a row give three JSON items but
    // one kept run with its count raised twice.
    if (spool_json_) {
        spools_.mappings.append(json_mapping(mapping.device, mapping.offset, failed));
    }
    const BlockMapping entry{mapping.device, mapping.offset, failed};
    if (kept_.gpio_mapping_runs != 0 && last_mapping_.device == entry.device && last_mapping_.offset == entry.offset &&
        last_mapping_.failed == entry.failed) {
        ++last_mapping_.times;
        // back() is the run in progress only while no run has been left out of the list. With 5
        // runs counted and 4 kept, back() is run 4, and raising its count for run 5 would be
        // wrong. The check also rules out an empty list, as the run count is not 0 here.
        if (kept_.gpio_mapping_runs <= kept_.gpio_mappings.size()) {
            ++kept_.gpio_mappings.back().times;
        }
        return;
    }
    last_mapping_ = entry;
    keep_first(kept_.gpio_mappings, kept_.gpio_mapping_runs, entry, kept_mapping_runs);
}

void ReportLog::transaction_began(int port)
{
    if (port == simboard_rfm69_spi_id()) {
        ++kept_.spi_transactions;
    }
}

void ReportLog::transaction_ended(int port, const uint8_t *mosi, size_t length)
{
    if (port != simboard_rfm69_spi_id()) {
        return;
    }
    // The first byte is the address, so a burst needs at least one byte more: a 5-byte transaction
    // adds 4 to burst_bytes. The length is tested first, so an empty transaction reads no mosi[0].
    if (length > 1 && mosi[0] == (write_bit | reg_fifo)) {
        ++kept_.bursts;
        kept_.burst_bytes += length - 1;
    }
}

void ReportLog::register_written(const simboard_rfm69_write &write)
{
    // FIFO writes are data, not settings; transaction_ended counts them as bursts.
    if (write.address == reg_fifo) {
        return;
    }
    ++kept_.register_writes;
    const RegisterValue entry{static_cast<uint8_t>(write.address & 0x7F), write.value};
    std::vector<RegisterValue> &last = kept_.last_written;
    // Keeps last_written sorted by address with one entry per register, which the binary search
    // relies on. With 0x01 and 0x07 held, a write to 0x05 goes between them, and a second write to
    // 0x07 replaces its value.
    const auto at = std::lower_bound(last.begin(), last.end(), entry.address,
                                     [](const RegisterValue &kept, uint8_t address) { return kept.address < address; });
    if (at != last.end() && at->address == entry.address) {
        at->value = entry.value;
    } else {
        last.insert(at, entry);
    }
}

void ReportLog::mode_changed(const simboard_rfm69_mode_change &change)
{
    const ModeChange entry{change.time_ns, change.opmode};
    keep_first(kept_.mode_changes, kept_.mode_change_count, entry, kept_list_entries);
    if (spool_json_) {
        spools_.mode_changes.append(json_mode_change(entry));
    }
}

void ReportLog::sent_on_air(const AirByte &byte)
{
    keep_first(kept_.air, kept_.air_count, byte.value, kept_list_entries);
    if (spool_json_) {
        spools_.air_hex.append(format("%02x", byte.value));
    }
}

void ReportLog::packet_framed(const simboard_rfm69_packet &packet)
{
    keep_first(kept_.packets, kept_.packet_count, packet, kept_list_entries);
    if (spool_json_) {
        spools_.packets.append(json_packet(packet));
    }
}

void ReportLog::fifo_underrun(const simboard_rfm69_underrun &underrun)
{
    keep_first(kept_.underruns, kept_.underrun_count, underrun, kept_list_entries);
    if (spool_json_) {
        spools_.underruns.append(json_underrun(underrun));
    }
}

void ReportLog::fill(ReportFacts &facts) const
{
    static_cast<LoggedFacts &>(facts) = kept_;
    // Points into this log rather than copying, so the log must outlive facts when spooling is on.
    facts.spools = spool_json_ ? &spools_ : nullptr;
}

namespace {

void gather_timing(ReportFacts &facts)
{
    (void)simboard_access_costs(&facts.store_ns, &facts.load_ns);
    const int port = simboard_rfm69_spi_id();
    if (port < 0) {
        return;
    }
    facts.spi_violations = simboard_spi_violation_count(port);
    simboard_spi_violation violation{};
    // Ends at the first index the bus has no record for; the total in spi_violations may be larger
    // than this list.
    for (size_t index = 0; simboard_spi_violation_at(port, index, &violation) == 0; ++index) {
        facts.first_violations.push_back(violation);
    }
    facts.shortest_cycle_ns = simboard_spi_shortest_cycle_ns(port);
}

void gather_way(ReportFacts &facts)
{
    simboard_way way{};
    simboard_pin_way(&way);
    facts.way.kind = way.kind;
    facts.way.device = way.device != nullptr ? way.device : "";
    for (unsigned line = 0; line < 64; ++line) {
        if (((way.lines >> line) & 1) != 0) {
            facts.way.lines.push_back(line);
        }
    }
}

// A packet the chip has not ended is in no event yet.
void gather_open_packet(ReportFacts &facts)
{
    simboard_rfm69_packet last{};
    const size_t count = simboard_rfm69_packet_count();
    // The count is tested first because count - 1 would wrap around at 0. Only the last packet is
    // looked at.
    if (count == 0 || simboard_rfm69_packet_at(count - 1, &last) != 0 || last.end != SIMBOARD_RFM69_PACKET_OPEN) {
        return;
    }
    facts.open_packet = last;
    keep_first(facts.packets, facts.packet_count, last, kept_list_entries);
}

void gather_air_in(ReportFacts &facts)
{
    facts.dio2_pin = receiver_dio2_pin();
    facts.dio2_edges = receiver_dio2_edges();
    const AirInput *in = air_input();
    if (in == nullptr) {
        return;
    }
    facts.air_in = AirInFacts{in->path,      in->kind == AirInput::Kind::pulses, in->rate,  in->centre_hz,
                              in->tone_hz,   in->level_dbm, in->noise_dbm, in->start_ns, in->pulse_count};
}

}  // namespace

ReportFacts gather_report_facts(const ReportLog &log, const ReportSetup &setup,
                                const simboard_rfm69_wiring &wiring, int vcd_error, uint64_t board_time_ns)
{
    ReportFacts facts;
    facts.setup = setup;
    facts.wiring = wiring;
    facts.board_time_ns = board_time_ns;
    facts.accesses = simboard_access_total();
    facts.stray_accesses = simboard_stray_count();
    facts.pin_changes = simboard_pin_changes_recorded();
    facts.vcd_error = vcd_error;
    gather_way(facts);
    gather_timing(facts);
    log.fill(facts);
    gather_open_packet(facts);
    gather_air_in(facts);
    // The high byte comes first: 0x1A and 0x0B give 0x1A0B, or 6667. These are the registers at
    // the end of the run, not at the time of each transmission.
    facts.bitrate_register = static_cast<uint16_t>((simboard_rfm69_register(SIMBOARD_RFM69_REG_BITRATEMSB) << 8) |
                                                   simboard_rfm69_register(SIMBOARD_RFM69_REG_BITRATELSB));
    facts.frf_register = (uint32_t{simboard_rfm69_register(SIMBOARD_RFM69_REG_FRFMSB)} << 16) |
                         (uint32_t{simboard_rfm69_register(SIMBOARD_RFM69_REG_FRFMID)} << 8) |
                         simboard_rfm69_register(SIMBOARD_RFM69_REG_FRFLSB);
    return facts;
}

}  // namespace simboard
