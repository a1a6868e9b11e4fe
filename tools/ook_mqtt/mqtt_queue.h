/* The one queue between the broker's thread and the radio: commands in the
 * order they arrived, a fixed number at most. Each command taken is first
 * kept on disk (written and synced in the broker's callback: libmosquitto
 * acknowledges a QoS 1 message by itself, so it cannot wait at the broker
 * until sent), and its file goes only once it has been on air: commands
 * taken and not yet sent survive a stop, a crash or a power cut, and are
 * taken again, in order, by the next start. */
#ifndef MQTT_QUEUE_H
#define MQTT_QUEUE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "mqtt_command.h"

#ifdef __cplusplus
extern "C" {
#endif

struct mqtt_queued {
    struct mqtt_command command;
    unsigned long number; /* counted from 1 as commands arrive */
    uint64_t kept;        /* its file in the spool folder */
    char topic[320];      /* where it came from, and its start, for a reply */
    char echo[mqtt_echo_max];
    size_t length;
};

/* capacity commands at most, kept in folder (made, mode 0700, when it is
 * missing). Returns NULL, or what is wrong. */
const char *mqtt_queue_open(size_t capacity, const char *folder);

/* Gives each command the last run kept and did not send to take(), oldest
 * first, as if it had just arrived: take() parses it and pushes it, and the
 * push keeps the file it came from. */
typedef void mqtt_kept_command(const char *topic, const char *payload, size_t length);
void mqtt_queue_take_kept(mqtt_kept_command *take);

/* Keeps the command on disk and takes it (the queue owns it from then on);
 * false, with the command left to the caller and why in why[why_size], when
 * the queue is full or the command cannot be kept. */
bool mqtt_queue_push(struct mqtt_command *command, const char *topic, const char *payload, size_t length,
                     unsigned long *number, size_t *waiting, char *why, size_t why_size);

/* Waits for the next command until mqtt_queue_close; false once closed. */
bool mqtt_queue_pop(struct mqtt_queued *next);

/* The command has been on air (or was refused for good): its file goes. */
void mqtt_queue_done(const struct mqtt_queued *done);

/* The commands waiting now. */
size_t mqtt_queue_waiting(void);

/* Wakes a waiting pop for good. */
void mqtt_queue_close(void);

#ifdef __cplusplus
}
#endif

#endif
