/* The one queue between the broker's thread and the radio: commands in the
 * order they arrived, a fixed number at most. */
#ifndef MQTT_QUEUE_H
#define MQTT_QUEUE_H

#include <stdbool.h>
#include <stddef.h>

#include "mqtt_command.h"

struct mqtt_queued {
    struct mqtt_command command;
    unsigned long number; /* counted from 1 as commands arrive */
    char topic[320];      /* where it came from, and its start, for a reply */
    char echo[mqtt_echo_max];
    size_t length;
};

/* capacity commands at most; returns false when out of memory. */
bool mqtt_queue_open(size_t capacity);

/* Takes the command (the queue owns it from then on); false when the
 * queue is full, and the command is left to the caller. */
bool mqtt_queue_push(struct mqtt_command *command, const char *topic, const char *payload, size_t length,
                     unsigned long *number, size_t *waiting);

/* Waits for the next command until mqtt_queue_close; false once closed. */
bool mqtt_queue_pop(struct mqtt_queued *next);

/* The commands waiting now. */
size_t mqtt_queue_waiting(void);

/* Wakes a waiting pop for good. */
void mqtt_queue_close(void);

#endif
