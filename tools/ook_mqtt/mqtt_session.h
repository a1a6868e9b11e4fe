/* The broker connection: one persistent session (a stable client id, QoS 1
 * subscriptions, no clean start), reconnected with backoff by libmosquitto's
 * own thread, which also parses and queues the commands as they arrive. */
#ifndef MQTT_SESSION_H
#define MQTT_SESSION_H

#include <stddef.h>

#include "mqtt_settings.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Returns NULL, or what is wrong (before any connection is tried). */
const char *mqtt_session_open(const struct mqtt_settings *settings);

/* PREFIX/error: the reply to a command that cannot go on air. */
void mqtt_session_error(const char *what, const char *topic, const char *payload, size_t length);

/* PREFIX/received: one line of ook_receive. */
void mqtt_session_received(const char *line, size_t length);

/* Says offline (retained) and leaves the broker. */
void mqtt_session_close(void);

#ifdef __cplusplus
}
#endif

#endif
