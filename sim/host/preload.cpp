// The simulated board for any host program: preloaded, it sets the board up
// from the SIMBOARD_ environment variables before the host runs, attaches
// the RFM69 where the host's radioConfig wires it, and reports at exit or
// when a signal ends the host.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/air_input.h"
#include "devices/rfm69_receiver.h"
#include "host/driver_wiring.h"
#include "host/platform.h"
#include "host/radio_socket.h"
#include "probes/iq.h"
#include "probes/output_file.h"
#include "probes/recorder.h"
#include "probes/report.h"
#include "simboard.h"
#include "soc/pi_models.h"

extern char **environ;

namespace {

constexpr const char prefix[] = "SIMBOARD_";

struct NamedPin {
    unsigned pin;
    const char *name;
};

// The device files SIMBOARD_DEVICES names, as the board calls them.
struct DeviceName {
    const char *name;
    const char *path;
};
constexpr DeviceName device_names[] = {
    {"mem", "/dev/mem"},           {"gpiomem", "/dev/gpiomem"},   {"gpiomem0", "/dev/gpiomem0"},
    {"gpiomem1", "/dev/gpiomem1"}, {"gpiomem2", "/dev/gpiomem2"}, {"gpiomem3", "/dev/gpiomem3"},
    {"gpiomem4", "/dev/gpiomem4"}, {"gpiochip", "/dev/gpiochip"},
};

struct Settings {
    simboard::ReportSetup report;
    const char *soc = "pi3";
    std::vector<const char *> open_devices;  // paths; the others are refused
    bool devices_given = false;
    unsigned faults = 0;
    std::vector<unsigned> record_pins;
    bool record_pins_given = false;
    std::string report_path;
    std::string json_path;
    std::string iq_dependent;  // the first IQ_ setting given, for its refusal
    std::string iq_offset;     // the IQ_OFFSET setting as given
    simboard::AirInputSettings air_in;  // empty path: silent air
    std::string air_in_dependent;       // the first AIR_IN_ setting given, for its refusal
    std::optional<unsigned> dio2 = simboard::dio2_default_pin;
};

// Made on first use: read by the constructor below.
Settings &settings()
{
    static Settings *made = new Settings;
    return *made;
}
simboard_rfm69_wiring attached_wiring;

// The run's outputs. Never destroyed: they are written at exit.
struct Outputs {
    simboard::OutputFile report;  // not open: standard error
    simboard::OutputFile json;
    simboard::ReportLog *log = nullptr;
    pid_t owner = 0;               // a forked child writes none of them
    bool finished = false;
    bool failed = false;
};
Outputs &outputs()
{
    static Outputs *made = new Outputs;
    return *made;
}

// Ends on these after completing the outputs, unless the host handles them.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int exit_write_failed = 1;

// ---- parsing: each returns nullptr, or what is wrong with the value

bool parse_unsigned(std::string_view text, unsigned limit, unsigned &out)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 8) {
        return false;
    }
    unsigned value = 0;
    for (const char c : text) {
        const char *digits = "0123456789abcdef";
        const char *found = strchr(digits, c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        if (found == nullptr || found - digits >= base) {
            return false;
        }
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(found - digits);
    }
    out = value;
    return value <= limit;
}

const char *parse_version(const char *value, Settings &s)
{
    unsigned version = 0;
    if (!parse_unsigned(value, 255, version)) {
        return "not a version 0..255 (decimal or 0x hex)";
    }
    s.report.version = static_cast<uint8_t>(version);
    return nullptr;
}

const char *parse_chip(const char *value, Settings &s)
{
    const std::string_view chip = value;
    if (chip == "present") {
        s.faults = 0;
    } else if (chip == "absent") {
        s.faults = SIMBOARD_RFM69_NO_CHIP_LOW;
    } else if (chip == "stuck-high") {
        s.faults = SIMBOARD_RFM69_NO_CHIP_HIGH;
    } else {
        return "not one of present, absent, stuck-high";
    }
    s.report.chip = value;
    return nullptr;
}

const char *parse_pace(const char *value, Settings &s)
{
    const std::string_view pace = value;
    if (pace != "fast" && pace != "realtime" && pace != "model") {
        return "not one of fast, realtime, model";
    }
    s.report.realtime = pace == "realtime";
    s.report.model = pace == "model";
    return nullptr;
}

