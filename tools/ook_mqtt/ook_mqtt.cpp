// ook_mqtt: a bridge between an MQTT broker and one RFM69. The broker's
// thread parses each command, keeps it on disk and queues it; this, the
// main thread, takes them in turn and puts each on air; a signal thread
// takes every signal that would end the bridge and ends it in order: the
// send on air cut short, receiving stopped, `offline` said.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>

#include "mqtt_queue.h"
#include "mqtt_radio.h"
#include "mqtt_session.h"
#include "mqtt_settings.h"
#include "tool_version.h"
#include "mqtt_spool.h"

namespace {

enum { exit_usage = 2, exit_failure = 1 };

sigset_t ending_signals;
std::atomic_int ended_by;

// Every signal whose default ends the process, but the program's own
// faults (which a simulated board also uses) and SIGPIPE (ignored: a
// broker gone is a write that fails).
void collect_ending_signals()
{
    static const int ending[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                                 SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGXCPU, SIGXFSZ};
    sigemptyset(&ending_signals);
    for (const int signal_number : ending) {
        sigaddset(&ending_signals, signal_number);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        sigaddset(&ending_signals, signal_number);
    }
}

void* wait_for_end(void*)
{
    int signal_number = 0;
    sigwait(&ending_signals, &signal_number);
    ended_by = signal_number;
    mqtt_queue_close();
    mqtt_radio_interrupt();
    return nullptr;
}

// A stop asked for (TERM, INT, HUP) is a clean exit; any other signal,
// once everything is put away, ends the bridge as it would have.
int end_as_asked()
{
    const int signal_number = ended_by;
    if (signal_number == 0 || signal_number == SIGTERM || signal_number == SIGINT || signal_number == SIGHUP) {
        return 0;
    }
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    raise(signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    return 128 + signal_number;
}

void send_in_turn(const mqtt_settings& settings)
{
    mqtt_queued next{};
    while (mqtt_queue_pop(&next)) {
        char why[400];
        const int sent = mqtt_radio_send(&next.command, why, sizeof why);
        if (sent < 0) {
            mqtt_session_error(why, next.topic, next.echo, next.length);
        }
        if (settings.verbose) {
            fprintf(stderr, "ook_mqtt: command %lu %s\n", next.number,
                    sent == 0 ? "sent" : sent < 0 ? "not sent" : "kept for the next start");
        }
        if (sent <= 0) {
            mqtt_queue_done(&next);
        }
        mqtt_command_free(&next.command);
    }
}

const char* open_queue(const mqtt_settings& settings)
{
    const std::string folder = settings.spool[0] != '\0' ? settings.spool : default_spool_folder(settings.client_id);
    return mqtt_queue_open(settings.queue_length, folder.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    static mqtt_settings settings;
    const char* wrong = mqtt_settings_load(argc, argv, &settings);
    if (wrong != nullptr) {
        fprintf(stderr, "ook_mqtt: %s\nTry 'ook_mqtt --help' for the options.\n", wrong);
        return exit_usage;
    }
    if (settings.help || settings.version) {
        fputs(settings.help ? mqtt_usage : TOOL_VERSION_LINE("ook_mqtt"), stdout);
        return 0;
    }
    collect_ending_signals();
    pthread_sigmask(SIG_BLOCK, &ending_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    pthread_t ender;
    wrong = open_queue(settings);
    if (wrong == nullptr && pthread_create(&ender, nullptr, wait_for_end, nullptr) != 0) {
        wrong = "cannot start the signal thread";
    }
    if (wrong == nullptr) {
        wrong = mqtt_radio_open(&settings, mqtt_session_received);
    }
    if (wrong == nullptr) {
        wrong = mqtt_session_open(&settings);
    }
    if (wrong != nullptr) {
        fprintf(stderr, "ook_mqtt: %s\n", wrong);
        mqtt_radio_close();
        return exit_failure;
    }
    send_in_turn(settings);
    mqtt_radio_close();
    mqtt_session_close();
    return end_as_asked();
}
