#include "probes/report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>

#include "simboard/board.h"
#include "simboard/rfm69_registers.h"
#include "simboard/spi.h"

namespace simboard {

namespace {

constexpr uint8_t reg_fifo = SIMBOARD_RFM69_REG_FIFO;
constexpr uint8_t write_bit = SIMBOARD_RFM69_WRITE;
constexpr double crystal_hz = SIMBOARD_RFM69_CRYSTAL_HZ;
constexpr size_t air_bytes_shown = 24;  // a longer payload is elided after these
constexpr size_t registers_per_line = 4;
constexpr size_t violations_shown = 3;

constexpr const char *mode_names[8] = {"sleep", "standby", "synthesizer", "transmit",
                                       "receive", nullptr, nullptr, nullptr};

__attribute__((format(printf, 1, 2))) std::string format(const char *pattern, ...)
{
    va_list arguments;
    va_start(arguments, pattern);
    va_list again;
    va_copy(again, arguments);
    const int length = vsnprintf(nullptr, 0, pattern, arguments);
    va_end(arguments);
    std::string text(length < 0 ? 0 : static_cast<size_t>(length), '\0');
    (void)vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

std::string milliseconds(uint64_t ns) { return format("%.3f ms", static_cast<double>(ns) / 1e6); }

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

std::string mode_label(uint8_t opmode)
{
    const char *name = mode_name(opmode);
    return name != nullptr ? std::string(name) : format("mode 0x%02X", opmode);
}

std::string json_string(const std::string &text)
{
    std::string quoted = "\"";
    for (const char c : text) {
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

// The bytes the master sent in one transaction of the chip's port.
std::vector<uint8_t> mosi_bytes(int port, size_t index)
{
    const long length = simboard_spi_transaction_at(port, index, nullptr, nullptr, 0);
    std::vector<uint8_t> bytes(length > 0 ? static_cast<size_t>(length) : 0);
    if (!bytes.empty()) {
        (void)simboard_spi_transaction_at(port, index, bytes.data(), nullptr, bytes.size());
    }
    return bytes;
}

void gather_spi(ReportFacts &facts)
{
    const int port = simboard_rfm69_spi_id();
    if (port < 0) {
        return;
    }
    facts.spi_transactions = simboard_spi_transaction_count(port);
    for (size_t index = 0; index < facts.spi_transactions; ++index) {
        const std::vector<uint8_t> bytes = mosi_bytes(port, index);
        if (bytes.size() > 1 && bytes[0] == (write_bit | reg_fifo)) {
            ++facts.bursts;
            facts.burst_bytes += bytes.size() - 1;
        }
    }
}

void gather_timing(ReportFacts &facts)
{
    (void)simboard_access_costs(&facts.store_ns, &facts.load_ns);
    const int port = simboard_rfm69_spi_id();
    if (port < 0) {
        return;
    }
    facts.spi_violations = simboard_spi_violation_count(port);
    simboard_spi_violation violation{};
    for (size_t index = 0; simboard_spi_violation_at(port, index, &violation) == 0; ++index) {
        facts.first_violations.push_back(violation);
    }
    facts.shortest_cycle_ns = simboard_spi_shortest_cycle_ns(port);
}

std::string pace_name(const ReportSetup &setup)
{
    return setup.realtime ? "realtime" : (setup.model ? "model" : "fast");
}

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

double clock_hz(uint64_t cycle_ns) { return cycle_ns != 0 ? 1e9 / static_cast<double>(cycle_ns) : 0.0; }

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
        text += format(", clock up to %.3f %s (shortest cycle %llu ns)", hz >= 1e6 ? hz / 1e6 : hz / 1e3,
                       hz >= 1e6 ? "MHz" : "kHz", static_cast<unsigned long long>(facts.shortest_cycle_ns));
    }
    text += "\n";
    const size_t shown = std::min(facts.first_violations.size(), violations_shown);
    for (size_t index = 0; index < shown; ++index) {
        text += "    " + violation_text(facts.first_violations[index]) + "\n";
    }
    if (facts.spi_violations > shown) {
        text += format("    ... (%zu more)\n", facts.spi_violations - shown);
    }
    return text;
}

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

void gather_registers(ReportFacts &facts)
{
    std::map<uint8_t, uint8_t> last;
    simboard_rfm69_write write{};
    for (size_t index = 0; simboard_rfm69_write_at(index, &write) == 0; ++index) {
        if (write.address != reg_fifo) {
            ++facts.register_writes;
            last[write.address] = write.value;
        }
    }
    for (const auto &[address, value] : last) {
        facts.last_written.push_back({address, value});
    }
    facts.bitrate_register = static_cast<uint16_t>((simboard_rfm69_register(SIMBOARD_RFM69_REG_BITRATEMSB) << 8) |
                                                   simboard_rfm69_register(SIMBOARD_RFM69_REG_BITRATELSB));
    facts.frf_register = (uint32_t{simboard_rfm69_register(SIMBOARD_RFM69_REG_FRFMSB)} << 16) |
                         (uint32_t{simboard_rfm69_register(SIMBOARD_RFM69_REG_FRFMID)} << 8) |
                         simboard_rfm69_register(SIMBOARD_RFM69_REG_FRFLSB);
}

void gather_modes_and_air(ReportFacts &facts)
{
    simboard_rfm69_mode_change change{};
    for (size_t index = 0; simboard_rfm69_mode_change_at(index, &change) == 0; ++index) {
        facts.mode_changes.push_back({change.time_ns, change.opmode});
    }
    simboard_rfm69_air_byte byte{};
    for (size_t index = 0; simboard_rfm69_air_at(index, &byte) == 0; ++index) {
        facts.air.push_back(byte.value);
    }
}

void gather_mappings(ReportFacts &facts)
{
    simboard_mapping mapping{};
    for (size_t index = 0; simboard_mapping_at(index, &mapping) == 0; ++index) {
        if (mapping.gpio_block != 0 || mapping.failed != 0) {
            facts.gpio_mappings.push_back({mapping.device, mapping.offset, mapping.failed != 0});
        }
    }
}

std::string text_mappings(const ReportFacts &facts)
{
    if (facts.gpio_mappings.empty()) {
        return "  GPIO block       never mapped\n";
    }
    std::string line = "  GPIO block       mapped";
    for (size_t index = 0; index < facts.gpio_mappings.size(); ++index) {
        const BlockMapping &mapping = facts.gpio_mappings[index];
        line += format("%s %s at 0x%llX%s", index == 0 ? "" : ",", mapping.device.c_str(),
                       static_cast<unsigned long long>(mapping.offset),
                       mapping.failed ? " (refused)" : "");
    }
    return line + "\n";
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
    std::string json = format("{\"kind\":\"%s\",\"device\":%s,\"lines\":[", kind,
                              way.kind == SIMBOARD_WAY_NONE ? "null" : json_string(way.device).c_str());
    for (size_t index = 0; index < way.lines.size(); ++index) {
        json += format("%s%u", index == 0 ? "" : ",", way.lines[index]);
    }
    return json + "]}";
}

std::string text_registers(const ReportFacts &facts)
{
    std::string text = format("  register writes  %zu\n", facts.register_writes);
    for (size_t index = 0; index < facts.last_written.size(); ++index) {
        const RegisterValue &last = facts.last_written[index];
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
    if (facts.mode_changes.empty()) {
        return "  mode changes     none\n";
    }
    std::string text = "  mode changes    ";
    for (size_t index = 0; index < facts.mode_changes.size(); ++index) {
        const ModeChange &change = facts.mode_changes[index];
        text += format("%s %s at %s", index == 0 ? "" : ",", mode_label(change.opmode).c_str(),
                       milliseconds(change.time_ns).c_str());
    }
    return text + "\n";
}

std::string text_air(const ReportFacts &facts)
{
    std::string text = format("  on air           %zu bytes", facts.air.size());
    if (facts.air.empty()) {
        return text + "\n";
    }
    if (facts.bitrate_register != 0) {
        text += format(" in %s at %.0f bit/s", milliseconds(air_time_ns(facts.air.size(), facts.bitrate_register)).c_str(),
                       crystal_hz / facts.bitrate_register);
    }
    text += format(", carrier %.3f MHz\n", carrier_hz(facts.frf_register) / 1e6);
    const size_t shown = facts.air.size() > air_bytes_shown + 8 ? air_bytes_shown : facts.air.size();
    text += "    " + hex_bytes(facts.air, 0, shown, " ");
    if (shown < facts.air.size()) {
        text += format(" ... (%zu more)", facts.air.size() - shown);
    }
    return text + "\n";
}

std::string iq_details(const ReportFacts &facts)
{
    const IqSettings &iq = facts.setup.iq;
    std::string text = format(", cu8 at %u samples/s, ", iq.sample_rate);
    text += facts.iq_centre_frf ? format("centred on %.3f MHz", carrier_hz(*facts.iq_centre_frf) / 1e6)
                                : std::string("nothing sent");
    if (iq.offset_hz != 0) {
        text += format(", carrier at %+d Hz", iq.offset_hz);
    }
    if (iq.snr_db) {
        text += format(", noise %.0f dB below the carrier", *iq.snr_db);
    }
    return text + (facts.iq_written ? "" : ", WRITE FAILED");
}

std::string text_iq(const ReportFacts &facts)
{
    if (facts.setup.iq.path.empty()) {
        return "";
    }
    return "  air recording    " + facts.setup.iq.path + iq_details(facts) + "\n";
}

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
                  facts.iq_written ? "true" : "false");
}

std::string json_air(const ReportFacts &facts)
{
    std::string json = format("{\"bytes\":%zu,\"hex\":\"%s\",\"time_ns\":%llu,", facts.air.size(),
                              hex_bytes(facts.air, 0, facts.air.size(), "").c_str(),
                              static_cast<unsigned long long>(air_time_ns(facts.air.size(), facts.bitrate_register)));
    const double bit_rate = facts.bitrate_register != 0 ? crystal_hz / facts.bitrate_register : 0.0;
    return json + format("\"bit_rate\":%.3f,\"carrier_hz\":%.1f}", bit_rate, carrier_hz(facts.frf_register));
}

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

std::string json_modes(const ReportFacts &facts)
{
    std::string json = "[";
    for (size_t index = 0; index < facts.mode_changes.size(); ++index) {
        const ModeChange &change = facts.mode_changes[index];
        const char *name = mode_name(change.opmode);
        json += format("%s{\"time_ns\":%llu,\"opmode\":%u,\"mode\":%s}", index == 0 ? "" : ",",
                       static_cast<unsigned long long>(change.time_ns), change.opmode,
                       name != nullptr ? json_string(name).c_str() : "null");
    }
    return json + "]";
}

std::string json_mappings(const ReportFacts &facts)
{
    std::string json = "[";
    for (size_t index = 0; index < facts.gpio_mappings.size(); ++index) {
        const BlockMapping &mapping = facts.gpio_mappings[index];
        json += format("%s{\"device\":%s,\"offset\":%llu,\"failed\":%s}", index == 0 ? "" : ",",
                       json_string(mapping.device).c_str(), static_cast<unsigned long long>(mapping.offset),
                       mapping.failed ? "true" : "false");
    }
    return json + "]";
}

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

const char *register_name(uint8_t address)
{
    const simboard_rfm69_register_info *info = simboard_rfm69_register_info_of(address);
    return info != nullptr ? info->name : nullptr;
}

const char *mode_name(uint8_t opmode) { return mode_names[(opmode >> 2) & 7u]; }

uint64_t air_time_ns(size_t bytes, uint16_t bitrate_register)
{
    // One bit lasts bitrate_register / 32 MHz, that is bitrate_register * 31.25 ns.
    return uint64_t{bytes} * 8u * bitrate_register * 125u / 4u;
}

double carrier_hz(uint32_t frf_register) { return frf_register * (crystal_hz / 524288.0); }

ReportFacts gather_report_facts(const ReportSetup &setup, const simboard_rfm69_wiring &wiring)
{
    ReportFacts facts;
    facts.setup = setup;
    facts.wiring = wiring;
    facts.board_time_ns = simboard_now_ns();
    facts.stray_accesses = simboard_stray_count();
    facts.pin_changes = simboard_pin_event_count();
    gather_mappings(facts);
    gather_way(facts);
    gather_spi(facts);
    gather_registers(facts);
    gather_modes_and_air(facts);
    gather_timing(facts);
    return facts;
}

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
    text += facts.stray_accesses == 0 ? std::string("  stray accesses   none\n")
                                      : format("  stray accesses   %zu\n", facts.stray_accesses);
    text += format("  pin changes      %zu recorded\n", facts.pin_changes);
    if (!facts.setup.vcd_path.empty()) {
        text += "  waveform         " + facts.setup.vcd_path + "\n";
    }
    return text + text_iq(facts);
}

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
    json += format("\"stray_accesses\":%zu,\"pin_changes\":%zu,", facts.stray_accesses, facts.pin_changes);
    json += "\"iq\":" + json_iq(facts) + ",";
    json += "\"vcd\":" + (facts.setup.vcd_path.empty() ? std::string("null") : json_string(facts.setup.vcd_path));
    return json + "}\n";
}

}  // namespace simboard
