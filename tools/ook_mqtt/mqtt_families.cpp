// The family entities of the bridge. A command becomes a raw list built by
// the frame library; a Somfy press takes its rolling code from the store
// (durable before the command is queued) and goes at 433.42 MHz.
#include "mqtt_families.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "command_line.h"
#include "ookframe.h"
#include "somfy_store.h"

namespace {

constexpr size_t most_entities = 32, name_max = 32;
constexpr unsigned somfy_frames = 3, switch_frames = 5;
constexpr size_t press_capacity = 4096;

struct Cover {
    std::string name, remote;
};
struct Switch {
    std::string name;
    ookframe_switch fields;
};

std::vector<Cover> covers;
std::vector<Switch> switches;
char problem[160];

bool name_valid(const std::string &name)
{
    return !name.empty() && name.size() <= name_max &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") ==
               std::string::npos;
}

const char *set_switch(const std::string &name, const char *value)
{
    char unit[8] = "";
    char address[16] = "";
    uint64_t number = 0;
    unsigned long unit_number = 0;
    Switch entity{name, {}};
    const bool read = sscanf(value, "%15s %7s", address, unit) == 2 &&
                      ookframe_parse_code(address, &number, nullptr, 0) == 0 && number <= OOKFRAME_SWITCH_ADDRESS_MAX;
    const bool all = strcmp(unit, "all") == 0;
    if (!read || (!all && !command_line_whole(unit, 0, OOKFRAME_SWITCH_UNIT_MAX, &unit_number))) {
        snprintf(problem, sizeof problem, "self_learning.%.32s takes ADDRESS UNIT: 26 bits, 0 to 15 or all, "
                 "e.g. 0x1234567 0", name.c_str());
        return problem;
    }
    entity.fields.address = static_cast<uint32_t>(number);
    entity.fields.group = all ? 1 : 0;
    entity.fields.unit = static_cast<uint8_t>(unit_number);
    switches.push_back(entity);
    return nullptr;
}

// The payload is word, in any case (as Home Assistant's and the users' own
// payloads come).
bool payload_is(const std::string &payload, const char *word)
{
    return payload.size() == strlen(word) && strncasecmp(payload.c_str(), word, payload.size()) == 0;
}

// "PREFIX/FAMILY/NAME/ACTION": the name and the action, when the topic is so.
bool split_topic(const char *prefix, const char *family, const char *topic, std::string &name, std::string &action)
{
    const std::string start = std::string(prefix) + "/" + family + "/";
    if (strncmp(topic, start.c_str(), start.size()) != 0) {
        return false;
    }
    const std::string rest = topic + start.size();
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos) {
        return false;
    }
    name = rest.substr(0, slash);
    action = rest.substr(slash + 1);
    return true;
}

int fail(char *what, size_t what_size, const char *text)
{
    snprintf(what, what_size, "%s", text);
    return -1;
}

// The press's durations as the command's own raw list.
int raw_command(const ookframe_durations &press, unsigned frequency_khz, mqtt_command *command, char *what,
                size_t what_size)
{
    memset(command, 0, sizeof *command);
    command->kind = mqtt_raw;
    command->frequency_khz = frequency_khz;
    command->raw = static_cast<int32_t *>(malloc(press.count * sizeof(int32_t)));
    if (command->raw == nullptr) {
        return fail(what, what_size, "out of memory");
    }
    memcpy(command->raw, press.us, press.count * sizeof(int32_t));
    command->raw_count = press.count;
    return 1;
}

int somfy_command(const std::string &name, const std::string &action, const std::string &payload,
                  mqtt_command *command, char *what, size_t what_size)
{
    const Cover *cover = nullptr;
    for (const Cover &known : covers) {
        cover = known.name == name ? &known : cover;
    }
    const unsigned code = action == "prog" && payload_is(payload, "PRESS") ? OOKFRAME_SOMFY_PROG
                          : action != "set"                               ? 0
                          : payload_is(payload, "OPEN")                   ? OOKFRAME_SOMFY_UP
                          : payload_is(payload, "CLOSE")                  ? OOKFRAME_SOMFY_DOWN
                          : payload_is(payload, "STOP")                   ? OOKFRAME_SOMFY_MY
                                                                          : 0;
    if (cover == nullptr) {
        return fail(what, what_size, "no Somfy cover of that name");
    }
    if (code == 0) {
        return fail(what, what_size, "a Somfy cover takes OPEN, CLOSE or STOP on set, PRESS on prog");
    }
    SomfyRemote remote;
    std::string failure;
    if (!somfy_press(somfy_state_folder(), cover->remote, remote, failure)) {
        snprintf(what, what_size, "%s", failure.c_str());
        return -1;
    }
    const ookframe_somfy fields = somfy_press_fields(remote, code);
    static int32_t us[press_capacity];
    ookframe_durations press = {us, press_capacity, 0, nullptr, 0, 0};
    if (ookframe_somfy_press(&fields, somfy_frames - 1, &press, what, what_size) != 0) {
        return -1;
    }
    return raw_command(press, OOKFRAME_SOMFY_KHZ, command, what, what_size);
}

