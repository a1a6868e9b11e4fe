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
#include <string>
#include <vector>

#include "devices/air_input.h"
#include "devices/rfm69_receiver.h"
#include "host/driver_wiring.h"
#include "host/platform.h"
#include "host/preload_link.h"
#include "host/settings.h"
#include "host/radio_socket.h"
#include "probes/iq.h"
#include "probes/output_file.h"
#include "probes/recorder.h"
#include "probes/report.h"
#include "simboard.h"

// Prepares a simulated board inside a host process before its main runs, then completes the run's
// outputs when the process ends. Settings are parsed from the environment into one shared object;
// the outputs, the report log and the attached wiring are shared state too, reached from the exit,
// signal, fork and GPIO-mapping callbacks. The set-up order matters: settings are checked before
// files are created, the log listens before the chip is attached, and the callbacks are installed
// last. When the host maps the GPIO block, the chip may be moved to other lines and the waveform
// restarted. Finishing closes the recordings first, so that the reports can include their errors.
extern char **environ;

namespace {

using simboard::refuse_setting;
using simboard::Settings;
using simboard::settings_prefix;

struct NamedPin {
    unsigned pin;
    const char *name;
};

// Made on first use: read by the constructor below.
Settings &settings()
{
    // Allocated and never deleted, so the exit handler can still read the settings whatever has
    // been destroyed by then.
    static Settings *made = new Settings;
    return *made;
}
// The wiring last given to the chip by attach_chip. follow_host_wiring compares the host's wiring
// with it, and the reports state it.
simboard_rfm69_wiring attached_wiring;

// The run's outputs. Never destroyed: they are written at exit.
struct Outputs {
    simboard::OutputFile report;  // not open: standard error
    simboard::OutputFile json;
    simboard::ReportLog *log = nullptr;
    pid_t owner = 0;               // a forked child writes none of them
    bool board_reached = false;    // the GPIO block mapped or a chip opened
    bool finished = false;
    // Set by any write failure; finish_at_exit then turns an exit status of 0 into
    // exit_write_failed.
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
        const std::string assignment = std::string(settings_prefix) + "AIR_IN=" + in.path;
        refuse_setting(assignment.c_str(), problem.c_str());
    }
}

// ---- the board

// The signals of the transceiver's board, where the chip is wired now.
std::vector<NamedPin> transceiver_pins(const simboard_rfm69_wiring &wiring)
{
    // The five bus and reset lines follow the wiring; the two LED lines are fixed GPIO numbers,
    // whatever the host configures.
    return {{wiring.cs, "cs"},       {wiring.sclk, "sclk"},   {wiring.mosi, "mosi"},
            {wiring.miso, "miso"},   {wiring.reset, "reset"}, {22, "tx_led"},
            {27, "rx_led"}};
}

std::string pin_name(unsigned pin, const simboard_rfm69_wiring &wiring)
{
    // The first match wins when two signals share a pin. A pin that is none of these gets its
    // number, for example "gpio5".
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
    // Pointers are taken only after all names are in place: a growing vector moves its strings,
    // which would leave earlier pointers dangling.
    std::vector<const char *> name_pointers;
    for (const std::string &name : names) {
        name_pointers.push_back(name.c_str());
    }
    // Without a waveform path nullptr is passed, but recording is still started on the chosen
    // pins.
    const char *vcd = settings().report.vcd_path.empty() ? nullptr : settings().report.vcd_path.c_str();
    return simboard_record_start(vcd, pins.data(), name_pointers.data(), pins.size());
}

void attach_chip(const simboard_rfm69_wiring &wiring)
{
    // Detaching first lets one function serve both the first attach and a later move to other
    // lines.
    simboard_rfm69_detach();
    if (simboard_rfm69_attach(&wiring) != 0) {
        fprintf(stderr, "simboard: the transceiver cannot be attached at cs %u sclk %u mosi %u miso %u\n",
                wiring.cs, wiring.sclk, wiring.mosi, wiring.miso);
        _exit(2);
    }
    // The version and faults are set again after every attach, so a move to the host's wiring
    // keeps the chip the user asked for.
    simboard_rfm69_set_version(settings().report.version);
    simboard_rfm69_set_faults(settings().faults);
    attached_wiring = wiring;
    if (outputs().log != nullptr) {
        outputs().log->chip_attached();
    }
}

// Compares the select level and clock polarity as well as the pins, so a host that changes only
// those still gets the chip attached anew.
bool same_wiring(const simboard_rfm69_wiring &a, const simboard_rfm69_wiring &b)
{
    return a.cs == b.cs && a.sclk == b.sclk && a.mosi == b.mosi && a.miso == b.miso &&
           a.reset == b.reset && a.select_level == b.select_level && a.cpol == b.cpol;
}

