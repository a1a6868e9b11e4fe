// Parsing a command into validated values. JSON is read with cJSON, after
// a check of the text itself (one value and nothing after it, no NUL, no
// number a double would round); every frame is built once with the frame
// library, so that a command ook_send would refuse is refused here, with
// the library's reason.
#include "mqtt_command.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "command_line.h"
#include "ookframe.h"

namespace {

constexpr unsigned repeat_max = 65535;
constexpr unsigned pulse_max_us = 100000;
constexpr size_t protocol_durations_max = 2 * 64 + 2;
constexpr double exact_integer_max = 9007199254740992.0;  // 2^53: past it a double rounds
constexpr const char *blanks = " \t\r\n";

// One key of a JSON form: its name and the field it fills.
struct JsonKey {
    const char *name;
    unsigned *field;
    unsigned min, max;
};

int fail(char *error, size_t error_size, const char *format, const char *what)
{
    snprintf(error, error_size, format, what);
    return -1;
}

// A JSON number that is a whole number in [min, max].
bool whole_number(const cJSON *item, double min, double max, double *value)
{
    if (!cJSON_IsNumber(item)) {
        return false;
    }
    const double number = item->valuedouble;
    if (number != std::floor(number) || number < min || number > max) {
        return false;
    }
    *value = number;
    return true;
}

int read_unsigned(const cJSON *item, const JsonKey &key, char *error, size_t error_size)
{
    double value = 0;
    if (!whole_number(item, key.min, key.max, &value)) {
        snprintf(error, error_size, "\"%s\" takes a whole number, %u to %u", key.name, key.min, key.max);
        return -1;
    }
    *key.field = static_cast<unsigned>(value);
    return 0;
}

// The code of the protocols: a JSON number up to 2^53 (exact in a double),
// or a string in decimal or 0x hex as the frame library reads it.
int read_code(const cJSON *item, const char *name, uint64_t *code, char *error, size_t error_size)
{
    if (cJSON_IsString(item)) {
        char reason[160];
        if (ookframe_parse_code(item->valuestring, code, reason, sizeof reason) != 0) {
            snprintf(error, error_size, "\"%s\": %s", name, reason);
            return -1;
        }
        return 0;
    }
    double value = 0;
    if (!whole_number(item, 0, exact_integer_max, &value)) {
        return fail(error, error_size,
                    "\"%s\" takes a code: a whole number 0 to 2^53, or a string in decimal or 0x hex", name);
    }
    *code = static_cast<uint64_t>(value);
    return 0;
}

// Builds the protocol's frame once, to refuse what ook_send would.
int check_protocol(const mqtt_command *command, char *error, size_t error_size)
{
    int32_t us[protocol_durations_max];
    ookframe_durations frame = {us, protocol_durations_max, 0, nullptr, 0, 0};
    uint16_t bitrate = 0;
    if (ookframe_protocol(command->protocol, command->code, command->bits, command->pulse_us, &frame, error,
                          error_size) != 0) {
        return -1;
    }
    return ookframe_choose_bitrate(&frame, "the frame", &bitrate, error, error_size);
}

// The key names of a protocol form: its code, bits, protocol, pulse, repeat.
struct ProtocolForm {
    const char *code, *bits, *protocol, *pulse, *repeat;
};

// Tasmota's RfSend: {"Data":"0x7028DC","Bits":24,"Protocol":1,"Pulse":238,"Repeat":10}
constexpr ProtocolForm rfsend = {"Data", "Bits", "Protocol", "Pulse", "Repeat"};
// OpenMQTTGateway's MQTTto433: {"value":1315156,"protocol":1,"length":24,"delay":317,"repeat":10}
constexpr ProtocolForm mqttto433 = {"value", "length", "protocol", "delay", "repeat"};

int parse_protocol_form(const cJSON *object, const ProtocolForm &form, mqtt_command *command, char *error,
                        size_t error_size)
{
    const JsonKey keys[] = {{form.bits, &command->bits, 1, 64},
                            {form.protocol, &command->protocol, 1, OOKFRAME_PROTOCOLS},
                            {form.pulse, &command->pulse_us, 1, pulse_max_us},
                            {form.repeat, &command->repeat, 1, repeat_max}};
    bool code_seen = false;
    unsigned seen = 0;
    for (const cJSON *item = object->child; item != nullptr; item = item->next) {
        if (strcmp(item->string, form.code) == 0) {
            if (code_seen) {
                return fail(error, error_size, "\"%s\" given twice", form.code);
            }
            code_seen = true;
            if (read_code(item, form.code, &command->code, error, error_size) != 0) {
                return -1;
            }
            continue;
        }
        size_t index = 0;
        while (index < std::size(keys) && strcmp(item->string, keys[index].name) != 0) {
            ++index;
        }
        if (index == std::size(keys)) {
            return fail(error, error_size, "unknown field \"%.40s\"", item->string);
        }
        if (seen & (1u << index)) {
            return fail(error, error_size, "\"%s\" given twice", keys[index].name);
        }
        seen |= 1u << index;
        if (read_unsigned(item, keys[index], error, error_size) != 0) {
            return -1;
        }
    }
    return check_protocol(command, error, error_size);
}

int check_raw(const mqtt_command *command, const char *name, char *error, size_t error_size)
{
    ookframe_durations frame = {command->raw, command->raw_count, command->raw_count, nullptr, 0, 1};
    uint16_t bitrate = 0;
    return ookframe_choose_bitrate(&frame, name, &bitrate, error, error_size);
}

int allocate_raw(size_t count, mqtt_command *command, char *error, size_t error_size)
{
    if (count > mqtt_raw_max) {
        snprintf(error, error_size, "%zu durations, more than %d", count, static_cast<int>(mqtt_raw_max));
        return -1;
    }
    command->raw = static_cast<int32_t *>(malloc(count * sizeof *command->raw));
    return command->raw != nullptr ? 0 : fail(error, error_size, "%s", "out of memory");
}

int read_raw_list(const cJSON *list, mqtt_command *command, char *error, size_t error_size)
{
    const int count = cJSON_GetArraySize(list);
    if (!cJSON_IsArray(list) || count == 0) {
        return fail(error, error_size, "%s", "\"raw\" takes a list of signed microseconds, e.g. [350, -1050]");
    }
    if (allocate_raw(static_cast<size_t>(count), command, error, error_size) != 0) {
        return -1;
    }
    for (const cJSON *item = list->child; item != nullptr; item = item->next) {
        double value = 0;
        if (!whole_number(item, -OOKFRAME_DURATION_MAX_US, OOKFRAME_DURATION_MAX_US, &value) || value == 0) {
            snprintf(error, error_size, "\"raw\" item %zu: a whole number of microseconds, not 0, -%d to %d",
                     command->raw_count + 1, OOKFRAME_DURATION_MAX_US, OOKFRAME_DURATION_MAX_US);
            return -1;
        }
        command->raw[command->raw_count++] = static_cast<int32_t>(value);
    }
    return 0;
}

// {"raw": [350, -1050, ...], "repeat": N}: checked as ook_send --raw reads it.
int parse_raw(const cJSON *object, mqtt_command *command, char *error, size_t error_size)
{
    const JsonKey repeat = {"repeat", &command->repeat, 1, repeat_max};
    command->kind = mqtt_raw;
    for (const cJSON *item = object->child; item != nullptr; item = item->next) {
        const bool is_raw = strcmp(item->string, "raw") == 0;
        if (!is_raw && strcmp(item->string, "repeat") != 0) {
            return fail(error, error_size, "unknown field \"%.40s\"", item->string);
        }
        if ((is_raw && command->raw != nullptr) || (!is_raw && command->repeat != 0)) {
            return fail(error, error_size, "\"%s\" given twice", item->string);
        }
        if (is_raw ? read_raw_list(item, command, error, error_size) : read_unsigned(item, repeat, error, error_size)) {
            return -1;
        }
    }
    return check_raw(command, "the raw list", error, error_size);
}

// The keys of a line that ook_receive prints for each frame heard.
constexpr const char *received_keys[] = {"time",  "rssi", "pulses", "gaps", "split", "modulation",
                                         "short", "long", "gap",    "reset", "rows", "rows_cut",
                                         "protocol", "code", "bits", "pulse_length", "repeat"};

// The frame's pulses and gaps in turn, as a raw list.
int replay_durations(const cJSON *pulses, const cJSON *gaps, mqtt_command *command, char *error,
                     size_t error_size)
{
    const int count = cJSON_GetArraySize(pulses);
    if (!cJSON_IsArray(pulses) || !cJSON_IsArray(gaps) || count == 0 || cJSON_GetArraySize(gaps) != count) {
        return fail(error, error_size, "%s", "a received frame has \"pulses\" and \"gaps\" of one length");
    }
    command->kind = mqtt_raw;
    if (allocate_raw(2 * static_cast<size_t>(count), command, error, error_size) != 0) {
        return -1;
    }
    const cJSON *gap = gaps->child;
    for (const cJSON *pulse = pulses->child; pulse != nullptr; pulse = pulse->next, gap = gap->next) {
        double on = 0, off = 0;
        if (!whole_number(pulse, 1, OOKFRAME_DURATION_MAX_US, &on) ||
            !whole_number(gap, 1, OOKFRAME_DURATION_MAX_US, &off)) {
            return fail(error, error_size, "%s", "a received frame's pulses and gaps are microseconds, 1 or more");
        }
        command->raw[command->raw_count++] = static_cast<int32_t>(on);
        command->raw[command->raw_count++] = -static_cast<int32_t>(off);
    }
    return check_raw(command, "the received frame", error, error_size);
}

// A line of ook_receive published back: its code again when a protocol was
// recognised (sent with the pulse length measured), else its durations.
int parse_received(const cJSON *object, mqtt_command *command, char *error, size_t error_size)
{
    for (const cJSON *item = object->child; item != nullptr; item = item->next) {
        const auto known = [item](const char *key) { return strcmp(item->string, key) == 0; };
        if (std::none_of(std::begin(received_keys), std::end(received_keys), known)) {
            return fail(error, error_size, "unknown field \"%.40s\" of a received frame", item->string);
        }
    }
    const cJSON *repeat = cJSON_GetObjectItemCaseSensitive(object, "repeat");
    if (repeat != nullptr && read_unsigned(repeat, {"repeat", &command->repeat, 1, repeat_max}, error, error_size)) {
        return -1;
    }
    const cJSON *protocol = cJSON_GetObjectItemCaseSensitive(object, "protocol");
    if (protocol == nullptr) {
        return replay_durations(cJSON_GetObjectItemCaseSensitive(object, "pulses"),
                                cJSON_GetObjectItemCaseSensitive(object, "gaps"), command, error, error_size);
    }
    const JsonKey keys[] = {{"protocol", &command->protocol, 1, OOKFRAME_PROTOCOLS},
                            {"bits", &command->bits, 1, 64},
                            {"pulse_length", &command->pulse_us, 1, pulse_max_us}};
    for (const JsonKey &key : keys) {
        if (read_unsigned(cJSON_GetObjectItemCaseSensitive(object, key.name), key, error, error_size) != 0) {
            return -1;
        }
    }
    if (read_code(cJSON_GetObjectItemCaseSensitive(object, "code"), "code", &command->code, error, error_size) != 0) {
        return -1;
    }
    return check_protocol(command, error, error_size);
}

int parse_object(const cJSON *object, mqtt_command *command, char *error, size_t error_size)
{
    const auto has = [object](const char *key) { return cJSON_GetObjectItemCaseSensitive(object, key) != nullptr; };
    if (has("RfSend") && cJSON_GetArraySize(object) == 1) {
        // Tasmota's command with its name: {"RfSend": {...}} or {"RfSend": "comma form"}
        const cJSON *inner = object->child;
        if (cJSON_IsString(inner)) {
            return mqtt_command_parse_tasmota(inner->valuestring, strlen(inner->valuestring), command, error,
                                              error_size);
        }
        return cJSON_IsObject(inner) ? parse_protocol_form(inner, rfsend, command, error, error_size)
                                     : fail(error, error_size, "%s", "\"RfSend\" takes an object or a string");
    }
    if (has("Data")) {
        return parse_protocol_form(object, rfsend, command, error, error_size);
    }
    if (has("value")) {
        return parse_protocol_form(object, mqttto433, command, error, error_size);
    }
    if (has("raw")) {
        return parse_raw(object, command, error, error_size);
    }
    if (has("pulses")) {
        return parse_received(object, command, error, error_size);
    }
    return fail(error, error_size, "%s",
                "a JSON command names \"Data\" (RfSend), \"value\" (MQTTto433), \"raw\", or is a received frame");
}

// The end of the JSON string that starts at text[start] (a '"').
size_t skip_string(const char *text, size_t length, size_t start)
{
    size_t at = start + 1;
    while (at < length && text[at] != '"') {
        at += text[at] == '\\' ? 2 : 1;
    }
    return at + 1;
}

// A number past 2^53 would be rounded by cJSON's double: it is refused, so
// that what goes on air is what was written.
bool has_rounded_number(const char *text, size_t length, std::string &number)
{
    for (size_t at = 0; at < length;) {
        if (text[at] == '"') {
            at = skip_string(text, length, at);
            continue;
        }
        if (text[at] != '-' && !isdigit(static_cast<unsigned char>(text[at]))) {
            ++at;
            continue;
        }
        const size_t end = strspn(text + at, "-+0123456789.eE") + at;
        number.assign(text + at, end - at);
        const double value = std::fabs(strtod(number.c_str(), nullptr));
        const bool exact = number == "9007199254740992" || number == "-9007199254740992";
        if (value >= exact_integer_max && !exact) {
            return true;
        }
        at = end;
    }
    return false;
}

int parse_json(const char *payload, size_t length, mqtt_command *command, char *error, size_t error_size)
{
    std::string number;
    if (has_rounded_number(payload, length, number)) {
        snprintf(error, error_size, "the number %.40s is past 2^53: give it as a string, e.g. \"%.40s\"",
                 number.c_str(), number.c_str());
        return -1;
    }
    const char *end = nullptr;
    cJSON *object = cJSON_ParseWithLengthOpts(payload, length, &end, 0);
    int result = -1;
    if (object == nullptr) {
        fail(error, error_size, "%s", "malformed JSON");
    } else if (strspn(end, blanks) != length - static_cast<size_t>(end - payload)) {
        fail(error, error_size, "%s", "text after the JSON value: a command is one JSON object");
    } else if (!cJSON_IsObject(object)) {
        fail(error, error_size, "%s", "a command is one JSON object");
    } else {
        result = parse_object(object, command, error, error_size);
    }
    cJSON_Delete(object);
    return result;
}

// A pulse file's text: kept as it is for ook_send, once the frame library
// has read it and found a bit rate for every packet.
int parse_pulse_text(const char *payload, size_t length, mqtt_command *command, char *error, size_t error_size)
{
    ookframe_durations probe = {nullptr, 0, 0, nullptr, 0, 0};
    ookframe_pulse_text(payload, length, "the pulse text", &probe, nullptr, 0);
    auto *us = static_cast<int32_t *>(malloc((probe.count + 1) * sizeof(int32_t)));
    auto *ends = static_cast<size_t *>(malloc((probe.packet_count + 1) * sizeof(size_t)));
    ookframe_durations frame = {us, probe.count, 0, ends, probe.packet_count, 0};
    int result = us != nullptr && ends != nullptr ? 0 : fail(error, error_size, "%s", "out of memory");
    if (result == 0) {
        result = ookframe_pulse_text(payload, length, "the pulse text", &frame, error, error_size);
    }
    for (size_t packet = 0; result == 0 && packet < frame.packet_count; ++packet) {
        const size_t start = packet == 0 ? 0 : ends[packet - 1];
        ookframe_durations one = {us + start, ends[packet] - start, ends[packet] - start, nullptr, 0, 1};
        uint16_t bitrate = 0;
        result = ookframe_choose_bitrate(&one, "the pulse text", &bitrate, error, error_size);
    }
    free(us);
    free(ends);
    command->kind = mqtt_pulse_text;
    command->text = result == 0 ? static_cast<char *>(malloc(length)) : nullptr;
    if (result == 0 && command->text == nullptr) {
        return fail(error, error_size, "%s", "out of memory");
    }
    if (result == 0) {
        memcpy(command->text, payload, length);
        command->text_length = length;
    }
    return result;
}

// Tasmota's positional form, "DATA[, BITS[, PROTOCOL[, REPEAT[, PULSE]]]]": a
// single line of a code and numbers, which no pulse text is.
bool looks_positional(const char *payload, size_t length)
{
    const size_t start = strspn(payload, blanks);
    return start < length && memchr(payload + start, '\n', length - start) == nullptr &&
           strspn(payload + start, "0123456789abcdefABCDEFxX, \t\r") == length - start &&
           isdigit(static_cast<unsigned char>(payload[start]));
}

void set_defaults(mqtt_command *command)
{
    memset(command, 0, sizeof *command);
    command->kind = mqtt_protocol;
    command->protocol = 1;
    command->bits = 24;
}

}  // namespace