const char *parse_path(const char *value, std::string &out)
{
    if (*value == '\0') {
        return "empty path";
    }
    out = value;
    return nullptr;
}

const char *parse_vcd(const char *value, Settings &s) { return parse_path(value, s.report.vcd_path); }
const char *parse_report(const char *value, Settings &s) { return parse_path(value, s.report_path); }
const char *parse_json(const char *value, Settings &s) { return parse_path(value, s.json_path); }

const char *parse_pins(const char *value, Settings &s)
{
    std::vector<unsigned> pins;
    std::string_view rest = value;
    for (;;) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        unsigned pin = 0;
        if (item.find_first_not_of("0123456789") != std::string_view::npos ||
            !parse_unsigned(item, SIMBOARD_PINS - 1, pin)) {
            return "not a comma-separated list of GPIO numbers 0..53";
        }
        for (const unsigned earlier : pins) {
            if (earlier == pin) {
                return "a GPIO number appears twice";
            }
        }
        pins.push_back(pin);
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    s.record_pins = pins;
    s.record_pins_given = true;
    return nullptr;
}

// "not one of pi1, pi2, ..." for every model the board plays.
const char *unknown_soc()
{
    static const std::string *problem = [] {
        auto *text = new std::string("not one of ");
        for (size_t index = 0; index < simboard::pi_model_count(); ++index) {
            *text += (index == 0 ? "" : ", ") + std::string(simboard::pi_model_at(index).name);
        }
        return text;
    }();
    return problem->c_str();
}

const char *parse_soc(const char *value, Settings &s)
{
    const simboard::PiModel *known = simboard::pi_model(value);
    if (known == nullptr) {
        return unknown_soc();
    }
    s.soc = known->name;
    s.report.soc = known->name;
    return nullptr;
}

const char *device_path(std::string_view name)
{
    for (const DeviceName &device : device_names) {
        if (name == device.name) {
            return device.path;
        }
    }
    return nullptr;
}

const char *parse_devices(const char *value, Settings &s)
{
    std::vector<const char *> paths;
    std::string_view rest = value;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const char *path = device_path(rest.substr(0, comma));
        if (path == nullptr) {
            return "not a comma-separated list of mem, gpiomem, gpiomem0..gpiomem4, gpiochip";
        }
        paths.push_back(path);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    s.open_devices = paths;
    s.devices_given = true;
    return nullptr;
}

const char *parse_iq(const char *value, Settings &s) { return parse_path(value, s.report.iq.path); }

const char *parse_iq_rate(const char *value, Settings &s)
{
    unsigned rate = 0;
    if (std::string_view(value).find_first_not_of("0123456789") != std::string_view::npos ||
        !parse_unsigned(value, simboard::iq_max_rate, rate) || rate < simboard::iq_min_rate) {
        return "not a sample rate 10000..10000000 (samples per second)";
    }
    s.report.iq.sample_rate = rate;
    return nullptr;
}

// A signed decimal number of at most limit; false when it is not one.
bool parse_signed(std::string_view text, unsigned limit, long &out)
{
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        text.remove_prefix(1);
    }
    unsigned magnitude = 0;
    if (text.find_first_not_of("0123456789") != std::string_view::npos ||
        !parse_unsigned(text, limit, magnitude)) {
        return false;
    }
    out = negative ? -static_cast<long>(magnitude) : static_cast<long>(magnitude);
    return true;
}

const char *parse_iq_offset(const char *value, Settings &s)
{
    long offset = 0;
    if (!parse_signed(value, simboard::iq_max_rate / 2, offset)) {
        return "not a frequency offset in Hz (a whole number, below half the sample rate)";
    }
    s.report.iq.offset_hz = static_cast<int32_t>(offset);
    return nullptr;
}

const char *parse_iq_snr(const char *value, Settings &s)
{
    long snr = 0;
    if (!parse_signed(value, 60, snr) || snr < 0) {
        return "not a signal-to-noise ratio 0..60 (dB)";
    }
    s.report.iq.snr_db = static_cast<double>(snr);
    return nullptr;
}

const char *parse_air_in(const char *value, Settings &s)
{
    const std::string_view path = value;
    if (!path.ends_with(".cu8") && !path.ends_with(".ook")) {
        return "not an I/Q file (NAME.cu8) nor an rtl_433 pulse file (NAME.ook)";
    }
    return parse_path(value, s.air_in.path);
}

