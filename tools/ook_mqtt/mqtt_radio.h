/* The radio side: the driver library ends its process on a chip failure,
 * so the radio is driven only by children, ook_send for each command and
 * ook_receive while nothing is sent; a failed child costs one command. */
#ifndef MQTT_RADIO_H
#define MQTT_RADIO_H

#include <stddef.h>

#include "mqtt_command.h"
#include "mqtt_settings.h"

/* Called from the receiver's thread with each line ook_receive prints. */
typedef void mqtt_received_line(const char *line, size_t length);

/* A private folder for pulse files; returns NULL, or what is wrong. */
const char *mqtt_radio_open(const struct mqtt_settings *settings, mqtt_received_line *received);
void mqtt_radio_close(void);

/* Puts the command on air through ook_send, receiving stopped first.
 * Returns 0, or -1 with why it was not sent in why[why_size]. */
int mqtt_radio_send(const struct mqtt_command *command, char *why, size_t why_size);

/* Starts receiving again (when DIO2 is wired and it is stopped): once no
 * command waits, so that a run of commands does not start it in between. */
void mqtt_radio_receive(void);

#endif