int mqtt_command_parse_tasmota(const char *payload, size_t length, mqtt_command *command, char *error,
                               size_t error_size)
{
    set_defaults(command);
    const std::string text(payload, length);
    if (text.find('\0') != std::string::npos) {
        return fail(error, error_size, "%s", "a NUL byte in the command");
    }
    const size_t start = text.find_first_not_of(blanks);
    if (start != std::string::npos && (text[start] == '{')) {
        return mqtt_command_parse(payload, length, command, error, error_size);
    }
    static const char *const names[] = {"the code", "the bits", "the protocol", "the repeat", "the pulse"};
    unsigned *const fields[] = {nullptr, &command->bits, &command->protocol, &command->repeat, &command->pulse_us};
    const unsigned maxima[] = {0, 64, OOKFRAME_PROTOCOLS, repeat_max, pulse_max_us};
    size_t field = 0;
    for (size_t at = 0; at <= text.size(); ++field) {
        const size_t comma = std::min(text.find(',', at), text.size());
        std::string value = text.substr(at, comma - at);
        value.erase(0, value.find_first_not_of(blanks));
        value.erase(value.find_last_not_of(blanks) + 1);
        at = comma + 1;
        if (field == std::size(names)) {
            return fail(error, error_size, "%s", "RfSend takes at most DATA, BITS, PROTOCOL, REPEAT, PULSE");
        }
        char reason[160];
        if (field == 0 && ookframe_parse_code(value.c_str(), &command->code, reason, sizeof reason) != 0) {
            snprintf(error, error_size, "RfSend's code: %s", reason);
            return -1;
        }
        if (field == 0) {
            continue;
        }
        unsigned long number = 0;
        if (!command_line_whole(value.c_str(), 1, maxima[field], &number)) {
            snprintf(error, error_size, "RfSend's %s takes a whole number, 1 to %u", names[field], maxima[field]);
            return -1;
        }
        *fields[field] = static_cast<unsigned>(number);
    }
    return check_protocol(command, error, error_size);
}

