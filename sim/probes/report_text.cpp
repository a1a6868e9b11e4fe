// The report's text form: a line or a few for each part of the run.
#include <algorithm>
#include <cstring>

#include "probes/report.h"
#include "probes/report_render.h"

namespace simboard {

namespace {

// Turns finished ReportFacts into the readable report. report_text joins the sections in a fixed
// order; each section function reads the facts, changes nothing and returns complete lines with
// their newlines, or an empty string when it has nothing to say. Lists may hold fewer entries than
// were counted, so the sections work from two numbers: the count, for totals and "N more", and the
// size of the kept list, as the limit for indexing.
constexpr size_t registers_per_line = 4;
constexpr size_t violations_shown = 3;

std::string register_label(uint8_t address)
{
    // A register without a name still gets a label, such as Reg0x7A, so no written value drops out
    // of the report.
    const char *name = register_name(address);
    return name != nullptr ? format("%s(0x%02X)", name, address) : format("Reg0x%02X", address);
}

std::string mode_label(uint8_t opmode)
{
    // Mode values 5 to 7 have no name, and a std::string must not be built from null. An opmode of
    // 0x14 selects mode 5 and prints as "mode 0x14", the whole register value.
    const char *name = mode_name(opmode);
    return name != nullptr ? std::string(name) : format("mode 0x%02X", opmode);
}

std::string text_pace(const ReportFacts &facts)
{
    // The access costs are shown for the model pace only; the other paces print just their name.
    if (!facts.setup.model) {
        return pace_name(facts.setup) + " pace";
    }
    return format("model pace (store %u ns, load %u ns)", facts.store_ns, facts.load_ns);
}

std::string violation_text(const simboard_spi_violation &violation)
{
    const char *rule = simboard_spi_rule_name(violation.rule);
    return format("%s %llu ns < %u ns at %s", rule != nullptr ? rule : "rule ?",
                  static_cast<unsigned long long>(violation.measured_ns), violation.limit_ns,
                  milliseconds(violation.time_ns).c_str());
}

std::string text_timing(const ReportFacts &facts)
{
    std::string text = "  SPI timing       ";
    if (facts.spi_violations == 0) {
        text += "no violation";
    } else {
        text += format("%zu violation%s", facts.spi_violations, facts.spi_violations == 1 ? "" : "s");
    }
    // A shortest cycle of 0 means none was measured, and the clock is left out. Otherwise the unit
    // follows the size: 125 ns prints as 8.000 MHz, 2000 ns as 500.000 kHz.
    if (facts.shortest_cycle_ns != 0) {
        const double hz = clock_hz(facts.shortest_cycle_ns);
        text += format(", clock up to %.3f %s (shortest cycle %llu ns)", hz >= 1e6 ? hz / 1e6 : hz / 1e3,
                       hz >= 1e6 ? "MHz" : "kHz", static_cast<unsigned long long>(facts.shortest_cycle_ns));
    }
    text += "\n";
    // Limited both by the list and by violations_shown. With 10 violations counted and 8 listed, 3
    // are printed, followed by "(7 more)", which is taken from the full count.
    const size_t shown = std::min(facts.first_violations.size(), violations_shown);
    for (size_t index = 0; index < shown; ++index) {
        text += "    " + violation_text(facts.first_violations[index]) + "\n";
    }
    if (facts.spi_violations > shown) {
        text += format("    ... (%zu more)\n", facts.spi_violations - shown);
    }
    return text;
}

// A line listing the first of count entries, of which at most most_kept
// were kept, each as item(entry, separator) gives it, then "... (N more)";
// when_none when nothing was kept.
template <typename Entry, typename Item>
std::string listed_line(std::string line, const char *when_none, const std::vector<Entry> &kept, size_t count,
                        size_t most_kept, Item item)
{
    // when_none is returned as it is, so it has to bring its own newline, unlike line.
    if (kept.empty()) {
        return when_none;
    }
    // Raises a count that is lower than the list, so that the number of entries left over cannot
    // come out too small.
    count = at_least(count, kept.size());
    const size_t shown = entries_shown(count, most_kept);
    // shown is worked out from the count and the limit, not from what the list really holds, so
    // the index is checked against both. With a limit of 16 and 20 entries counted, 12 are printed
    // and "(8 more)" follows.
    for (size_t index = 0; index < shown && index < kept.size(); ++index) {
        line += item(kept[index], index == 0 ? "" : ",");
    }
    if (shown < count) {
        line += format(", ... (%zu more)", count - shown);
    }
    return line + "\n";
}

std::string text_mappings(const ReportFacts &facts)
{
    // The count passed is that of runs, so "N more" means further runs, not single mappings;
    // repeats within a run appear as "(N times)".
    return listed_line("  GPIO block       mapped", "  GPIO block       never mapped\n", facts.gpio_mappings,
                       facts.gpio_mapping_runs, kept_mapping_runs,
                       [](const BlockMapping &mapping, const char *separator) {
                           // The separator comes before the space: the first item reads " device
                           // at ..." straight after "mapped", and later ones ", device at ...".
                           std::string item = format("%s %s at 0x%llX%s", separator, mapping.device.c_str(),
                                                     static_cast<unsigned long long>(mapping.offset),
                                                     mapping.failed ? " (refused)" : "");
                           if (mapping.times > 1) {
                               item += format(" (%zu times)", mapping.times);
                           }
                           return item;
                       });
}

std::string text_way(const PinWay &way)
{
    std::string line = "  way to the pins  ";
    // The line numbers belong to the character device alone; a register mapping names just its
    // device, and any other kind prints "none".
    if (way.kind == SIMBOARD_WAY_MAPPING) {
        return line + "registers mapped through " + way.device + "\n";
    }
    if (way.kind != SIMBOARD_WAY_CHARDEV) {
        return line + "none\n";
    }
    line += "GPIO character device " + way.device + ", lines";
    for (const unsigned requested : way.lines) {
        line += format(" %u", requested);
    }
    return line + "\n";
}

std::string text_registers(const ReportFacts &facts)
{
    std::string text = format("  register writes  %zu\n", facts.register_writes);
    // last_written has one entry per register, in address order, so this shows final values while
    // the heading counts every logged write.
    for (size_t index = 0; index < facts.last_written.size(); ++index) {
        const RegisterValue &last = facts.last_written[index];
        // Six registers make a line of four and a line of two: index 0 and 4 start a line, 3 and 5
        // end one. The test for the last entry closes a line that is not full.
        const bool line_start = index % registers_per_line == 0;
        const bool line_end = index % registers_per_line == registers_per_line - 1 ||
                              index + 1 == facts.last_written.size();
        text += format("%s%s=0x%02X%s", line_start ? "    " : "  ",
                       register_label(last.address).c_str(), last.value, line_end ? "\n" : "");
    }
    return text;
}

std::string text_modes(const ReportFacts &facts)
{
    // The heading ends in spaces short of the column because each item starts with a space of its
    // own after the separator.
    return listed_line("  mode changes    ", "  mode changes     none\n", facts.mode_changes,
                       facts.mode_change_count, kept_list_entries,
                       [](const ModeChange &change, const char *separator) {
                           return format("%s %s at %s", separator, mode_label(change.opmode).c_str(),
                                         milliseconds(change.time_ns).c_str());
                       });
}

std::string text_air(const ReportFacts &facts)
{
    const size_t count = at_least(facts.air_count, facts.air.size());
    std::string text = format("  on air           %zu bytes", count);
    if (count == 0) {
        return text + "\n";
    }
    // Skipped for 0, which would divide by zero. The duration is worked out for all bytes at the
    // bit rate held at the end of the run, so it leaves out pauses and earlier rates.
    if (facts.bitrate_register != 0) {
        text += format(" in %s at %.0f bit/s", milliseconds(air_time_ns(count, facts.bitrate_register)).c_str(),
                       crystal_hz / facts.bitrate_register);
    }
    text += format(", carrier %.3f MHz\n", carrier_hz(facts.frf_register) / 1e6);
    const size_t shown = entries_shown(count, kept_list_entries);
    // hex_bytes does not check its range, so the end is held to the bytes that were kept.
    text += "    " + hex_bytes(facts.air, 0, shown < facts.air.size() ? shown : facts.air.size(), " ");
    if (shown < count) {
        text += format(" ... (%zu more)", count - shown);
    }
    return text + "\n";
}

std::string text_packet(size_t number, const simboard_rfm69_packet &packet)
{
    std::string text = format("    %zu %s from %s:", number, packet_format_name(packet.format),
                              milliseconds(packet.start_ns).c_str());
    if (packet.preamble_bytes != 0 || packet.sync_bytes != 0) {
        text += format(" preamble %u, sync %u bytes;", packet.preamble_bytes, packet.sync_bytes);
    }
    // The order matters: an unlimited packet has no length to compare with, and a packet whose
    // length byte is still to come has no valid announced value. Only after both tests can "sent
    // of announced" be printed.
    if (packet.format == SIMBOARD_RFM69_UNLIMITED) {
        text += format(" %zu bytes sent", packet.sent);
    } else if (packet.length_known == 0) {
        text += " no length byte yet";
    } else {
        // The inner format returns a temporary string; its c_str() stays valid because the
        // temporary lives until the end of this whole statement.
        text += format("%s %zu of %u bytes sent", packet.format == SIMBOARD_RFM69_VARIABLE
                                                       ? format(" length byte 0x%02X,", packet.announced).c_str()
                                                       : "",
                       packet.sent, packet.announced);
    }
    if (packet.underruns != 0) {
        text += format(", FIFO dry %zu time%s", packet.underruns, packet.underruns == 1 ? "" : "s");
    }
    // The end time is printed for a sent or cut packet. Anything else falls through to "open",
    // which has no end time.
    if (packet.end == SIMBOARD_RFM69_PACKET_SENT) {
        return text + ", PacketSent at " + milliseconds(packet.end_ns) + "\n";
    }
    if (packet.end == SIMBOARD_RFM69_PACKET_CUT) {
        // Leaving transmit is how an unlimited packet ends.
        const bool ended = packet.format == SIMBOARD_RFM69_UNLIMITED && packet.byte_cut == 0;
        return text + (ended ? ", transmit left at " : ", cut at ") + milliseconds(packet.end_ns) +
               (packet.byte_cut != 0 ? " inside a byte\n" : "\n");
    }
    return text + ", open\n";
}

std::string text_packets(const ReportFacts &facts)
{
    const size_t count = at_least(facts.packet_count, facts.packets.size());
    if (count == 0) {
        return "";
    }
    size_t sent = 0;
    for (const simboard_rfm69_packet &packet : facts.packets) {
        // Counts within the kept packets only, which is why the PacketSent figure is printed just
        // when the list is complete.
        sent += packet.end == SIMBOARD_RFM69_PACKET_SENT ? 1 : 0;
    }
    std::string text = format("  packets          %zu framed by the chip", count);
    text += count == facts.packets.size() ? format(", %zu with PacketSent\n", sent) : std::string("\n");
    const size_t shown = entries_shown(count, kept_list_entries);
    for (size_t index = 0; index < shown && index < facts.packets.size(); ++index) {
        // Packets are numbered from 1 here, and text_underruns adds 1 to its packet index to
        // match.
        text += text_packet(index + 1, facts.packets[index]);
    }
    if (shown < count) {
        text += format("    ... (%zu more)\n", count - shown);
    }
    return text;
}

std::string text_underruns(const ReportFacts &facts)
{
    const size_t count = at_least(facts.underrun_count, facts.underruns.size());
    // Without underruns the section is left out altogether, while other sections print "none".
    if (count == 0) {
        return "";
    }
    std::string text = format("  FIFO underruns   %zu (the FIFO empty inside a packet)\n", count);
    const size_t shown = entries_shown(count, kept_list_entries);
    for (size_t index = 0; index < shown && index < facts.underruns.size(); ++index) {
        const simboard_rfm69_underrun &underrun = facts.underruns[index];
        text += format("    packet %zu after %zu bytes at %s\n", underrun.packet + 1, underrun.after,
                       milliseconds(underrun.time_ns).c_str());
    }
    if (shown < count) {
        text += format("    ... (%zu more)\n", count - shown);
    }
    return text;
}

std::string iq_details(const ReportFacts &facts)
{
    const IqSettings &iq = facts.setup.iq;
    std::string text = format(", cu8 at %u samples/s, ", iq.sample_rate);
    // iq_centre_frf is optional and must be tested before it is read; when empty, the line says
    // "nothing sent" in place of a centre frequency.
    text += facts.iq_centre_frf ? format("centred on %.3f MHz", carrier_hz(*facts.iq_centre_frf) / 1e6)
                                : std::string("nothing sent");
    // An offset of 0 is not mentioned; others carry their sign, as in "+5000 Hz".
    if (iq.offset_hz != 0) {
        text += format(", carrier at %+d Hz", iq.offset_hz);
    }
    if (iq.snr_db) {
        text += format(", noise %.0f dB below the carrier", *iq.snr_db);
    }
    return text;
}

// The line of a file the board wrote: its path and details, or why it was
// not written; none when it was not asked for.
std::string output_line(const char *label, const std::string &path, int error, const std::string &details)
{
    // An empty path means the file was not asked for. With a path, error decides: 0 gives the
    // details, anything else is taken as an errno value and put into words.
    if (path.empty()) {
        return "";
    }
    std::string line = std::string("  ").append(label).append(path);
    if (error != 0) {
        line.append(" not written: ").append(strerror(error));
    } else {
        line.append(details);
    }
    return line.append("\n");
}

std::string text_iq(const ReportFacts &facts)
{
    // iq_details runs before output_line looks at the path, so it has to cope with a run that made
    // no recording.
    return output_line("air recording    ", facts.setup.iq.path, facts.iq_error, iq_details(facts));
}

std::string text_air_in(const ReportFacts &facts)
{
    // DIO2 edges are enough to print the section even without an air input; then just the DIO2
    // line appears.
    if (!facts.air_in && facts.dio2_edges == 0) {
        return "";
    }
    std::string text;
    if (const std::optional<AirInFacts> &in = facts.air_in) {
        // Without a centre frequency of its own, the input is described as lying on the receiver's
        // carrier.
        const std::string carrier =
            in->centre_hz ? format("%.3f MHz", *in->centre_hz / 1e6) : std::string("the receiver's carrier");
        if (in->pulses) {
            text += format("  air input        %s, %zu pulses at %.1f dBm over noise at %.1f dBm, on %s",
                           in->path.c_str(), in->pulse_count, in->level_dbm, in->noise_dbm.value_or(0),
                           carrier.c_str());
        } else {
            text += format("  air input        %s, cu8 at %u samples/s centred on %s, signal at %+.1f kHz, "
                           "amplitude 100 at %.1f dBm",
                           in->path.c_str(), in->rate, carrier.c_str(), in->tone_hz / 1e3, in->level_dbm);
            // Noise is optional for a sample file and is mentioned only if it was set.
            if (in->noise_dbm) {
                text += format(", noise at %.1f dBm", *in->noise_dbm);
            }
        }
        text += ", from " + milliseconds(in->start_ns) + "\n";
    }
    // Tests the optional pin, not its value, so GPIO 0 counts as wired.
    if (facts.dio2_pin) {
        text += format("  DIO2             GPIO %u, %zu edges driven\n", *facts.dio2_pin, facts.dio2_edges);
    } else {
        text += "  DIO2             not wired\n";
    }
    return text;
}

}  // namespace

std::string report_text(const ReportFacts &facts)
{
    const simboard_rfm69_wiring &w = facts.wiring;
    std::string text = "simboard report\n";
    text += format("  board            %s, %s, board time %s\n", facts.setup.soc.c_str(),
                   text_pace(facts).c_str(), milliseconds(facts.board_time_ns).c_str());
    text += text_mappings(facts);
    text += text_way(facts.way);
    text += format("  transceiver      %s, version 0x%02X; cs %u sclk %u mosi %u miso %u reset %u, "
                   "select %s, cpol %d\n",
                   facts.setup.chip.c_str(), facts.setup.version, w.cs, w.sclk, w.mosi, w.miso, w.reset,
                   w.select_level != 0 ? "high" : "low", w.cpol);
    text += format("  SPI transactions %zu\n", facts.spi_transactions);
    text += text_timing(facts);
    text += text_registers(facts);
    text += text_modes(facts);
    text += format("  bursts           %zu FIFO write transactions, %zu bytes\n", facts.bursts, facts.burst_bytes);
    text += text_air(facts);
    text += format("  accesses         %zu trapped\n", facts.accesses);
    // Both may be empty strings, in which case no line appears between the accesses and the stray
    // accesses.
    text += text_packets(facts) + text_underruns(facts);
    text += facts.stray_accesses == 0 ? std::string("  stray accesses   none\n")
                                      : format("  stray accesses   %zu\n", facts.stray_accesses);
    text += format("  pin changes      %zu recorded\n", facts.pin_changes);
    text += output_line("waveform         ", facts.setup.vcd_path, facts.vcd_error, "");
    // The last sections are optional too: with no recording path, air input or DIO2 edges, the
    // report ends with the lines above.
    return text + text_iq(facts) + text_air_in(facts);
}

}  // namespace simboard
