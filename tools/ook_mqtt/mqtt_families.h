/* ook_mqtt's entities for the two families: a Home Assistant cover (open,
 * close, stop as My) and a prog button for each virtual Somfy RTS remote,
 * and a switch with a learn button for each self-learning switch. */
#ifndef MQTT_FAMILIES_H
#define MQTT_FAMILIES_H

#include <stddef.h>

#include <mosquitto.h>

#include "mqtt_command.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A config line of the family entities: "somfy.NAME = REMOTE" (the virtual
 * remote's name in the store) or "self_learning.NAME = ADDRESS UNIT" (UNIT
 * 0 to 15 or all). NULL, or what is wrong in one line. */
const char *mqtt_families_setting(const char *key, const char *value);

/* Subscribes to the entities' command topics. */
void mqtt_families_subscribe(struct mosquitto *client, const char *prefix);

/* The entities of the settings, for their discovery configs: how many, and
 * each one's name, with its family ("somfy" or "self_learning", as in its
 * topics PREFIX/FAMILY/NAME/...). */
size_t mqtt_families_count(void);
const char *mqtt_families_entity(size_t index, const char **family);

/* A message on topic (payloads in any case): 0 when it is no entity's; 1 with the command to queue
 * (a Somfy press has taken its rolling code from the store); -1 with what
 * is wrong. */
int mqtt_families_command(const char *prefix, const char *topic, const char *payload, size_t length,
                          struct mqtt_command *command, char *what, size_t what_size);

#ifdef __cplusplus
}
#endif

#endif