const char *parse_air_in_rate(const char *value, Settings &s)
{
    unsigned rate = 0;
    if (std::string_view(value).find_first_not_of("0123456789") != std::string_view::npos ||
        !parse_unsigned(value, simboard::iq_max_rate, rate) || rate < simboard::iq_min_rate) {
        return "not a sample rate 10000..10000000 (samples per second)";
    }
    s.air_in.rate = rate;
    return nullptr;
}

// A decimal number with at most one point, within [low, high].
bool parse_decimal(std::string_view text, double low, double high, double &out)
{
    const std::string_view digits = text.substr(!text.empty() && text[0] == '-' ? 1 : 0);
    if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789.") != std::string_view::npos ||
        digits.find('.') != digits.rfind('.') || digits.front() == '.' || digits.back() == '.') {
        return false;
    }
    out = strtod(std::string(text).c_str(), nullptr);
    return out >= low && out <= high;
}

const char *parse_air_in_freq(const char *value, Settings &s)
{
    double mhz = 0;
    if (!parse_decimal(value, 1, 6000, mhz)) {
        return "not a frequency in MHz (1..6000, e.g. 433.92)";
    }
    s.air_in.freq_hz = mhz * 1e6;
    return nullptr;
}

const char *parse_air_in_level(const char *value, Settings &s)
{
    if (!parse_decimal(value, -127, 0, s.air_in.level_dbm)) {
        return "not a level in dBm, -127..0 (e.g. -70)";
    }
    return nullptr;
}

const char *parse_air_in_noise(const char *value, Settings &s)
{
    double noise = 0;
    if (!parse_decimal(value, -140, 0, noise)) {
        return "not a noise level in dBm, -140..0 (e.g. -100)";
    }
    s.air_in.noise_dbm = noise;
    return nullptr;
}

const char *parse_air_in_start(const char *value, Settings &s)
{
    double ms = 0;
    if (!parse_decimal(value, 0, 3600000, ms)) {
        return "not a board time in ms, 0..3600000";
    }
    s.air_in.start_ns = static_cast<uint64_t>(ms * 1e6 + 0.5);
    return nullptr;
}

const char *parse_dio2(const char *value, Settings &s)
{
    unsigned pin = 0;
    if (std::string_view(value) == "none") {
        s.dio2.reset();
    } else if (std::string_view(value).find_first_not_of("0123456789") != std::string_view::npos ||
               !parse_unsigned(value, SIMBOARD_PINS - 1, pin)) {
        return "not a GPIO number 0..53, nor none (not wired)";
    } else {
        s.dio2 = pin;
    }
    return nullptr;
}

struct Variable {
    const char *name;  // without the prefix
    const char *(*parse)(const char *value, Settings &s);
};

constexpr Variable variables[] = {
    {"RFM69_VERSION", parse_version}, {"CHIP", parse_chip},
    {"PACE", parse_pace},             {"VCD", parse_vcd},
    {"RECORD_PINS", parse_pins},      {"REPORT", parse_report},
    {"REPORT_JSON", parse_json},      {"SOC", parse_soc},
    {"IQ", parse_iq},                 {"IQ_RATE", parse_iq_rate},
    {"IQ_OFFSET", parse_iq_offset},   {"IQ_SNR", parse_iq_snr},
    {"DEVICES", parse_devices},       {"AIR_IN", parse_air_in},
    {"AIR_IN_RATE", parse_air_in_rate}, {"AIR_IN_FREQ", parse_air_in_freq},
    {"AIR_IN_LEVEL", parse_air_in_level}, {"AIR_IN_NOISE", parse_air_in_noise},
    {"AIR_IN_START", parse_air_in_start}, {"DIO2", parse_dio2},
};

[[noreturn]] void refuse(const char *assignment, const char *problem)
{
    fprintf(stderr, "simboard: %s: %s\n", assignment, problem);
    _exit(2);
}

const char *apply_variable(std::string_view name, const char *value)
{
    for (const Variable &variable : variables) {
        if (name == variable.name) {
            return variable.parse(value, settings());
        }
    }
    return "unknown setting (known: RFM69_VERSION, CHIP, PACE, VCD, RECORD_PINS, REPORT, "
           "REPORT_JSON, SOC, IQ, IQ_RATE, IQ_OFFSET, IQ_SNR, DEVICES, AIR_IN, AIR_IN_RATE, AIR_IN_FREQ, "
           "AIR_IN_LEVEL, AIR_IN_NOISE, AIR_IN_START, DIO2)";
}

