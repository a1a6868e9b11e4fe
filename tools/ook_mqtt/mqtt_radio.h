// The radio side: the bridge is a client of the radio service (which holds
// the chip, and whose driver ends the service, not the bridge, on a chip
// failure); it starts a service of its own when none runs. A send the
// service refuses or fails costs one command.
#ifndef MQTT_RADIO_H
#define MQTT_RADIO_H

#include <cstddef>

#include "mqtt_command.h"
#include "mqtt_settings.h"

// Called from the receiving thread with each frame heard: its JSON object.
using mqtt_received_line = void(const char* line, size_t length);

// Reaches the service, or starts one; with DIO2 wired, receives from then
// on. Returns nullptr, or what is wrong.
const char* mqtt_radio_open(const mqtt_settings* settings, mqtt_received_line* received);
void mqtt_radio_close();

// Puts the command on air through the service (which pauses receiving for
// it) and waits for its end.
// Returns 0; -1 with why it was not sent (or not whole) in why[why_size];
// 1 when it was not started, the bridge ending.
int mqtt_radio_send(const mqtt_command* command, char* why, size_t why_size);

// From any thread, once: the send on air now is cut short (standby, the
// carrier off) and no other starts. Safe to call while a send waits.
void mqtt_radio_interrupt();

#endif
