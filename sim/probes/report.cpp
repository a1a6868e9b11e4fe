/*
 * Collects what a simulated run did and renders it twice, as a text report and as one JSON object.
 * ReportLog hears pin, bus and chip events while the run goes on, keeping the first entries of its
 * event lists with a full count and, when spooling is on, writing the entries as JSON to temporary
 * files. gather_report_facts then joins the log with figures asked of the simulator and with the
 * chip's registers at that moment. report_text and report_json work from the resulting facts, so
 * gathering comes first. The facts point into the log's spools, so the log must outlive them and
 * stay uncleared until the JSON is made.
 */
#include "probes/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "devices/air_input.h"
#include "devices/rfm69_receiver.h"
#include "probes/output_file.h"
#include "simboard/clock.h"
#include "simboard/gpio.h"
#include "simboard/gpio_chardev.h"
#include "simboard/recorder.h"
#include "simboard/rfm69_registers.h"

namespace simboard {

namespace {

constexpr uint8_t reg_fifo = SIMBOARD_RFM69_REG_FIFO;
constexpr uint8_t write_bit = SIMBOARD_RFM69_WRITE;
constexpr double crystal_hz = SIMBOARD_RFM69_CRYSTAL_HZ;
constexpr size_t registers_per_line = 4;
constexpr size_t violations_shown = 3;

// Indexed by the three mode bits of the opmode value (see mode_name). The null entries are values
// without a name, which callers must be ready for.
constexpr const char *mode_names[8] = {"sleep", "standby", "synthesizer", "transmit",
                                       "receive", nullptr, nullptr, nullptr};

// Formats in two passes, one to learn the length and one to write, so that a text of whatever
// length fits. The format attribute lets the compiler check the arguments against the pattern.
__attribute__((format(printf, 1, 2))) std::string format(const char *pattern, ...)
{
    va_list arguments;
    va_start(arguments, pattern);
    // The measuring pass uses up the first argument list, so the writing pass needs a copy taken
    // beforehand.
    va_list again;
    va_copy(again, arguments);
    const int length = vsnprintf(nullptr, 0, pattern, arguments);
    va_end(arguments);
    // A negative length is a formatting error and becomes an empty string instead of a huge size.
    // The second pass is given one byte more than size(), for the terminator that std::string
    // already has room for.
    std::string text(length < 0 ? 0 : static_cast<size_t>(length), '\0');
    (void)vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

// Rounds to the microsecond: 1234567 ns gives "1.235 ms".
std::string milliseconds(uint64_t ns) { return format("%.3f ms", static_cast<double>(ns) / 1e6); }

// Covers first up to but not including last, which must not exceed bytes.size(), as nothing here
// checks it. The gap goes between bytes only: 0x0a and 0xff with a space give "0a ff".
std::string hex_bytes(const std::vector<uint8_t> &bytes, size_t first, size_t last, const char *gap)
{
    std::string text;
    for (size_t index = first; index < last; ++index) {
        text += format("%s%02x", index == first ? "" : gap, bytes[index]);
    }
    return text;
}

std::string register_label(uint8_t address)
{
    const char *name = register_name(address);
    return name != nullptr ? format("%s(0x%02X)", name, address) : format("Reg0x%02X", address);
}

// A mode without a name is shown by its raw opmode: 0x14 has mode bits 5, a null entry of
// mode_names, and gives "mode 0x14".
std::string mode_label(uint8_t opmode)
{
    const char *name = mode_name(opmode);
    return name != nullptr ? std::string(name) : format("mode 0x%02X", opmode);
}

// Returns the text with its quotes. Quotes, backslashes and control characters are escaped; other
// bytes are copied as they are, so UTF-8 sequences stay whole.
std::string json_string(const std::string &text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        // The comparison below is made unsigned because char may be signed, and a byte of 0x80 or
        // more would then count as negative and be escaped as a control character.
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            quoted += format("\\u%04x", static_cast<unsigned>(c));
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// Used both when the log spools a mapping and when json_mappings renders kept ones, so the two
// routes give the same form.
std::string json_mapping(const std::string &device, uint64_t offset, bool failed)
{
    return format("{\"device\":%s,\"offset\":%llu,\"failed\":%s}", json_string(device).c_str(),
                  static_cast<unsigned long long>(offset), failed ? "true" : "false");
}

std::string json_mode_change(const ModeChange &change)
{
    const char *name = mode_name(change.opmode);
    return format("{\"time_ns\":%llu,\"opmode\":%u,\"mode\":%s}", static_cast<unsigned long long>(change.time_ns),
                  change.opmode, name != nullptr ? json_string(name).c_str() : "null");
}

// Without a transceiver port the SPI facts keep their initial values, and only the access costs
// are filled in.
void gather_timing(ReportFacts &facts)
{
    (void)simboard_access_costs(&facts.store_ns, &facts.load_ns);
    const int port = simboard_rfm69_spi_id();
    if (port < 0) {
        return;
    }
    facts.spi_violations = simboard_spi_violation_count(port);
    simboard_spi_violation violation{};
    // Reads until the index is refused, not up to the count, so the list may be shorter than
    // spi_violations.
    for (size_t index = 0; simboard_spi_violation_at(port, index, &violation) == 0; ++index) {
        facts.first_violations.push_back(violation);
    }
    facts.shortest_cycle_ns = simboard_spi_shortest_cycle_ns(port);
}

// Realtime is tested first and so wins if both flags are set.
std::string pace_name(const ReportSetup &setup)
{
    return setup.realtime ? "realtime" : (setup.model ? "model" : "fast");
}

// The access costs are printed for the model pace only.
std::string text_pace(const ReportFacts &facts)
{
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

// A cycle of 0 means that none was measured and gives 0 Hz instead of a division by zero. A 250 ns
// cycle gives 4 MHz.
double clock_hz(uint64_t cycle_ns) { return cycle_ns != 0 ? 1e9 / static_cast<double>(cycle_ns) : 0.0; }

// The summary line has the count and the fastest clock, and the first few violations follow on
// lines of their own.
std::string text_timing(const ReportFacts &facts)
{
    std::string text = "  SPI timing       ";
    if (facts.spi_violations == 0) {
        text += "no violation";
    } else {
        text += format("%zu violation%s", facts.spi_violations, facts.spi_violations == 1 ? "" : "s");
    }
    if (facts.shortest_cycle_ns != 0) {
        const double hz = clock_hz(facts.shortest_cycle_ns);
        // The unit changes at 1 MHz: a shortest cycle of 125 ns reads "8.000 MHz", one of 2000 ns
        // "500.000 kHz".
        text += format(", clock up to %.3f %s (shortest cycle %llu ns)", hz >= 1e6 ? hz / 1e6 : hz / 1e3,
                       hz >= 1e6 ? "MHz" : "kHz", static_cast<unsigned long long>(facts.shortest_cycle_ns));
    }
    text += "\n";
    const size_t shown = std::min(facts.first_violations.size(), violations_shown);
    for (size_t index = 0; index < shown; ++index) {
        text += "    " + violation_text(facts.first_violations[index]) + "\n";
    }
    // Measured against the full count, not the list, so violations that were counted but not
    // listed are included. The test also keeps the unsigned subtraction from wrapping.
    if (facts.spi_violations > shown) {
        text += format("    ... (%zu more)\n", facts.spi_violations - shown);
    }
    return text;
}

// Lists every violation gathered, where the text stops at violations_shown; "violations" is the
// full count and may be higher than the list is long.
std::string json_timing(const ReportFacts &facts)
{
    std::string json = format("{\"violations\":%zu,\"first\":[", facts.spi_violations);
    for (size_t index = 0; index < facts.first_violations.size(); ++index) {
        const simboard_spi_violation &v = facts.first_violations[index];
        const char *rule = simboard_spi_rule_name(v.rule);
        json += format("%s{\"rule\":%s,\"time_ns\":%llu,\"measured_ns\":%llu,\"limit_ns\":%u}",
                       index == 0 ? "" : ",", rule != nullptr ? json_string(rule).c_str() : "null",
                       static_cast<unsigned long long>(v.time_ns),
                       static_cast<unsigned long long>(v.measured_ns), v.limit_ns);
    }
    return json + format("],\"shortest_cycle_ns\":%llu,\"clock_hz\":%.1f}",
                         static_cast<unsigned long long>(facts.shortest_cycle_ns), clock_hz(facts.shortest_cycle_ns));
}

// A list of which the first entries are kept, and how many there were.
template <typename Entry>
void keep_first(std::vector<Entry> &kept, size_t &count, const Entry &entry, size_t limit)
{
    // Once the list is full only the count grows, so memory stays bounded however long the run,
    // and the difference tells how many entries were dropped.
    if (kept.size() < limit) {
        kept.push_back(entry);
    }
    ++count;
}

// Raises a count that is lower than the number of entries at hand, so that facts holding a list
// without its count still report it: 0 with 3 entries gives 3.
size_t at_least(size_t count, size_t kept) { return count > kept ? count : kept; }

// How many entries of a list of count a line shows, of which kept were
// kept: a list longer than that shows three quarters of them, then
// "... (N more)".
size_t entries_shown(size_t count, size_t kept) { return count > kept ? kept - kept / 4 : count; }

// A line listing the first of count entries, of which at most most_kept
// were kept, each as item(entry, separator) gives it, then "... (N more)";
// when_none when nothing was kept.
template <typename Entry, typename Item>
std::string listed_line(std::string line, const char *when_none, const std::vector<Entry> &kept, size_t count,
                        size_t most_kept, Item item)
{
    // This tests the kept entries, not the count: with nothing to list, the whole line is replaced
    // by when_none, which therefore brings its own newline.
    if (kept.empty()) {
        return when_none;
    }
    count = at_least(count, kept.size());
    // With most_kept at 100, for example, a count of 100 shows all 100, while 130 shows 75 and
    // then "(55 more)".
    const size_t shown = entries_shown(count, most_kept);
    // The second bound matters when fewer entries are at hand than the count promises.
    for (size_t index = 0; index < shown && index < kept.size(); ++index) {
        line += item(kept[index], index == 0 ? "" : ",");
    }
    if (shown < count) {
        line += format(", ... (%zu more)", count - shown);
    }
    return line + "\n";
}

// The entries are runs of equal mappings, as device_mapped folds them, so the "(N more)" at the
// end counts runs and not single mappings.
std::string text_mappings(const ReportFacts &facts)
{
    return listed_line("  GPIO block       mapped", "  GPIO block       never mapped\n", facts.gpio_mappings,
                       facts.gpio_mapping_runs, kept_mapping_runs,
                       [](const BlockMapping &mapping, const char *separator) {
                           std::string item = format("%s %s at 0x%llX%s", separator, mapping.device.c_str(),
                                                     static_cast<unsigned long long>(mapping.offset),
                                                     mapping.failed ? " (refused)" : "");
                           if (mapping.times > 1) {
                               item += format(" (%zu times)", mapping.times);
                           }
                           return item;
                       });
}

// Turns the simulator's answer into facts that own their strings; a null device becomes an empty
// one.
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

// A kind that is neither a mapping nor a character device reads "none".
std::string text_way(const PinWay &way)
{
    std::string line = "  way to the pins  ";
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

std::string json_way(const PinWay &way)
{
    const char *kind = way.kind == SIMBOARD_WAY_MAPPING  ? "mapping"
                       : way.kind == SIMBOARD_WAY_CHARDEV ? "character device"
                                                          : "none";
    // The device is null only for SIMBOARD_WAY_NONE. The list of lines is written for every kind
    // and is empty when no line was requested.
    std::string json = format("{\"kind\":\"%s\",\"device\":%s,\"lines\":[", kind,
                              way.kind == SIMBOARD_WAY_NONE ? "null" : json_string(way.device).c_str());
    for (size_t index = 0; index < way.lines.size(); ++index) {
        json += format("%s%u", index == 0 ? "" : ",", way.lines[index]);
    }
    return json + "]}";
}

// The count takes in every register write, while the list has one value for each address written,
// the last.
std::string text_registers(const ReportFacts &facts)
{
    std::string text = format("  register writes  %zu\n", facts.register_writes);
    for (size_t index = 0; index < facts.last_written.size(); ++index) {
        const RegisterValue &last = facts.last_written[index];
        const bool line_start = index % registers_per_line == 0;
        // A line ends after its fourth register or after the last one of all, so six registers
        // make a line of four and a line of two, both with a newline.
        const bool line_end = index % registers_per_line == registers_per_line - 1 ||
                              index + 1 == facts.last_written.size();
        text += format("%s%s=0x%02X%s", line_start ? "    " : "  ",
                       register_label(last.address).c_str(), last.value, line_end ? "\n" : "");
    }
    return text;
}

std::string text_modes(const ReportFacts &facts)
{
    return listed_line("  mode changes    ", "  mode changes     none\n", facts.mode_changes,
                       facts.mode_change_count, kept_list_entries,
                       [](const ModeChange &change, const char *separator) {
                           return format("%s %s at %s", separator, mode_label(change.opmode).c_str(),
                                         milliseconds(change.time_ns).c_str());
                       });
}

// The byte count is the full one, and the dump below it shows only the bytes kept, shortened by
// the same rule as the other lists.
std::string text_air(const ReportFacts &facts)
{
    const size_t count = at_least(facts.air_count, facts.air.size());
    std::string text = format("  on air           %zu bytes", count);
    if (count == 0) {
        return text + "\n";
    }
    // A bitrate register of 0 would divide by zero, so the duration and the rate are left out.
    if (facts.bitrate_register != 0) {
        text += format(" in %s at %.0f bit/s", milliseconds(air_time_ns(count, facts.bitrate_register)).c_str(),
                       crystal_hz / facts.bitrate_register);
    }
    text += format(", carrier %.3f MHz\n", carrier_hz(facts.frf_register) / 1e6);
    const size_t shown = entries_shown(count, kept_list_entries);
    // The end is held to the bytes really at hand, since hex_bytes does not check its range.
    text += "    " + hex_bytes(facts.air, 0, shown < facts.air.size() ? shown : facts.air.size(), " ");
    if (shown < count) {
        text += format(" ... (%zu more)", count - shown);
    }
    return text + "\n";
}

// ---- the packets as the chip framed them

constexpr const char *format_names[3] = {"fixed", "variable", "unlimited"};
// Indexed by a packet's end value through name_in, so the order must follow the
// SIMBOARD_RFM69_PACKET_ constants.
constexpr const char *end_names[3] = {"open", "sent", "cut"};

// A value outside the table reads "?" instead of being used as an index.
const char *name_in(const char *const (&names)[3], int value)
{
    return value >= 0 && value < 3 ? names[value] : "?";
}

// One line for each packet: how it was framed, how much of it went out, and how it ended. The
// number is the caller's, counted from 1.
std::string text_packet(size_t number, const simboard_rfm69_packet &packet)
{
    std::string text = format("    %zu %s from %s:", number, name_in(format_names, packet.format),
                              milliseconds(packet.start_ns).c_str());
    if (packet.preamble_bytes != 0 || packet.sync_bytes != 0) {
        text += format(" preamble %u, sync %u bytes;", packet.preamble_bytes, packet.sync_bytes);
    }
    // An unlimited packet has no announced length to compare with. For the others the length is
    // shown only once it is known, which a variable packet reaches with its length byte.
    if (packet.format == SIMBOARD_RFM69_UNLIMITED) {
        text += format(" %zu bytes sent", packet.sent);
    } else if (packet.length_known == 0) {
        text += " no length byte yet";
    } else {
        // A variable packet announcing 16 bytes, cut after 5, reads "length byte 0x10, 5 of 16
        // bytes sent"; a fixed one leaves out the length byte.
        text += format("%s %zu of %u bytes sent", packet.format == SIMBOARD_RFM69_VARIABLE
                                                       ? format(" length byte 0x%02X,", packet.announced).c_str()
                                                       : "",
                       packet.sent, packet.announced);
    }
    if (packet.underruns != 0) {
        text += format(", FIFO dry %zu time%s", packet.underruns, packet.underruns == 1 ? "" : "s");
    }
    if (packet.end == SIMBOARD_RFM69_PACKET_SENT) {
        return text + ", PacketSent at " + milliseconds(packet.end_ns) + "\n";
    }
    if (packet.end == SIMBOARD_RFM69_PACKET_CUT) {
        // Leaving transmit is how an unlimited packet ends.
        const bool ended = packet.format == SIMBOARD_RFM69_UNLIMITED && packet.byte_cut == 0;
        // An unlimited packet that stopped between bytes reads "transmit left"; one stopped inside
        // a byte is a cut like any other.
        return text + (ended ? ", transmit left at " : ", cut at ") + milliseconds(packet.end_ns) +
               (packet.byte_cut != 0 ? " inside a byte\n" : "\n");
    }
    return text + ", open\n";
}

// Returns nothing when no packet was framed, so the report then has no line for packets at all.
std::string text_packets(const ReportFacts &facts)
{
    const size_t count = at_least(facts.packet_count, facts.packets.size());
    if (count == 0) {
        return "";
    }
    size_t sent = 0;
    for (const simboard_rfm69_packet &packet : facts.packets) {
        sent += packet.end == SIMBOARD_RFM69_PACKET_SENT ? 1 : 0;
    }
    std::string text = format("  packets          %zu framed by the chip", count);
    // The number with PacketSent is tallied over the kept packets, so it is given only when these
    // are all there were; otherwise it would be too low.
    text += count == facts.packets.size() ? format(", %zu with PacketSent\n", sent) : std::string("\n");
    const size_t shown = entries_shown(count, kept_list_entries);
    // Packets are numbered from 1 here, and text_underruns refers to them by the same numbers.
    for (size_t index = 0; index < shown && index < facts.packets.size(); ++index) {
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
    if (count == 0) {
        return "";
    }
    std::string text = format("  FIFO underruns   %zu (the FIFO empty inside a packet)\n", count);
    const size_t shown = entries_shown(count, kept_list_entries);
    for (size_t index = 0; index < shown && index < facts.underruns.size(); ++index) {
        const simboard_rfm69_underrun &underrun = facts.underruns[index];
        // The underrun holds its packet's index from 0; adding 1 makes it the number text_packets
        // prints.
        text += format("    packet %zu after %zu bytes at %s\n", underrun.packet + 1, underrun.after,
                       milliseconds(underrun.time_ns).c_str());
    }
    if (shown < count) {
        text += format("    ... (%zu more)\n", count - shown);
    }
    return text;
}

std::string json_optional_ns(bool present, uint64_t ns)
{
    return present ? format("%llu", static_cast<unsigned long long>(ns)) : std::string("null");
}

// A field not known yet is null and not 0: "announced" until the length is known, "end_ns" while
// the packet is open. "packet_sent_ns" repeats "end_ns" for a packet that was sent and is null for
// one that was cut.
std::string json_packet(const simboard_rfm69_packet &packet)
{
    const bool sent = packet.end == SIMBOARD_RFM69_PACKET_SENT;
    return format("{\"format\":\"%s\",\"start_ns\":%llu,\"preamble_bytes\":%u,\"sync_bytes\":%u,"
                  "\"announced\":%s,\"sent\":%zu,\"end\":\"%s\",\"end_ns\":%s,\"packet_sent_ns\":%s,"
                  "\"byte_cut\":%s,\"underruns\":%zu}",
                  name_in(format_names, packet.format), static_cast<unsigned long long>(packet.start_ns),
                  packet.preamble_bytes, packet.sync_bytes,
                  packet.length_known != 0 ? format("%u", packet.announced).c_str() : "null", packet.sent,
                  name_in(end_names, packet.end),
                  json_optional_ns(packet.end != SIMBOARD_RFM69_PACKET_OPEN, packet.end_ns).c_str(),
                  json_optional_ns(sent, packet.end_ns).c_str(), packet.byte_cut != 0 ? "true" : "false",
                  packet.underruns);
}

// The packet stays an index from 0, as suits the JSON "packets" array, where the text report
// counts from 1.
std::string json_underrun(const simboard_rfm69_underrun &underrun)
{
    return format("{\"time_ns\":%llu,\"packet\":%zu,\"after\":%zu}",
                  static_cast<unsigned long long>(underrun.time_ns), underrun.packet, underrun.after);
}

// The spooled list when gathered from a run, else the kept entries.
template <typename Entry>
std::string json_list(const JsonSpool *spool, const std::vector<Entry> &kept, std::string (*render)(const Entry &))
{
    // The closing bracket is left to the caller, so that json_packets can still add an entry.
    std::string json = "[";
    if (spool != nullptr) {
        json += spool->contents();
    } else {
        for (const Entry &entry : kept) {
            // A size of 1 means that only the bracket is there, so the first entry gets no comma.
            json.append(json.size() == 1 ? "" : ",").append(render(entry));
        }
    }
    return json;
}

std::string json_packets(const ReportFacts &facts)
{
    std::string json = json_list(facts.spools != nullptr ? &facts.spools->packets : nullptr, facts.packets, json_packet);
    // The spool holds only packets that packet_framed reported, so one still open is added here.
    // Without a spool it is already among the kept packets if there was room, put there by
    // gather_open_packet, and adding it again would repeat it.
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

std::string iq_details(const ReportFacts &facts)
{
    const IqSettings &iq = facts.setup.iq;
    std::string text = format(", cu8 at %u samples/s, ", iq.sample_rate);
    // Without a centre frequency there is none to print, and the text says that nothing was sent.
    text += facts.iq_centre_frf ? format("centred on %.3f MHz", carrier_hz(*facts.iq_centre_frf) / 1e6)
                                : std::string("nothing sent");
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
    return output_line("air recording    ", facts.setup.iq.path, facts.iq_error, iq_details(facts));
}

// Null means that no recording was asked for. One that was asked for but failed keeps its settings
// and has "written" false.
std::string json_iq(const ReportFacts &facts)
{
    const IqSettings &iq = facts.setup.iq;
    if (iq.path.empty()) {
        return "null";
    }
    return format("{\"path\":%s,\"sample_rate\":%u,\"centre_hz\":%s,\"offset_hz\":%d,\"snr_db\":%s,"
                  "\"written\":%s}",
                  json_string(iq.path).c_str(), iq.sample_rate,
                  facts.iq_centre_frf ? format("%.1f", carrier_hz(*facts.iq_centre_frf)).c_str() : "null",
                  iq.offset_hz, iq.snr_db ? format("%.0f", *iq.snr_db).c_str() : "null",
                  facts.iq_error == 0 ? "true" : "false");
}

// Both lines are left out when there was neither an air input nor an edge on DIO2. Edges alone
// still give the DIO2 line.
std::string text_air_in(const ReportFacts &facts)
{
    if (!facts.air_in && facts.dio2_edges == 0) {
        return "";
    }
    std::string text;
    if (const std::optional<AirInFacts> &in = facts.air_in) {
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
            if (in->noise_dbm) {
                text += format(", noise at %.1f dBm", *in->noise_dbm);
            }
        }
        text += ", from " + milliseconds(in->start_ns) + "\n";
    }
    if (facts.dio2_pin) {
        text += format("  DIO2             GPIO %u, %zu edges driven\n", *facts.dio2_pin, facts.dio2_edges);
    } else {
        text += "  DIO2             not wired\n";
    }
    return text;
}

// An absent value becomes null, which keeps it apart from a measured 0.0.
std::string json_optional(const std::optional<double> &value)
{
    return value ? format("%.1f", *value) : std::string("null");
}

// Returns whole members, each with its trailing comma, or nothing, in which case both keys are
// absent. report_json therefore has to put another member after it.
std::string json_air_in(const ReportFacts &facts)
{
    if (!facts.air_in && facts.dio2_edges == 0) {
        return "";
    }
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

// The hex string covers every byte sent when spooled, and otherwise only the bytes kept, so it may
// then be shorter than "bytes" says.
std::string json_air(const ReportFacts &facts)
{
    const size_t count = at_least(facts.air_count, facts.air.size());
    const std::string hex = facts.spools != nullptr ? facts.spools->air_hex.contents()
                                                    : hex_bytes(facts.air, 0, facts.air.size(), "");
    std::string json = format("{\"bytes\":%zu,\"hex\":\"%s\",\"time_ns\":%llu,", count, hex.c_str(),
                              static_cast<unsigned long long>(air_time_ns(count, facts.bitrate_register)));
    // A bitrate register of 0 gives a rate of 0, and air_time_ns gives 0 for it as well, so
    // neither divides by zero.
    const double bit_rate = facts.bitrate_register != 0 ? crystal_hz / facts.bitrate_register : 0.0;
    return json + format("\"bit_rate\":%.3f,\"carrier_hz\":%.1f}", bit_rate, carrier_hz(facts.frf_register));
}

std::string json_registers(const ReportFacts &facts)
{
    std::string json = format("{\"count\":%zu,\"last\":[", facts.register_writes);
    for (size_t index = 0; index < facts.last_written.size(); ++index) {
        const RegisterValue &last = facts.last_written[index];
        const char *name = register_name(last.address);
        // The address is written as a number beside the name, so a register without a name can
        // still be told apart.
        json += format("%s{\"address\":%u,\"name\":%s,\"value\":%u}", index == 0 ? "" : ",", last.address,
                       name != nullptr ? json_string(name).c_str() : "null", last.value);
    }
    return json + "]}";
}

// The spool has every mode change. The kept list is the fallback and stops at its limit.
std::string json_modes(const ReportFacts &facts)
{
    if (facts.spools != nullptr) {
        return std::string("[").append(facts.spools->mode_changes.contents()).append("]");
    }
    std::string json = "[";
    for (size_t index = 0; index < facts.mode_changes.size(); ++index) {
        json.append(index == 0 ? "" : ",").append(json_mode_change(facts.mode_changes[index]));
    }
    return json + "]";
}

// The spool has one item for each mapping, while the kept entries are runs.
std::string json_mappings(const ReportFacts &facts)
{
    if (facts.spools != nullptr) {
        return std::string("[").append(facts.spools->mappings.contents()).append("]");
    }
    std::string json = "[";
    for (const BlockMapping &mapping : facts.gpio_mappings) {
        // A run is unfolded again, an entry with times 3 being written three times, so that the
        // array has the same shape as the spooled one.
        for (size_t time = 0; time < mapping.times; ++time) {
            json.append(json.size() == 1 ? "" : ",").append(json_mapping(mapping.device, mapping.offset, mapping.failed));
        }
    }
    return json + "]";
}

// Gives two members, "board" and "transceiver", and ends in a comma, so another member must
// follow. The access costs appear only in the model pace, as in the text.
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

// Null for an address without an entry in the register table; callers choose their own fallback.
const char *register_name(uint8_t address)
{
    const simboard_rfm69_register_info *info = simboard_rfm69_register_info_of(address);
    return info != nullptr ? info->name : nullptr;
}

// The mode is in bits 2 to 4: 0x0C gives index 3, "transmit", and 0x10 gives 4, "receive". The
// mask drops the higher bits and keeps the index inside the table. Indexes 5 to 7 return null.
const char *mode_name(uint8_t opmode) { return mode_names[(opmode >> 2) & 7u]; }

// Starting from a 64-bit value makes the whole product 64 bits wide, and dividing last loses less
// than one nanosecond in total. One byte at register value 6667 takes 8 * 6667 * 125 / 4 = 1666750
// ns.
uint64_t air_time_ns(size_t bytes, uint16_t bitrate_register)
{
    // One bit lasts bitrate_register / 32 MHz, that is bitrate_register * 31.25 ns.
    return uint64_t{bytes} * 8u * bitrate_register * 125u / 4u;
}

// A register step is the crystal's frequency divided by 2^19, about 61 Hz at 32 MHz: 0xD90000
// gives 868 MHz.
double carrier_hz(uint32_t frf_register) { return frf_register * (crystal_hz / 524288.0); }

// Adds one item to a temporary file that is created with the first item, so an unused spool has
// none. A failure does not reach the caller: it is kept in error_.
void JsonSpool::append(const std::string &item)
{
    // After a failure further items are dropped until clear(), so that the list does not go on
    // after a gap.
    if (error_ != 0) {
        return;
    }
    // Makes a write past the file size limit fail and be recorded below, where the signal could
    // otherwise end the process in the middle of a run.
    const SizeLimitAsError size_limit;
    if (file_ == nullptr) {
        file_ = std::tmpfile();
        // Unbuffered: a forked child's exit flushes no copy of the parent's items.
        if (file_ == nullptr || std::setvbuf(file_, nullptr, _IONBF, 0) != 0) {
            // A failing call need not set errno, and 0 would read as success, so EIO stands in for
            // it.
            error_ = errno != 0 ? errno : EIO;
            return;
        }
    }
    // The separator goes before each item but the first, so the contents can be put between
    // brackets as they are.
    if (std::fputs(items_++ == 0 ? "" : separator_, file_) == EOF || std::fputs(item.c_str(), file_) == EOF) {
        error_ = errno != 0 ? errno : EIO;
    }
}

// Closing a tmpfile also deletes it. The next append starts a new file, with the error forgotten.
void JsonSpool::clear()
{
    if (file_ != nullptr) {
        (void)std::fclose(file_);
        file_ = nullptr;
    }
    items_ = 0;
    error_ = 0;
}

// Reads the whole spool into memory. It is const, yet it moves the position of the shared file.
std::string JsonSpool::contents() const
{
    std::string text;
    if (file_ == nullptr) {
        return text;
    }
    // A stream that was written to must be repositioned before it is read. Afterwards the position
    // goes back to the end, which also allows the next append to write.
    std::rewind(file_);
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) {
        text.append(buffer, got);
    }
    (void)std::fseek(file_, 0, SEEK_END);
    return text;
}

// Starts the chip's part of the log afresh, spools included. The GPIO mappings and their spool are
// left alone, so they run on across an attachment.
void ReportLog::chip_attached()
{
    spi_transactions_ = bursts_ = burst_bytes_ = register_writes_ = 0;
    // -1 marks a register never written. The entries are wider than a byte so that it differs from
    // every value from 0 to 255.
    for (int16_t &last : last_written_) {
        last = -1;
    }
    mode_changes_.clear();
    mode_change_count_ = 0;
    air_.clear();
    air_count_ = 0;
    packets_.clear();
    packet_count_ = 0;
    underruns_.clear();
    underrun_count_ = 0;
    spools_.mode_changes.clear();
    spools_.air_hex.clear();
    spools_.packets.clear();
    spools_.underruns.clear();
}

// Gives this object's address to the three listener lists, so the log must stay in place until
// stop_listening has taken it out of them.
void ReportLog::listen()
{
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

// Folds equal mappings in a row into one run. Mappings A, A, B, A make three runs, since only the
// latest run is compared.
void ReportLog::device_mapped(const DeviceMapping &mapping)
{
    // A mapping that succeeded matters only for the GPIO block; one that failed is logged whatever
    // it was for.
    if (!mapping.gpio_block && !mapping.failed) {
        return;
    }
    const bool failed = mapping.failed;
    // Done before the folding, so the spool gets an item for each mapping, repeats included.
    if (spool_json_) {
        spools_.mappings.append(json_mapping(mapping.device, mapping.offset, failed));
    }
    const BlockMapping entry{mapping.device, mapping.offset, failed};
    // Compared with last_mapping_ and not with the end of the list, which no longer has the latest
    // run once the list is full. The test for 0 runs keeps the first mapping from being compared
    // with an entry never set.
    if (mapping_runs_ != 0 && last_mapping_.device == entry.device && last_mapping_.offset == entry.offset &&
        last_mapping_.failed == entry.failed) {
        ++last_mapping_.times;
        // Holds only while the latest run is also the last one kept. Once there are more runs than
        // entries, back() is an older run whose count must not grow.
        if (mapping_runs_ <= mappings_.size()) {
            ++mappings_.back().times;
        }
        return;
    }
    last_mapping_ = entry;
    keep_first(mappings_, mapping_runs_, entry, kept_mapping_runs);
}

void ReportLog::transaction_began(int port)
{
    if (port == simboard_rfm69_spi_id()) {
        ++spi_transactions_;
    }
}

// A burst is a transaction that begins with a write to the FIFO address and carries at least one
// byte after it.
void ReportLog::transaction_ended(int port, const uint8_t *mosi, size_t length)
{
    if (port != simboard_rfm69_spi_id()) {
        return;
    }
    // The length is tested first, so mosi[0] is not read from an empty transaction. The address
    // byte is no data: 17 bytes clocked out count as 16.
    if (length > 1 && mosi[0] == (write_bit | reg_fifo)) {
        ++bursts_;
        burst_bytes_ += length - 1;
    }
}

// Writes to the FIFO are packet data and are left out here; the burst figures cover them.
void ReportLog::register_written(const simboard_rfm69_write &write)
{
    if (write.address != reg_fifo) {
        ++register_writes_;
        // The mask holds the index to the 128 register addresses.
        last_written_[write.address & 0x7F] = write.value;
    }
}

// The JSON is made from the same entry that the list keeps, and is spooled even when the list is
// already full.
void ReportLog::mode_changed(const simboard_rfm69_mode_change &change)
{
    const ModeChange entry{change.time_ns, change.opmode};
    keep_first(mode_changes_, mode_change_count_, entry, kept_list_entries);
    if (spool_json_) {
        spools_.mode_changes.append(json_mode_change(entry));
    }
}

void ReportLog::sent_on_air(const AirByte &byte)
{
    keep_first(air_, air_count_, byte.value, kept_list_entries);
    if (spool_json_) {
        // Two digits for each byte, with the leading zero, so that the digits can be paired again.
        spools_.air_hex.append(format("%02x", byte.value));
    }
}

void ReportLog::packet_framed(const simboard_rfm69_packet &packet)
{
    keep_first(packets_, packet_count_, packet, kept_list_entries);
    if (spool_json_) {
        spools_.packets.append(json_packet(packet));
    }
}

void ReportLog::fifo_underrun(const simboard_rfm69_underrun &underrun)
{
    keep_first(underruns_, underrun_count_, underrun, kept_list_entries);
    if (spool_json_) {
        spools_.underruns.append(json_underrun(underrun));
    }
}

// Copies the lists and counts into the facts. The registers are appended, not assigned, so the
// facts must come with an empty last_written.
void ReportLog::fill(ReportFacts &facts) const
{
    facts.gpio_mappings = mappings_;
    facts.gpio_mapping_runs = mapping_runs_;
    facts.spi_transactions = spi_transactions_;
    facts.bursts = bursts_;
    facts.burst_bytes = burst_bytes_;
    facts.register_writes = register_writes_;
    // Going through the addresses in order sorts the registers by address, not by when they were
    // written; those still at -1 are skipped.
    for (size_t address = 0; address < 0x80; ++address) {
        if (last_written_[address] >= 0) {
            facts.last_written.push_back(
                {static_cast<uint8_t>(address), static_cast<uint8_t>(last_written_[address])});
        }
    }
    facts.mode_changes = mode_changes_;
    facts.mode_change_count = mode_change_count_;
    facts.air = air_;
    facts.air_count = air_count_;
    facts.packets = packets_;
    facts.packet_count = packet_count_;
    facts.underruns = underruns_;
    facts.underrun_count = underrun_count_;
    // This is a pointer and not a copy, since the spools may be far larger than the lists. Null
    // tells the JSON functions to use the kept entries.
    facts.spools = spool_json_ ? &spools_ : nullptr;
}

namespace {

// A packet the chip has not ended is in no event yet.
void gather_open_packet(ReportFacts &facts)
{
    simboard_rfm69_packet last{};
    const size_t count = simboard_rfm69_packet_count();
    // Only the newest packet can matter here; when it has ended, packet_framed has counted it
    // already.
    if (count == 0 || simboard_rfm69_packet_at(count - 1, &last) != 0 || last.end != SIMBOARD_RFM69_PACKET_OPEN) {
        return;
    }
    // It goes to two places: open_packet, for the spooled JSON, and the kept list with its count,
    // for the text and the unspooled JSON. The count rises even when the list is full.
    facts.open_packet = last;
    keep_first(facts.packets, facts.packet_count, last, kept_list_entries);
}

// The DIO2 facts are filled in without an air input too; air_in then stays empty.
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

// Call this while the chip still has the run's state, since the registers and several counts are
// read from it here and not from the log.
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
    // This must come before gather_open_packet, because fill assigns the packet list and its count
    // and would wipe out an open packet added earlier.
    log.fill(facts);
    gather_open_packet(facts);
    gather_air_in(facts);
    // The high byte comes first: 0x1A and 0x0B give 0x1A0B = 6667, about 4800 bit/s. The rate is
    // the one set now and is applied to all the bytes sent, even if it was changed during the run.
    facts.bitrate_register = static_cast<uint16_t>((simboard_rfm69_register(SIMBOARD_RFM69_REG_BITRATEMSB) << 8) |
                                                   simboard_rfm69_register(SIMBOARD_RFM69_REG_BITRATELSB));
    // Three bytes make a 24-bit value. The upper two are widened before the shift, so the result
    // is unsigned throughout.
    facts.frf_register = (uint32_t{simboard_rfm69_register(SIMBOARD_RFM69_REG_FRFMSB)} << 16) |
                         (uint32_t{simboard_rfm69_register(SIMBOARD_RFM69_REG_FRFMID)} << 8) |
                         simboard_rfm69_register(SIMBOARD_RFM69_REG_FRFLSB);
    return facts;
}

// Sections for things that did not occur either say so or return an empty string, so they can be
// joined here without a test.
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
    text += text_packets(facts) + text_underruns(facts);
    text += facts.stray_accesses == 0 ? std::string("  stray accesses   none\n")
                                      : format("  stray accesses   %zu\n", facts.stray_accesses);
    text += format("  pin changes      %zu recorded\n", facts.pin_changes);
    // Prints nothing when no path was given, and the error's text in place of the details when the
    // waveform was not written.
    text += output_line("waveform         ", facts.setup.vcd_path, facts.vcd_error, "");
    return text + text_iq(facts) + text_air_in(facts);
}

// Builds one object on one line. json_board and json_air_in bring their own trailing commas, while
// the other pieces get theirs here; "vcd" comes last, without one, and is written in every case so
// that the object closes properly.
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
    json += json_air_in(facts);
    // The path is given only for a waveform that was asked for and written. Null covers both other
    // cases, and the text report tells them apart.
    const bool waveform = !facts.setup.vcd_path.empty() && facts.vcd_error == 0;
    json += "\"vcd\":" + (waveform ? json_string(facts.setup.vcd_path) : std::string("null"));
    return json + "}\n";
}

}  // namespace simboard