// Settings that only mean something together.
void check_iq_settings(const Settings &s)
{
    if (s.iq_dependent.empty()) {
        return;
    }
    if (s.report.iq.path.empty()) {
        refuse(s.iq_dependent.c_str(), "needs SIMBOARD_IQ, the recording it describes");
    }
    if (2 * static_cast<uint64_t>(std::labs(s.report.iq.offset_hz)) >= s.report.iq.sample_rate) {
        refuse(s.iq_offset.c_str(), "the carrier offset must stay below half the sample rate");
    }
}

void read_environment()
{
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view assignment = *entry;
        const size_t equals = assignment.find('=');
        if (!assignment.starts_with(prefix) || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view name = assignment.substr(sizeof prefix - 1, equals - (sizeof prefix - 1));
        if (const char *problem = apply_variable(name, *entry + equals + 1)) {
            refuse(*entry, problem);
        }
        if (name.starts_with("IQ_") && settings().iq_dependent.empty()) {
            settings().iq_dependent = *entry;
        }
        if (name.starts_with("AIR_IN_") && settings().air_in_dependent.empty()) {
            settings().air_in_dependent = *entry;
        }
        if (name == "IQ_OFFSET") {
            settings().iq_offset = *entry;
        }
    }
    check_iq_settings(settings());
    if (!settings().air_in_dependent.empty() && settings().air_in.path.empty()) {
        refuse(settings().air_in_dependent.c_str(), "needs SIMBOARD_AIR_IN, the input it describes");
    }
    if (settings().air_in.rate && settings().air_in.path.ends_with(".ook")) {
        const std::string assignment = std::string(prefix) + "AIR_IN_RATE=" + std::to_string(*settings().air_in.rate);
        refuse(assignment.c_str(), "an I/Q file's rate; a pulse file is timed in microseconds");
    }
}

// The air input is read whole before the host runs.
void load_air_input()
{
    simboard::receiver_wire_dio2(settings().dio2);
    const simboard::AirInputSettings &in = settings().air_in;
    if (in.path.empty()) {
        return;
    }
    const std::string problem = simboard::air_input_load(in);
    if (!problem.empty()) {
        const std::string assignment = std::string(prefix) + "AIR_IN=" + in.path;
        refuse(assignment.c_str(), problem.c_str());
    }
}

// ---- the board

// The signals of the transceiver's board, where the chip is wired now.
std::vector<NamedPin> transceiver_pins(const simboard_rfm69_wiring &wiring)
{
    return {{wiring.cs, "cs"},       {wiring.sclk, "sclk"},   {wiring.mosi, "mosi"},
            {wiring.miso, "miso"},   {wiring.reset, "reset"}, {22, "tx_led"},
            {27, "rx_led"}};
}

std::string pin_name(unsigned pin, const simboard_rfm69_wiring &wiring)
{
    for (const NamedPin &named : transceiver_pins(wiring)) {
        if (named.pin == pin) {
            return named.name;
        }
    }
    return "gpio" + std::to_string(pin);
}

std::vector<unsigned> default_record_pins(const simboard_rfm69_wiring &wiring)
{
    std::vector<unsigned> pins;
    for (const NamedPin &named : transceiver_pins(wiring)) {
        pins.push_back(named.pin);
    }
    return pins;
}

int start_recording(const simboard_rfm69_wiring &wiring)
{
    const std::vector<unsigned> pins =
        settings().record_pins_given ? settings().record_pins : default_record_pins(wiring);
    std::vector<std::string> names;
    for (const unsigned pin : pins) {
        names.push_back(pin_name(pin, wiring));
    }
    std::vector<const char *> name_pointers;
    for (const std::string &name : names) {
        name_pointers.push_back(name.c_str());
    }
    const char *vcd = settings().report.vcd_path.empty() ? nullptr : settings().report.vcd_path.c_str();
    return simboard_record_start(vcd, pins.data(), name_pointers.data(), pins.size());
}