// The host has just mapped the GPIO block: its radioConfig is now final.
void follow_host_wiring()
{
    outputs().board_reached = true;
    // The process that drives the chip writes the paths it was given.
    simboard::output_files_claim();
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
    const std::string assignment = std::string(settings_prefix) + variable + "=" + path;
    refuse_setting(assignment.c_str(), (std::string("cannot create: ") + strerror(errno)).c_str());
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
                const std::string assignment = std::string(settings_prefix) + given[later].variable + "=" + given[later].path;
                refuse_setting(assignment.c_str(),
                       (std::string("the same file as ") + settings_prefix + given[earlier].variable).c_str());
            }
        }
    }
}

void tell_write_failure(const char *variable, const std::string &path, int error)
{
    fprintf(stderr, "simboard: %s%s=%s: cannot write: %s\n", settings_prefix, variable, path.c_str(), strerror(error));
    outputs().failed = true;
}

void commit_output(simboard::OutputFile &file, const char *variable)
{
    // The path is copied before the commit, so the failure message does not depend on what the
    // file object holds afterwards.
    const std::string path = file.path();
    if (const int error = file.commit()) {
        tell_write_failure(variable, path, error);
    }
}

// A JSON report whose lists could not be held to the end is not written.
void write_json(simboard::OutputFile &file, const simboard::ReportFacts &facts)
{
    if (const int error = outputs().log->spool_error()) {
        // The path is taken before the discard, for the message that follows it.
        const std::string path = file.path();
        file.discard();
        tell_write_failure("REPORT_JSON", path, error);
        return;
    }
    file.write(simboard::report_json(facts));
    commit_output(file, "REPORT_JSON");
}

// A process that never reached the board (a shell, a script, a bridge
// that starts the service, or a helper program inheriting the preload)
// has nothing to tell when another process writes its paths: it leaves
// them, and no PATH.PID files, to that one.
bool nothing_to_tell()
{
    return !outputs().board_reached && simboard::output_files_written_elsewhere();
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
    simboard::preload_link_remove();
    if (nothing_to_tell()) {
        simboard::recorder_discard();
        simboard::iq_discard();
        out.report.discard();
        out.json.discard();
        return;
    }
    // The run's last moment, read once: the sanitizers' run-time and real
    // pace move the clock while the outputs are written, and the waveform,
    // the recording and the report must end at the same moment.
    const uint64_t last_ns = simboard_now_ns();
    simboard::ReportSetup setup = settings().report;
    if (!setup.vcd_path.empty()) {
        setup.vcd_path = simboard::recorder_vcd_path();
    }
    const int vcd_error = simboard::recorder_stop_at(last_ns);
    if (vcd_error != 0) {
        tell_write_failure("VCD", setup.vcd_path, vcd_error);
    }
    const simboard::IqSummary recording = simboard::iq_stop(last_ns);
    if (!setup.iq.path.empty()) {
        setup.iq.path = recording.path;
    }
    if (recording.error != 0) {
        tell_write_failure("IQ", setup.iq.path, recording.error);
    }
    simboard::ReportFacts facts = simboard::gather_report_facts(*out.log, setup, attached_wiring, vcd_error, last_ns);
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
    // A status other than 0 is the host's own failure and is kept.
    if (outputs().failed && status == 0) {
        // _exit does not flush stdio, so the host's buffered output has to be written out first.
        fflush(nullptr);
        _exit(exit_write_failed);
    }
}

void finish_on_signal(int signal)
{
    finish_run();
    // Restores the default action and raises the signal again, so that the parent sees the host
    // ended by that signal and not by a normal exit. The signal is blocked while its handler runs,
    // so the raised one stays pending until it is unblocked below; the default action must be in
    // place by then.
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
    // All the ending signals are blocked while the handler runs, so a second one cannot interrupt
    // the writing of the outputs.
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
    // Runs in the child right after a fork. The process check in finish_run already keeps the
    // child from writing reports; this also stops its log and gives up its copies of the open
    // files.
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
    for (const simboard::DeviceName &device : simboard::device_names) {
        bool named = false;
        for (const char *path : paths) {
            named |= strcmp(path, device.path) == 0;
        }
        (void)simboard_set_device(device.path, named ? SIMBOARD_DEVICE_OPENS : SIMBOARD_DEVICE_REFUSED);
    }
}

void set_up_board()
{
    settings() = simboard::read_settings(environ);
    refuse_shared_paths();
    Outputs &out = outputs();
    out.owner = getpid();
    simboard::output_files_claim_at_first_use();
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
    // Made once every setting and file is taken: a refusal above ends the
    // process at once and would leave them behind.
    simboard::radio_socket_choose();
    simboard::preload_link_make();
    (void)on_exit(finish_at_exit, nullptr);
    catch_ending_signals();
}

}  // namespace

// Runs as the preloaded library is initialised, before the host's main.
// Every part of the board is made on first use, so nothing initialised
// later can undo this.
__attribute__((constructor)) static void start_board() { set_up_board(); }
