// The radio side: the driver library ends its process on a chip failure,
// so the radio is driven only by children, ook_send for each command and
// ook_receive while nothing is sent; a failed child costs one command.
// Every child ends with the bridge, however the bridge ends.
#ifndef MQTT_RADIO_H
#define MQTT_RADIO_H

#include <cstddef>

#include "mqtt_command.h"
#include "mqtt_settings.h"

// Called from the receiver's thread with each frame heard: its JSON line.
using mqtt_received_line = void(const char* line, size_t length);

// A private folder for pulse files; returns nullptr, or what is wrong.
const char* mqtt_radio_open(const mqtt_settings* settings, mqtt_received_line* received);
void mqtt_radio_close();

// Puts the command on air through ook_send, receiving stopped first.
// Returns 0; -1 with why it was not sent (or not whole) in why[why_size];
// 1 when it was not started, the bridge ending.
int mqtt_radio_send(const mqtt_command* command, char* why, size_t why_size);

// Starts receiving again (when DIO2 is wired and it is stopped): once no
// command waits, so that a run of commands does not start it in between.
void mqtt_radio_receive();

// From any thread, once: the send on air now is cut short (standby, the
// carrier off) and no other starts. Safe to call while a send waits.
void mqtt_radio_interrupt();

#endif