int mqtt_command_parse(const char *payload, size_t length, mqtt_command *command, char *error, size_t error_size)
{
    set_defaults(command);
    const size_t start = std::min(strspn(payload, blanks), length);
    int result = 0;
    if (length > mqtt_message_max) {
        snprintf(error, error_size, "a command of %zu bytes, more than %d", length, static_cast<int>(mqtt_message_max));
        result = -1;
    } else if (memchr(payload, '\0', length) != nullptr) {
        result = fail(error, error_size, "%s", "a NUL byte in the command");
    } else if (start == length) {
        result = fail(error, error_size, "%s", "an empty command");
    } else if (payload[start] == '{' || payload[start] == '[' || payload[start] == '"') {
        result = parse_json(payload, length, command, error, error_size);
    } else if (looks_positional(payload, length)) {
        result = mqtt_command_parse_tasmota(payload, length, command, error, error_size);
    } else {
        result = parse_pulse_text(payload, length, command, error, error_size);
    }
    if (result != 0) {
        mqtt_command_free(command);
    }
    return result;
}

int mqtt_command_copy(const mqtt_command *from, mqtt_command *to)
{
    *to = *from;
    to->raw = from->raw != nullptr ? static_cast<int32_t *>(malloc(from->raw_count * sizeof *from->raw)) : nullptr;
    to->text = from->text != nullptr ? static_cast<char *>(malloc(from->text_length)) : nullptr;
    if ((from->raw != nullptr && to->raw == nullptr) || (from->text != nullptr && to->text == nullptr)) {
        mqtt_command_free(to);
        return -1;
    }
    if (to->raw != nullptr) {
        memcpy(to->raw, from->raw, from->raw_count * sizeof *from->raw);
    }
    if (to->text != nullptr) {
        memcpy(to->text, from->text, from->text_length);
    }
    return 0;
}

void mqtt_command_free(mqtt_command *command)
{
    free(command->raw);
    free(command->text);
    command->raw = nullptr;
    command->text = nullptr;
}

char *mqtt_error_reply(const char *what, const char *topic, const char *payload, size_t length)
{
    char echo[mqtt_echo_max + 1];
    const size_t kept = std::min(length, static_cast<size_t>(mqtt_echo_max));
    for (size_t index = 0; index < kept; ++index) {
        const auto byte = static_cast<unsigned char>(payload[index]);
        echo[index] = byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
    }
    echo[kept] = '\0';
    cJSON *reply = cJSON_CreateObject();
    if (reply == nullptr || cJSON_AddStringToObject(reply, "error", what) == nullptr ||
        cJSON_AddStringToObject(reply, "topic", topic) == nullptr ||
        cJSON_AddStringToObject(reply, "input", echo) == nullptr ||
        cJSON_AddNumberToObject(reply, "length", static_cast<double>(length)) == nullptr) {
        cJSON_Delete(reply);
        return nullptr;
    }
    char *text = cJSON_PrintUnformatted(reply);
    cJSON_Delete(reply);
    return text;
}
