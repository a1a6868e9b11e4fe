// The report's JSON form: one object, its lists complete (spooled by the
// log when gathered from a run).
#include "probes/report.h"
#include "probes/report_render.h"

namespace simboard {

namespace {

// The total and the list come from separate fields, so a reader should take the number of
// violations from "violations" and not from the length of "first". A rule that has no name is
// written as a bare null, without quotes.
std::string json_timing(const ReportFacts &facts)
{
    std::string json = format("{\"violations\":%zu,\"first\":[", facts.spi_violations);
    for (size_t index = 0; index < facts.first_violations.size(); ++index) {
        const simboard_spi_violation &v = facts.first_violations[index];
        const char *rule = simboard_spi_rule_name(v.rule);
        // The strings behind the c_str() pointers are temporaries that live until the end of the
        // full statement, so they outlast the format call. Keeping such a pointer in a variable
        // for a later call would leave it dangling.
        json += format("%s{\"rule\":%s,\"time_ns\":%llu,\"measured_ns\":%llu,\"limit_ns\":%u}",
                       index == 0 ? "" : ",", rule != nullptr ? json_string(rule).c_str() : "null",
                       static_cast<unsigned long long>(v.time_ns),
                       static_cast<unsigned long long>(v.measured_ns), v.limit_ns);
    }
    return json + format("],\"shortest_cycle_ns\":%llu,\"clock_hz\":%.1f}",
                         static_cast<unsigned long long>(facts.shortest_cycle_ns), clock_hz(facts.shortest_cycle_ns));
}

std::string json_way(const PinWay &way)
{
    const char *kind = way.kind == SIMBOARD_WAY_MAPPING  ? "mapping"
                       : way.kind == SIMBOARD_WAY_CHARDEV ? "character device"
                                                          : "none";
    std::string json = format("{\"kind\":\"%s\",\"device\":%s,\"lines\":[", kind,
                              way.kind == SIMBOARD_WAY_NONE ? "null" : json_string(way.device).c_str());
    for (size_t index = 0; index < way.lines.size(); ++index) {
        json += format("%s%u", index == 0 ? "" : ",", way.lines[index]);
    }
    return json + "]}";
}

// The flag decides, not the value: a present time of 0 prints as 0, and an absent one as null
// whatever ns holds.
std::string json_optional_ns(bool present, uint64_t ns)
{
    return present ? format("%llu", static_cast<unsigned long long>(ns)) : std::string("null");
}

// The spooled list when gathered from a run, else the kept entries.
template <typename Entry>
std::string json_list(const JsonSpool *spool, const std::vector<Entry> &kept, std::string (*render)(const Entry &))
{
    // The array is returned without its closing bracket, so that a caller can still add an entry;
    // each caller must append "]" itself.
    std::string json = "[";
    if (spool != nullptr) {
        // The spool's text goes in unchanged, so the commas between its items must already be
        // there.
        json += spool->contents();
    } else {
        for (const Entry &entry : kept) {
            // A size of 1 means that only "[" has been written, so the first entry gets no comma
            // before it.
            json.append(json.size() == 1 ? "" : ",").append(render(entry));
        }
    }
    return json;
}

std::string json_iq(const ReportFacts &facts)
{
    const IqSettings &iq = facts.setup.iq;
    // An empty path means no recording was asked for, which gives null; a recording that failed
    // still gives the object, with "written" false.
    if (iq.path.empty()) {
        return "null";
    }
    // The centre is null when nothing was sent. The signal-to-noise ratio is rounded to a whole
    // number, so 9.6 prints as 10.
    return format("{\"path\":%s,\"sample_rate\":%u,\"centre_hz\":%s,\"offset_hz\":%d,\"snr_db\":%s,"
                  "\"written\":%s}",
                  json_string(iq.path).c_str(), iq.sample_rate,
                  facts.iq_centre_frf ? format("%.1f", carrier_hz(*facts.iq_centre_frf)).c_str() : "null",
                  iq.offset_hz, iq.snr_db ? format("%.0f", *iq.snr_db).c_str() : "null",
                  facts.iq_error == 0 ? "true" : "false");
}

std::string json_optional(const std::optional<double> &value)
{
    return value ? format("%.1f", *value) : std::string("null");
}

// Returns whole members with their trailing comma, or an empty string, so the caller must not add
// a comma of its own.
std::string json_air_in(const ReportFacts &facts)
{
    // With no air input and no DIO2 edges both keys are left out altogether, not written as null.
    // Either one alone brings in both keys.
    if (!facts.air_in && facts.dio2_edges == 0) {
        return "";
    }
    // This stands when only DIO2 edges were seen; a loaded air input replaces the whole string.
    std::string json = "\"air_in\":null,";
    if (const std::optional<AirInFacts> &in = facts.air_in) {
        json = format("\"air_in\":{\"path\":%s,\"kind\":\"%s\",\"sample_rate\":%u,\"centre_hz\":%s,"
                      "\"tone_hz\":%.1f,\"level_dbm\":%.1f,\"noise_dbm\":%s,\"start_ns\":%llu,\"pulses\":%zu},",
                      json_string(in->path).c_str(), in->pulses ? "ook" : "cu8", in->rate,
                      json_optional(in->centre_hz).c_str(), in->tone_hz, in->level_dbm,
                      json_optional(in->noise_dbm).c_str(), static_cast<unsigned long long>(in->start_ns),
                      in->pulse_count);
    }
    return json + format("\"dio2\":{\"pin\":%s,\"edges\":%zu},",
                         facts.dio2_pin ? std::to_string(*facts.dio2_pin).c_str() : "null", facts.dio2_edges);
}

std::string json_air(const ReportFacts &facts)
{
    const size_t count = at_least(facts.air_count, facts.air.size());
    // The spool has every byte of the run, while facts.air keeps only the first ones. Without
    // spools the hex can therefore be shorter than "bytes" says, and "time_ns" still follows the
    // full count.
    const std::string hex = facts.spools != nullptr ? facts.spools->air_hex.contents()
                                                    : hex_bytes(facts.air, 0, facts.air.size(), "");
    std::string json = format("{\"bytes\":%zu,\"hex\":\"%s\",\"time_ns\":%llu,", count, hex.c_str(),
                              static_cast<unsigned long long>(air_time_ns(count, facts.bitrate_register)));
    // The register is a divisor, so 0 is caught first: an infinite rate could not be written as a
    // JSON number. If crystal_hz is 32000000, a register of 6667 gives 4799.760.
    const double bit_rate = facts.bitrate_register != 0 ? crystal_hz / facts.bitrate_register : 0.0;
    return json + format("\"bit_rate\":%.3f,\"carrier_hz\":%.1f}", bit_rate, carrier_hz(facts.frf_register));
}

// "count" is the number of writes, while "last" has one entry for each value in last_written, so
// the two usually differ. An unknown register keeps its address and gets a null name.
std::string json_registers(const ReportFacts &facts)
{
    std::string json = format("{\"count\":%zu,\"last\":[", facts.register_writes);
    for (size_t index = 0; index < facts.last_written.size(); ++index) {
        const RegisterValue &last = facts.last_written[index];
        const char *name = register_name(last.address);
        json += format("%s{\"address\":%u,\"name\":%s,\"value\":%u}", index == 0 ? "" : ",", last.address,
                       name != nullptr ? json_string(name).c_str() : "null", last.value);
    }
    return json + "]}";
}

}  // namespace

// Renders a single item without a comma; whoever joins the items places the separators. The same
// holds for the other item renderers below.
std::string json_mapping(const std::string &device, uint64_t offset, bool failed)
{
    return format("{\"device\":%s,\"offset\":%llu,\"failed\":%s}", json_string(device).c_str(),
                  static_cast<unsigned long long>(offset), failed ? "true" : "false");
}

std::string json_mode_change(const ModeChange &change)
{
    // A reserved mode has no name and gives null, but the raw opmode is still written beside it.
    const char *name = mode_name(change.opmode);
    return format("{\"time_ns\":%llu,\"opmode\":%u,\"mode\":%s}", static_cast<unsigned long long>(change.time_ns),
                  change.opmode, name != nullptr ? json_string(name).c_str() : "null");
}

// "end_ns" is null while the packet is open, and "packet_sent_ns" is null unless it ended as sent.
// A packet that ended otherwise at 5000 has "end_ns" 5000 and "packet_sent_ns" null; a sent one
// has 5000 in both.
std::string json_packet(const simboard_rfm69_packet &packet)
{
    const bool sent = packet.end == SIMBOARD_RFM69_PACKET_SENT;
    return format("{\"format\":\"%s\",\"start_ns\":%llu,\"preamble_bytes\":%u,\"sync_bytes\":%u,"
                  "\"announced\":%s,\"sent\":%zu,\"end\":\"%s\",\"end_ns\":%s,\"packet_sent_ns\":%s,"
                  "\"byte_cut\":%s,\"underruns\":%zu}",
                  packet_format_name(packet.format), static_cast<unsigned long long>(packet.start_ns),
                  packet.preamble_bytes, packet.sync_bytes,
                  packet.length_known != 0 ? format("%u", packet.announced).c_str() : "null", packet.sent,
                  packet_end_name(packet.end),
                  json_optional_ns(packet.end != SIMBOARD_RFM69_PACKET_OPEN, packet.end_ns).c_str(),
                  json_optional_ns(sent, packet.end_ns).c_str(), packet.byte_cut != 0 ? "true" : "false",
                  packet.underruns);
}

std::string json_underrun(const simboard_rfm69_underrun &underrun)
{
    return format("{\"time_ns\":%llu,\"packet\":%zu,\"after\":%zu}",
                  static_cast<unsigned long long>(underrun.time_ns), underrun.packet, underrun.after);
}

namespace {

std::string json_packets(const ReportFacts &facts)
{
    std::string json = json_list(facts.spools != nullptr ? &facts.spools->packets : nullptr, facts.packets, json_packet);
    // The open packet is added after the spooled ones, as the last item; kept entries are rendered
    // as they stand.
    if (facts.spools != nullptr && facts.open_packet) {
        json.append(json.size() == 1 ? "" : ",").append(json_packet(*facts.open_packet));
    }
    return json + "]";
}

std::string json_underruns(const ReportFacts &facts)
{
    return json_list(facts.spools != nullptr ? &facts.spools->underruns : nullptr, facts.underruns, json_underrun) +
           "]";
}

std::string json_modes(const ReportFacts &facts)
{
    if (facts.spools != nullptr) {
        return std::string("[").append(facts.spools->mode_changes.contents()).append("]");
    }
    // Without spools the list has just the kept entries, which may be fewer than
    // mode_change_count.
    std::string json = "[";
    for (size_t index = 0; index < facts.mode_changes.size(); ++index) {
        json.append(index == 0 ? "" : ",").append(json_mode_change(facts.mode_changes[index]));
    }
    return json + "]";
}

std::string json_mappings(const ReportFacts &facts)
{
    if (facts.spools != nullptr) {
        return std::string("[").append(facts.spools->mappings.contents()).append("]");
    }
    std::string json = "[";
    for (const BlockMapping &mapping : facts.gpio_mappings) {
        // Equal mappings are stored as one run, and are spread out again here: a run with times 3
        // gives three identical objects, as a list of single mappings would.
        for (size_t time = 0; time < mapping.times; ++time) {
            // The comma depends on the text so far, since neither loop alone knows whether an item
            // has been written.
            json.append(json.size() == 1 ? "" : ",").append(json_mapping(mapping.device, mapping.offset, mapping.failed));
        }
    }
    return json + "]";
}

// Writes two members, "board" and "transceiver", each with its trailing comma. The access costs
// appear only at model pace.
std::string json_board(const ReportFacts &facts)
{
    const simboard_rfm69_wiring &w = facts.wiring;
    return format("\"board\":{\"soc\":%s,\"pace\":\"%s\",\"time_ns\":%llu", json_string(facts.setup.soc).c_str(),
                  pace_name(facts.setup).c_str(), static_cast<unsigned long long>(facts.board_time_ns)) +
           (facts.setup.model ? format(",\"store_ns\":%u,\"load_ns\":%u", facts.store_ns, facts.load_ns)
                              : std::string()) +
           "}," +
           format("\"transceiver\":{\"chip\":%s,\"version\":%u,\"cs\":%u,\"sclk\":%u,\"mosi\":%u,\"miso\":%u,"
                  "\"reset\":%u,\"select_level\":%d,\"cpol\":%d},",
                  json_string(facts.setup.chip).c_str(), facts.setup.version, w.cs, w.sclk, w.mosi, w.miso,
                  w.reset, w.select_level, w.cpol);
}

}  // namespace

// Facts without spools render too, from their kept entries. When adding a member, mind who writes
// the comma: json_board and json_air_in bring their own, the other pieces get theirs here.
std::string report_json(const ReportFacts &facts)
{
    // Appended, not "{" + ...: GCC 12 at -O3 warns of an overlapping copy
    // in that operator+ (-Wrestrict, a false positive).
    std::string json = "{";
    json += json_board(facts);
    json += "\"gpio_mappings\":" + json_mappings(facts) + ",";
    json += "\"way\":" + json_way(facts.way) + ",";
    json += format("\"spi_transactions\":%zu,", facts.spi_transactions);
    json += "\"spi_timing\":" + json_timing(facts) + ",";
    json += "\"register_writes\":" + json_registers(facts) + ",";
    json += "\"mode_changes\":" + json_modes(facts) + ",";
    json += format("\"bursts\":{\"transactions\":%zu,\"bytes\":%zu},", facts.bursts, facts.burst_bytes);
    json += "\"air\":" + json_air(facts) + ",";
    json += "\"packets\":" + json_packets(facts) + ",\"underruns\":" + json_underruns(facts) + ",";
    json += format("\"accesses\":%zu,\"stray_accesses\":%zu,\"pin_changes\":%zu,", facts.accesses,
                   facts.stray_accesses, facts.pin_changes);
    json += "\"iq\":" + json_iq(facts) + ",";
    // No comma is added here, because the piece may be empty and a second comma in a row would
    // break the JSON.
    json += json_air_in(facts);
    // The path is given only if a waveform was asked for and written without error; otherwise
    // "vcd" is null. As the last member it takes no comma.
    const bool waveform = !facts.setup.vcd_path.empty() && facts.vcd_error == 0;
    json += "\"vcd\":" + (waveform ? json_string(facts.setup.vcd_path) : std::string("null"));
    return json + "}\n";
}

}  // namespace simboard
