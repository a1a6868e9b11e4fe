/* ook_mqtt: a bridge between an MQTT broker and one RFM69. The broker's
 * thread parses each command and queues it; this, the main thread, takes
 * them in turn and puts each on air through an ook_send child; a signal
 * thread ends the loop on SIGTERM, SIGINT or SIGHUP. */
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "mqtt_queue.h"
#include "mqtt_radio.h"
#include "mqtt_session.h"
#include "mqtt_settings.h"
#include "tool_version.h"

enum { exit_usage = 2, exit_failure = 1 };

static sigset_t ending_signals;

static void *wait_for_end(void *unused)
{
    (void)unused;
    int signal_number = 0;
    sigwait(&ending_signals, &signal_number);
    mqtt_queue_close();
    return NULL;
}

static void send_in_turn(const struct mqtt_settings *settings)
{
    struct mqtt_queued next;
    while (mqtt_queue_pop(&next)) {
        char why[400];
        const int sent = mqtt_radio_send(&next.command, why, sizeof why);
        if (sent != 0) {
            mqtt_session_error(why, next.topic, next.echo, next.length);
        }
        if (settings->verbose) {
            fprintf(stderr, "ook_mqtt: command %lu %s\n", next.number, sent == 0 ? "sent" : "not sent");
        }
        mqtt_command_free(&next.command);
        if (mqtt_queue_waiting() == 0) {
            mqtt_radio_receive();
        }
    }
}

int main(int argc, char **argv)
{
    static struct mqtt_settings settings;
    const char *wrong = mqtt_settings_load(argc, argv, &settings);
    if (wrong != NULL) {
        fprintf(stderr, "ook_mqtt: %s\nTry 'ook_mqtt --help' for the options.\n", wrong);
        return exit_usage;
    }
    if (settings.help || settings.version) {
        fputs(settings.help ? mqtt_usage : TOOL_VERSION_LINE("ook_mqtt"), stdout);
        return 0;
    }
    sigemptyset(&ending_signals);
    sigaddset(&ending_signals, SIGTERM);
    sigaddset(&ending_signals, SIGINT);
    sigaddset(&ending_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ending_signals, NULL);
    signal(SIGPIPE, SIG_IGN);
    pthread_t ender;
    if (!mqtt_queue_open(settings.queue_length) || pthread_create(&ender, NULL, wait_for_end, NULL) != 0) {
        fputs("ook_mqtt: out of memory\n", stderr);
        return exit_failure;
    }
    wrong = mqtt_radio_open(&settings, mqtt_session_received);
    if (wrong == NULL) {
        wrong = mqtt_session_open(&settings);
    }
    if (wrong != NULL) {
        fprintf(stderr, "ook_mqtt: %s\n", wrong);
        mqtt_radio_close();
        return exit_failure;
    }
    send_in_turn(&settings);
    mqtt_radio_close();
    mqtt_session_close();
    return 0;
}