void attach_chip(const simboard_rfm69_wiring &wiring)
{
    simboard_rfm69_detach();
    if (simboard_rfm69_attach(&wiring) != 0) {
        fprintf(stderr, "simboard: the transceiver cannot be attached at cs %u sclk %u mosi %u miso %u\n",
                wiring.cs, wiring.sclk, wiring.mosi, wiring.miso);
        _exit(2);
    }
    simboard_rfm69_set_version(settings().report.version);
    simboard_rfm69_set_faults(settings().faults);
    attached_wiring = wiring;
    if (outputs().log != nullptr) {
        outputs().log->chip_attached();
    }
}

bool same_wiring(const simboard_rfm69_wiring &a, const simboard_rfm69_wiring &b)
{
    return a.cs == b.cs && a.sclk == b.sclk && a.mosi == b.mosi && a.miso == b.miso &&
           a.reset == b.reset && a.select_level == b.select_level && a.cpol == b.cpol;
}

// The host has just mapped the GPIO block: its radioConfig is now final.
void follow_host_wiring()
{
    simboard_rfm69_wiring wiring = attached_wiring;
    if (!simboard::read_driver_wiring(wiring) || same_wiring(wiring, attached_wiring)) {
        return;
    }
    attach_chip(wiring);
    // Before the first pin change the waveform can still follow the new lines.
    if (!settings().record_pins_given && simboard_pin_changes_recorded() == 0) {
        simboard_record_stop();
        (void)start_recording(wiring);
    }
}

[[noreturn]] void refuse_file(const char *variable, const std::string &path)
{
    const std::string assignment = std::string(prefix) + variable + "=" + path;
    refuse(assignment.c_str(), (std::string("cannot create: ") + strerror(errno)).c_str());
}

void open_output(simboard::OutputFile &file, const char *variable, const std::string &path)
{
    if (!file.open(path)) {
        refuse_file(variable, path);
    }
}

// Two outputs on one file would overwrite each other.
void refuse_shared_paths()
{
    const struct {
        const char *variable;
        const std::string &path;
    } given[] = {{"VCD", settings().report.vcd_path},
                 {"REPORT", settings().report_path},
                 {"REPORT_JSON", settings().json_path},
                 {"IQ", settings().report.iq.path}};
    for (size_t later = 1; later < std::size(given); ++later) {
        for (size_t earlier = 0; earlier < later; ++earlier) {
            if (!given[later].path.empty() && !given[earlier].path.empty() &&
                simboard::same_file(given[later].path, given[earlier].path)) {
                const std::string assignment = std::string(prefix) + given[later].variable + "=" + given[later].path;
                refuse(assignment.c_str(),
                       (std::string("the same file as ") + prefix + given[earlier].variable).c_str());
            }
        }
    }
}

void tell_write_failure(const char *variable, const std::string &path, int error)
{
    fprintf(stderr, "simboard: %s%s=%s: cannot write: %s\n", prefix, variable, path.c_str(), strerror(error));
    outputs().failed = true;
}

void commit_output(simboard::OutputFile &file, const char *variable)
{
    const std::string path = file.path();
    if (const int error = file.commit()) {
        tell_write_failure(variable, path, error);
    }
}

// A JSON report whose lists could not be held to the end is not written.
void write_json(simboard::OutputFile &file, const simboard::ReportFacts &facts)
{
    if (const int error = outputs().log->spool_error()) {
        const std::string path = file.path();
        file.discard();
        tell_write_failure("REPORT_JSON", path, error);
        return;
    }
    file.write(simboard::report_json(facts));
    commit_output(file, "REPORT_JSON");
}

// A process started by another run on the board (a host's helper program,
// which inherits the preload) that never maps the block has nothing to
// tell: it leaves no PATH.PID files beside the other run's.
bool nothing_to_tell()
{
    const Outputs &out = outputs();
    const bool moved_aside =
        out.report.moved_aside() || out.json.moved_aside() || simboard::recorder_vcd_moved_aside() ||
        simboard::iq_moved_aside();
    return moved_aside && !out.log->block_mapped();
}

