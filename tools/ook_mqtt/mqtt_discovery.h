// Home Assistant's MQTT discovery of the bridge: one device (the bridge)
// holding its switches and buttons, and a device of its own for each real
// remote, whose buttons are device triggers. One function per entity kind:
// a new kind is one more function and one more call in announce_all.
#ifndef MQTT_DISCOVERY_H
#define MQTT_DISCOVERY_H

#include <string>
#include <vector>

#include "mqtt_settings.h"

namespace discovery {

using Publish = void (*)(const std::string &topic, const std::string &payload, bool retain);

struct Context {
    const mqtt_settings &settings;
    std::string status_topic;  // the bridge's availability
    Publish publish;
};

// The bridge's id in Home Assistant (its prefix, as a discovery object id).
std::string device_id(const mqtt_settings &settings);

// Each kind's retained config; each returns its config topic.
std::string announce_switch(const Context &context, const mqtt_switch &named);
std::string announce_button(const Context &context, const mqtt_button &named);
std::string announce_remote_button(const Context &context, const mqtt_remote_button &button);
// A family entity (a Somfy cover, or a self-learning switch) of that name,
// and its button (prog, or learn): both config topics.
std::vector<std::string> announce_family(const Context &context, const char *family, const char *name);

// Every entity of the settings; the config topics announced.
std::vector<std::string> announce_all(const Context &context);

// Where a remote's button press is published, and what.
std::string remote_topic(const mqtt_settings &settings, const char *remote);

// A retained config found under the discovery prefix is stale when it is
// this bridge's (its device, or one of its remotes) and no longer announced:
// it is then cleared (an empty retained payload).
bool is_stale(const Context &context, const std::vector<std::string> &announced, const std::string &topic,
              const char *payload, size_t length);

}  // namespace discovery

#endif