int switch_command(const std::string &name, const std::string &action, const std::string &payload,
                   mqtt_command *command, char *what, size_t what_size)
{
    const Switch *light = nullptr;
    for (const Switch &known : switches) {
        light = known.name == name ? &known : light;
    }
    if (light == nullptr) {
        return fail(what, what_size, "no self-learning switch of that name");
    }
    ookframe_switch fields = light->fields;
    const bool learn = action == "learn" && payload_is(payload, "PRESS");
    const bool on = payload_is(payload, "ON");
    if (!learn && !(action == "set" && (on || payload_is(payload, "OFF")))) {
        return fail(what, what_size, "a self-learning switch takes ON or OFF on set, PRESS on learn");
    }
    // Learning is an "on" from the address and unit the receiver is to know.
    fields.on = learn || on ? 1 : 0;
    static int32_t us[press_capacity];
    ookframe_durations press = {us, press_capacity, 0, nullptr, 0, 0};
    if (ookframe_switch_press(&fields, switch_frames, &press, what, what_size) != 0) {
        return -1;
    }
    return raw_command(press, 0, command, what, what_size);
}

}  // namespace

extern "C" const char *mqtt_families_setting(const char *key, const char *value)
{
    const bool somfy = strncmp(key, "somfy.", 6) == 0;
    const std::string name = key + (somfy ? 6 : strlen("self_learning."));
    if (!name_valid(name)) {
        snprintf(problem, sizeof problem, "%.64s: NAME is 1 to 32 letters, digits, '_', '-'", key);
        return problem;
    }
    bool taken = false;
    for (const Cover &cover : covers) {
        taken = taken || (somfy && cover.name == name);
    }
    for (const Switch &light : switches) {
        taken = taken || (!somfy && light.name == name);
    }
    if (taken) {
        snprintf(problem, sizeof problem, "%.64s is given twice", key);
        return problem;
    }
    if (covers.size() + switches.size() >= most_entities) {
        return "at most 32 Somfy covers and self-learning switches";
    }
    if (!somfy) {
        return set_switch(name, value);
    }
    if (!somfy_name_valid(value)) {
        snprintf(problem, sizeof problem, "somfy.%.32s names a virtual remote: 1 to 64 letters, digits, '.', '_', '-'",
                 name.c_str());
        return problem;
    }
    covers.push_back(Cover{name, value});
    return nullptr;
}

extern "C" void mqtt_families_subscribe(struct mosquitto *client, const char *prefix)
{
    for (const char *family : {"somfy", "self_learning"}) {
        const std::string topics = std::string(prefix) + "/" + family + "/+/+";
        mosquitto_subscribe(client, nullptr, topics.c_str(), 1);
    }
}

extern "C" size_t mqtt_families_count(void) { return covers.size() + switches.size(); }

extern "C" const char *mqtt_families_entity(size_t index, const char **family)
{
    if (index < covers.size()) {
        *family = "somfy";
        return covers[index].name.c_str();
    }
    *family = "self_learning";
    return switches[index - covers.size()].name.c_str();
}

extern "C" int mqtt_families_command(const char *prefix, const char *topic, const char *payload, size_t length,
                                     struct mqtt_command *command, char *what, size_t what_size)
{
    std::string name, action;
    const std::string text(payload, length);
    if (split_topic(prefix, "somfy", topic, name, action)) {
        return somfy_command(name, action, text, command, what, what_size);
    }
    if (split_topic(prefix, "self_learning", topic, name, action)) {
        return switch_command(name, action, text, command, what, what_size);
    }
    return 0;
}
