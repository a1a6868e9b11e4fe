// Discovery configs, with the keys of Home Assistant's MQTT discovery.
#include "mqtt_discovery.h"

#include "mqtt_families.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace discovery {
namespace {

constexpr const char project[] = "rfm69-ook";
constexpr const char remote_marker[] = "_remote_";

// Discovery's object ids are of [a-zA-Z0-9_-]: every other character as '_'.
std::string object_id(const std::string &text)
{
    std::string id = text;
    for (char &c : id) {
        c = strchr("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-", c) != nullptr && c != '\0'
                ? c
                : '_';
    }
    return id;
}

cJSON *origin()
{
    cJSON *block = cJSON_CreateObject();
    cJSON_AddStringToObject(block, "name", project);
    cJSON_AddStringToObject(block, "sw_version", RFM69_OOK_VERSION);
    return block;
}

cJSON *bridge_device(const mqtt_settings &settings)
{
    cJSON *block = cJSON_CreateObject();
    cJSON *identifiers = cJSON_AddArrayToObject(block, "identifiers");
    cJSON_AddItemToArray(identifiers, cJSON_CreateString(device_id(settings).c_str()));
    cJSON_AddStringToObject(block, "name", ("RFM69 OOK bridge " + std::string(settings.prefix)).c_str());
    cJSON_AddStringToObject(block, "model", "RFM69 433 MHz OOK bridge (ook_mqtt)");
    cJSON_AddStringToObject(block, "manufacturer", project);
    cJSON_AddStringToObject(block, "sw_version", RFM69_OOK_VERSION);
    return block;
}

std::string remote_device_id(const mqtt_settings &settings, const char *remote)
{
    return device_id(settings) + remote_marker + remote;
}

cJSON *remote_device(const mqtt_settings &settings, const char *remote)
{
    cJSON *block = cJSON_CreateObject();
    cJSON *identifiers = cJSON_AddArrayToObject(block, "identifiers");
    cJSON_AddItemToArray(identifiers, cJSON_CreateString(remote_device_id(settings, remote).c_str()));
    cJSON_AddStringToObject(block, "name", remote);
    cJSON_AddStringToObject(block, "model", "433 MHz remote, heard by the RFM69 bridge");
    cJSON_AddStringToObject(block, "via_device", device_id(settings).c_str());
    return block;
}

// The keys every entity of the bridge has: name, ids, device, origin, availability.
cJSON *entity(const Context &context, const char *name, const std::string &unique_id)
{
    cJSON *config = cJSON_CreateObject();
    cJSON_AddStringToObject(config, "name", name);
    cJSON_AddStringToObject(config, "unique_id", unique_id.c_str());
    cJSON_AddItemToObject(config, "device", bridge_device(context.settings));
    cJSON_AddItemToObject(config, "origin", origin());
    cJSON_AddStringToObject(config, "availability_topic", context.status_topic.c_str());
    cJSON_AddStringToObject(config, "payload_available", "online");
    cJSON_AddStringToObject(config, "payload_not_available", "offline");
    return config;
}

std::string config_topic(const mqtt_settings &settings, const char *component, const std::string &id)
{
    return std::string(settings.discovery_prefix) + "/" + component + "/" + id + "/config";
}

std::string publish_config(const Context &context, const std::string &topic, cJSON *config)
{
    char *text = cJSON_PrintUnformatted(config);
    if (text != nullptr) {
        context.publish(topic, text, true);
    }
    free(text);
    cJSON_Delete(config);
    return topic;
}

// Whether the config's device is this bridge or one of its remotes.
bool is_ours(const Context &context, const cJSON *config)
{
    const cJSON *device = cJSON_GetObjectItemCaseSensitive(config, "device");
    const cJSON *identifiers = cJSON_GetObjectItemCaseSensitive(device, "identifiers");
    const std::string ours = device_id(context.settings);
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, identifiers)
    {
        if (cJSON_IsString(item) &&
            (item->valuestring == ours || std::string(item->valuestring).rfind(ours + remote_marker, 0) == 0)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string device_id(const mqtt_settings &settings) { return object_id(settings.prefix); }

std::string remote_topic(const mqtt_settings &settings, const char *remote)
{
    return std::string(settings.prefix) + "/remote/" + remote + "/action";
}

std::string announce_switch(const Context &context, const mqtt_switch &named)
{
    const std::string id = device_id(context.settings) + "_" + named.name;
    cJSON *config = entity(context, named.name, id);
    cJSON_AddStringToObject(config, "command_topic",
                            (std::string(context.settings.prefix) + "/switch/" + named.name + "/set").c_str());
    cJSON_AddStringToObject(config, "payload_on", "ON");
    cJSON_AddStringToObject(config, "payload_off", "OFF");
    cJSON_AddBoolToObject(config, "optimistic", true);
    return publish_config(context, config_topic(context.settings, "switch", id), config);
}

std::string announce_button(const Context &context, const mqtt_button &named)
{
    const std::string id = device_id(context.settings) + "_" + named.name;
    cJSON *config = entity(context, named.name, id);
    cJSON_AddStringToObject(config, "command_topic",
                            (std::string(context.settings.prefix) + "/button/" + named.name + "/press").c_str());
    cJSON_AddStringToObject(config, "payload_press", "PRESS");
    return publish_config(context, config_topic(context.settings, "button", id), config);
}

std::string announce_remote_button(const Context &context, const mqtt_remote_button &button)
{
    const std::string id = remote_device_id(context.settings, button.remote) + "_" + button.button;
    cJSON *config = cJSON_CreateObject();
    cJSON_AddStringToObject(config, "automation_type", "trigger");
    cJSON_AddStringToObject(config, "topic", remote_topic(context.settings, button.remote).c_str());
    cJSON_AddStringToObject(config, "payload", button.button);
    cJSON_AddStringToObject(config, "type", "button_short_press");
    cJSON_AddStringToObject(config, "subtype", button.button);
    cJSON_AddItemToObject(config, "device", remote_device(context.settings, button.remote));
    cJSON_AddItemToObject(config, "origin", origin());
    return publish_config(context, config_topic(context.settings, "device_automation", id), config);
}

std::vector<std::string> announce_family(const Context &context, const char *family, const char *name)
{
    const bool somfy = strcmp(family, "somfy") == 0;
    const std::string id = device_id(context.settings) + "_" + family + "_" + name;
    const std::string base = std::string(context.settings.prefix) + "/" + family + "/" + name;
    cJSON *config = entity(context, name, id);
    cJSON_AddStringToObject(config, "command_topic", (base + "/set").c_str());
    if (somfy) {  // stop is the My button
        cJSON_AddStringToObject(config, "payload_open", "OPEN");
        cJSON_AddStringToObject(config, "payload_close", "CLOSE");
        cJSON_AddStringToObject(config, "payload_stop", "STOP");
    } else {
        cJSON_AddStringToObject(config, "payload_on", "ON");
        cJSON_AddStringToObject(config, "payload_off", "OFF");
    }
    cJSON_AddBoolToObject(config, "optimistic", true);
    std::vector<std::string> topics{publish_config(context, config_topic(context.settings, somfy ? "cover" : "switch", id),
                                                   config)};
    const char *action = somfy ? "prog" : "learn";
    const std::string button_id = id + "_" + action;
    config = entity(context, (std::string(name) + " " + action).c_str(), button_id);
    cJSON_AddStringToObject(config, "command_topic", (base + "/" + action).c_str());
    cJSON_AddStringToObject(config, "payload_press", "PRESS");
    topics.push_back(publish_config(context, config_topic(context.settings, "button", button_id), config));
    return topics;
}

std::vector<std::string> announce_all(const Context &context)
{
    const mqtt_settings &settings = context.settings;
    std::vector<std::string> announced;
    for (size_t index = 0; index < settings.switch_count; ++index) {
        announced.push_back(announce_switch(context, settings.switches[index]));
    }
    for (size_t index = 0; index < settings.button_count; ++index) {
        announced.push_back(announce_button(context, settings.buttons[index]));
    }
    for (size_t index = 0; index < settings.remote_button_count; ++index) {
        announced.push_back(announce_remote_button(context, settings.remote_buttons[index]));
    }
    for (size_t index = 0; index < mqtt_families_count(); ++index) {
        const char *family = nullptr;
        const char *name = mqtt_families_entity(index, &family);
        for (std::string &topic : announce_family(context, family, name)) {
            announced.push_back(std::move(topic));
        }
    }
    return announced;
}

bool is_stale(const Context &context, const std::vector<std::string> &announced, const std::string &topic,
              const char *payload, size_t length)
{
    if (length == 0 || std::find(announced.begin(), announced.end(), topic) != announced.end()) {
        return false;
    }
    cJSON *config = cJSON_ParseWithLength(payload, length);
    const bool stale = config != nullptr && is_ours(context, config);
    cJSON_Delete(config);
    return stale;
}

}  // namespace discovery