// Completes the waveform, then writes the reports; once, and only in the
// process that started the board.
void finish_run()
{
    Outputs &out = outputs();
    if (out.finished || getpid() != out.owner) {
        return;
    }
    out.finished = true;
    simboard::radio_socket_remove();
    if (nothing_to_tell()) {
        simboard::recorder_discard();
        simboard::iq_discard();
        out.report.discard();
        out.json.discard();
        return;
    }
    simboard::ReportSetup setup = settings().report;
    if (!setup.vcd_path.empty()) {
        setup.vcd_path = simboard::recorder_vcd_path();
    }
    const int vcd_error = simboard_record_stop();
    if (vcd_error != 0) {
        tell_write_failure("VCD", setup.vcd_path, vcd_error);
    }
    const simboard::IqSummary recording = simboard::iq_stop();
    if (!setup.iq.path.empty()) {
        setup.iq.path = recording.path;
    }
    if (recording.error != 0) {
        tell_write_failure("IQ", setup.iq.path, recording.error);
    }
    simboard::ReportFacts facts = simboard::gather_report_facts(*out.log, setup, attached_wiring, vcd_error);
    facts.iq_centre_frf = recording.centre_frf;
    facts.iq_error = recording.error;
    const std::string text = simboard::report_text(facts);
    if (out.report.is_open()) {
        out.report.write(text);
        commit_output(out.report, "REPORT");
    } else {
        const simboard::SizeLimitAsError size_limit;
        fwrite(text.data(), 1, text.size(), stderr);
        fflush(stderr);
    }
    if (out.json.is_open()) {
        write_json(out.json, facts);
    }
}

// At exit: a run whose outputs failed does not end with status 0.
void finish_at_exit(int status, void *)
{
    finish_run();
    if (outputs().failed && status == 0) {
        fflush(nullptr);
        _exit(exit_write_failed);
    }
}

void finish_on_signal(int signal)
{
    finish_run();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    (void)sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    (void)raise(signal);
    (void)sigprocmask(SIG_UNBLOCK, &only, nullptr);  // delivered here, by the default action
}

void catch_ending_signals()
{
    struct sigaction action {};
    action.sa_handler = finish_on_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal : ending_signals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (const int signal : ending_signals) {
        struct sigaction inherited {};
        // A signal the host was started with ignored stays ignored.
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN) {
            (void)sigaction(signal, &action, nullptr);
        }
    }
}

// A forked child shares its parent's files: it leaves them to the parent.
void let_go_in_child()
{
    if (outputs().log != nullptr) {
        outputs().log->stop_listening();
    }
    simboard::recorder_abandon();
    simboard::iq_abandon();
    outputs().report.abandon();
    outputs().json.abandon();
}

// The devices named open; every other one is refused, as to a user
// without the permission.
void open_only(const std::vector<const char *> &paths)
{
    for (const DeviceName &device : device_names) {
        bool named = false;
        for (const char *path : paths) {
            named |= strcmp(path, device.path) == 0;
        }
        (void)simboard_set_device(device.path, named ? SIMBOARD_DEVICE_OPENS : SIMBOARD_DEVICE_REFUSED);
    }
}

void set_up_board()
{
    read_environment();
    refuse_shared_paths();
    Outputs &out = outputs();
    out.owner = getpid();
    simboard::radio_socket_choose();
    if (!settings().report_path.empty()) {
        open_output(out.report, "REPORT", settings().report_path);
    }
    if (!settings().json_path.empty()) {
        open_output(out.json, "REPORT_JSON", settings().json_path);
    }

    simboard_reset();
    // A long run keeps no logs: the report is aggregated as it goes.
    simboard_keep_logs(0);
    out.log = new simboard::ReportLog(out.json.is_open());
    out.log->listen();
    (void)simboard_set_model(settings().soc);
    if (settings().devices_given) {
        open_only(settings().open_devices);
    }
    simboard_set_realtime(settings().report.realtime ? 1 : 0);
    if (settings().report.model) {
        (void)simboard_set_model_costs(settings().soc);  // every soc has its costs
    }
    simboard_rfm69_wiring wiring{};
    simboard_rfm69_default_wiring(&wiring);
    attach_chip(wiring);
    load_air_input();
    if (start_recording(wiring) != 0) {
        refuse_file("VCD", settings().report.vcd_path);
    }
    if (!settings().report.iq.path.empty() && !simboard::iq_start(settings().report.iq)) {
        refuse_file("IQ", settings().report.iq.path);
    }
    simboard::platform_set_block_mapped_hook(follow_host_wiring);
    (void)pthread_atfork(nullptr, nullptr, let_go_in_child);
    (void)on_exit(finish_at_exit, nullptr);
    catch_ending_signals();
}

}  // namespace

// Runs as the preloaded library is initialised, before the host's main.
// Every part of the board is made on first use, so nothing initialised
// later can undo this.
__attribute__((constructor)) static void start_board() { set_up_board(); }
