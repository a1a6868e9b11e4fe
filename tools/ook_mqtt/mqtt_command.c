/* Parsing a command on the send topic into validated values. JSON is read
 * with cJSON; every frame is built once with the frame library, so that a
 * command ook_send would refuse is refused here, with the library's reason. */
#include "mqtt_command.h"

#include <cjson/cJSON.h>
#include <math.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ookframe.h"

/* A frame's buffer allows two durations for each of up to 64 bits, plus two more: 130 in all. */
enum {
    repeat_max = 65535,
    pulse_max_us = 100000,
    protocol_durations_max = 2 * 64 + 2
};

/* One key of a JSON form: its name and the field it fills. */
struct json_key {
    const char *name;
    unsigned *field;
    unsigned min, max;
};

/* The format must hold exactly one %s, which takes what; a message that is already complete is
   passed with "%s" as its format. The fixed result of -1 lets a caller report and return in one
   statement. */
static int fail(char *error, size_t error_size, const char *format, const char *what)
{
    snprintf(error, error_size, format, what);
    return -1;
}

/* A JSON number that is a whole number in [min, max]. */
static bool whole_number(const cJSON *item, double min, double max, double *value)
{
    if (!cJSON_IsNumber(item)) {
        return false;
    }
    const double number = item->valuedouble;
    /* 24.0 passes and 2.5 does not. A NaN differs from its own floor, and an infinity falls to the
       range test, so neither reaches a caller's integer cast. */
    if (number != floor(number) || number < min || number > max) {
        return false;
    }
    *value = number;
    return true;
}

/* The key's bounds are themselves unsigned, so a value that passes them fits the field exactly. On
   failure the field keeps what it held before. */
static int read_unsigned(const cJSON *item, const struct json_key *key, char *error, size_t error_size)
{
    double value = 0;
    if (!whole_number(item, key->min, key->max, &value)) {
        snprintf(error, error_size, "\"%s\" takes a whole number, %u to %u", key->name, key->min, key->max);
        return -1;
    }
    *key->field = (unsigned)value;
    return 0;
}

/* The code of the protocols: a JSON number up to 2^53 (exact in a double),
 * or a string in decimal or 0x hex as the frame library reads it. */
static int read_code(const cJSON *item, const char *name, uint64_t *code, char *error, size_t error_size)
{
    double value = 0;
    if (cJSON_IsString(item)) {
        char reason[160];
        /* The library's reason goes to a local buffer first, so that the final message can put the
           key's name in front of it. */
        if (ookframe_parse_code(item->valuestring, code, reason, sizeof reason) != 0) {
            snprintf(error, error_size, "\"%s\": %s", name, reason);
            return -1;
        }
        return 0;
    }
    if (!whole_number(item, 0, 9007199254740992.0, &value)) {
        return fail(error, error_size, "\"%s\" takes a code: a whole number 0 to 2^53, or a string in decimal or 0x hex", name);
    }
    *code = (uint64_t)value;
    return 0;
}

/* The keys of a protocol form: code_key fills the code, the others keys. */
static int read_protocol_form(const cJSON *object, const char *code_key, const struct json_key *keys,
                              size_t key_count, struct mqtt_command *command, char *error,
                              size_t error_size)
{
    bool code_seen = false;
    unsigned seen = 0;
    /* Walks the members one by one instead of looking keys up: a lookup would find neither an
       unknown key nor a second copy of a known one. */
    for (const cJSON *item = object->child; item != NULL; item = item->next) {
        if (strcmp(item->string, code_key) == 0) {
            if (code_seen) {
                return fail(error, error_size, "\"%s\" given twice", code_key);
            }
            code_seen = true;
            if (read_code(item, code_key, &command->code, error, error_size) != 0) {
                return -1;
            }
            continue;
        }
        size_t index = 0;
        while (index < key_count && strcmp(item->string, keys[index].name) != 0) {
            ++index;
        }
        if (index == key_count) {
            /* The name comes from the payload, so at most 40 bytes of it are quoted. */
            return fail(error, error_size, "unknown field \"%.40s\"", item->string);
        }
        /* Bit index of seen stands for keys[index]: the second key sets bit 1, value 2, and
           meeting it again finds that bit set. This limits the table to as many keys as an
           unsigned has bits. */
        if (seen & (1u << index)) {
            return fail(error, error_size, "\"%s\" given twice", keys[index].name);
        }
        seen |= 1u << index;
        if (read_unsigned(item, &keys[index], error, error_size) != 0) {
            return -1;
        }
    }
    return 0;
}

/* Builds the protocol's frame once, to refuse what ook_send would. */
static int check_protocol(const struct mqtt_command *command, char *error, size_t error_size)
{
    int32_t us[protocol_durations_max];
    struct ookframe_durations frame = {us, protocol_durations_max, 0, NULL, 0, 0};
    uint16_t bitrate = 0;
    if (ookframe_protocol(command->protocol, command->code, command->bits, command->pulse_us, &frame,
                          error, error_size) != 0) {
        return -1;
    }
    /* The bit rate itself is dropped; what counts is whether one can be found for the frame. */
    return ookframe_choose_bitrate(&frame, "the frame", &bitrate, error, error_size);
}

/* The key names of a protocol form: its code, bits, protocol, pulse, repeat. */
struct protocol_form {
    const char *code, *bits, *protocol, *pulse, *repeat;
};

/* Tasmota's RfSend: {"Data":"0x7028DC","Bits":24,"Protocol":1,"Pulse":238,"Repeat":10} */
static const struct protocol_form rfsend = {"Data", "Bits", "Protocol", "Pulse", "Repeat"};
/* OpenMQTTGateway's MQTTto433: {"value":1315156,"protocol":1,"length":24,"delay":317,"repeat":10} */
static const struct protocol_form mqttto433 = {"value", "length", "protocol", "delay", "repeat"};

static int parse_protocol_form(const cJSON *object, const struct protocol_form *form,
                               struct mqtt_command *command, char *error, size_t error_size)
{
    /* Keys left out keep the values set in mqtt_command_parse. {"Data":"0x7028DC","Bits":24} gives
       code 0x7028DC, 24 bits and protocol 1, with pulse_us and repeat still 0. As both ranges
       start at 1, a sender cannot write that 0 explicitly. */
    const struct json_key keys[] = {{form->bits, &command->bits, 1, 64},
                                    {form->protocol, &command->protocol, 1, OOKFRAME_PROTOCOLS},
                                    {form->pulse, &command->pulse_us, 1, pulse_max_us},
                                    {form->repeat, &command->repeat, 1, repeat_max}};
    if (read_protocol_form(object, form->code, keys, sizeof keys / sizeof keys[0], command, error,
                           error_size) != 0) {
        return -1;
    }
    return check_protocol(command, error, error_size);
}

/* Fills command->raw, which the command owns from the allocation on. An error halfway leaves the
   partial list there, and mqtt_command_parse frees it. */
static int read_raw_list(const cJSON *list, struct mqtt_command *command, char *error, size_t error_size)
{
    const int count = cJSON_GetArraySize(list);
    /* cJSON counts the children of an object too, so {"raw": {"a": 5}} has size 1 and only the
       type test turns it away. Refusing an empty list also keeps the allocation below from being
       of zero bytes. */
    if (!cJSON_IsArray(list) || count == 0) {
        return fail(error, error_size, "%s", "\"raw\" takes a list of signed microseconds, e.g. [350, -1050]");
    }
    if (count > mqtt_raw_max) {
        snprintf(error, error_size, "\"raw\" has %d durations, more than %d", count, mqtt_raw_max);
        return -1;
    }
    command->raw = malloc((size_t)count * sizeof *command->raw);
    if (command->raw == NULL) {
        return fail(error, error_size, "%s", "out of memory");
    }
    for (const cJSON *item = list->child; item != NULL; item = item->next) {
        double value = 0;
        /* Zero lies inside the range, so it needs a test of its own. raw_count is the number of
           items accepted so far: for [350, 0] it is 1 here, and the message names item 2. */
        if (!whole_number(item, -OOKFRAME_DURATION_MAX_US, OOKFRAME_DURATION_MAX_US, &value) || value == 0) {
            snprintf(error, error_size, "\"raw\" item %zu: a whole number of microseconds, not 0, -%d to %d",
                     command->raw_count + 1, OOKFRAME_DURATION_MAX_US, OOKFRAME_DURATION_MAX_US);
            return -1;
        }
        command->raw[command->raw_count++] = (int32_t)value;
    }
    return 0;
}

/* {"raw": [350, -1050, ...], "repeat": N}: checked as ook_send --raw reads it. */
static int parse_raw(const cJSON *object, struct mqtt_command *command, char *error, size_t error_size)
{
    const struct json_key repeat = {"repeat", &command->repeat, 1, repeat_max};
    command->kind = mqtt_raw;
    for (const cJSON *item = object->child; item != NULL; item = item->next) {
        const bool is_raw = strcmp(item->string, "raw") == 0;
        if (!is_raw && strcmp(item->string, "repeat") != 0) {
            return fail(error, error_size, "unknown field \"%.40s\"", item->string);
        }
        /* The fields serve as their own "seen" marks: an accepted list leaves raw non-null, and an
           accepted repeat is at least 1. */
        if ((is_raw && command->raw != NULL) || (!is_raw && command->repeat != 0)) {
            return fail(error, error_size, "\"%s\" given twice", item->string);
        }
        if (is_raw ? read_raw_list(item, command, error, error_size)
                   : read_unsigned(item, &repeat, error, error_size)) {
            return -1;
        }
    }
    /* The list is present and not empty by now, since parse_json comes here only when the object
       has a "raw" key and read_raw_list refuses an empty one. The whole list is checked as a
       single packet. */
    struct ookframe_durations frame = {command->raw, command->raw_count, command->raw_count, NULL, 0, 1};
    uint16_t bitrate = 0;
    return ookframe_choose_bitrate(&frame, "the raw list", &bitrate, error, error_size);
}

/* The first key found picks the form, in the order "Data", "value", "raw". An object with both
   "Data" and "value" is therefore read as RfSend, where "value" is refused as an unknown field.
   The cJSON tree is deleted on every path, so nothing kept in the command may point into it. */
static int parse_json(const char *payload, size_t length, struct mqtt_command *command, char *error,
                      size_t error_size)
{
    cJSON *object = cJSON_ParseWithLength(payload, length);
    int result = -1;
    if (object == NULL) {
        fail(error, error_size, "%s", "malformed JSON");
    } else if (!cJSON_IsObject(object)) {
        fail(error, error_size, "%s", "a command is one JSON object");
    } else if (cJSON_GetObjectItemCaseSensitive(object, "Data") != NULL) {
        result = parse_protocol_form(object, &rfsend, command, error, error_size);
    } else if (cJSON_GetObjectItemCaseSensitive(object, "value") != NULL) {
        result = parse_protocol_form(object, &mqttto433, command, error, error_size);
    } else if (cJSON_GetObjectItemCaseSensitive(object, "raw") != NULL) {
        result = parse_raw(object, command, error, error_size);
    } else {
        fail(error, error_size, "%s", "a JSON command names \"Data\" (RfSend), \"value\" (MQTTto433) or \"raw\"");
    }
    cJSON_Delete(object);
    return result;
}

/* A pulse file's text: kept as it is for ook_send, once the frame library
 * has read it and found a bit rate for every packet. */
static int parse_pulse_text(const char *payload, size_t length, struct mqtt_command *command, char *error,
                            size_t error_size)
{
    struct ookframe_durations probe = {NULL, 0, 0, NULL, 0, 0};
    /* A first pass without buffers, made only for the two counts that size the arrays. Its result
       is ignored because the second pass reads the same text and reports any error. */
    ookframe_pulse_text(payload, length, "the pulse text", &probe, NULL, 0);
    /* The extra element keeps the size above zero, where malloc may return NULL and would be taken
       for lack of memory. */
    int32_t *us = malloc((probe.count + 1) * sizeof *us);
    size_t *ends = malloc((probe.packet_count + 1) * sizeof *ends);
    struct ookframe_durations frame = {us, probe.count, 0, ends, probe.packet_count, 0};
    int result = us != NULL && ends != NULL ? 0 : fail(error, error_size, "%s", "out of memory");
    if (result == 0) {
        result = ookframe_pulse_text(payload, length, "the pulse text", &frame, error, error_size);
    }
    for (size_t packet = 0; result == 0 && packet < frame.packet_count; ++packet) {
        /* ends[] holds the index just past each packet. With ends {4, 10}, packet 0 takes
           durations 0 to 3 and packet 1 starts at 4 and has 6. */
        const size_t start = packet == 0 ? 0 : ends[packet - 1];
        struct ookframe_durations one = {us + start, ends[packet] - start, ends[packet] - start, NULL, 0, 1};
        uint16_t bitrate = 0;
        result = ookframe_choose_bitrate(&one, "the pulse text", &bitrate, error, error_size);
    }
    free(us);
    free(ends);
    command->kind = mqtt_pulse_text;
    /* The copy has no terminating NUL, so its readers must go by text_length. length is at least 1
       here, as mqtt_command_parse refuses an empty command first. */
    command->text = result == 0 ? malloc(length) : NULL;
    if (result == 0 && command->text == NULL) {
        return fail(error, error_size, "%s", "out of memory");
    }
    if (result == 0) {
        memcpy(command->text, payload, length);
        command->text_length = length;
    }
    return result;
}

int mqtt_command_parse(const char *payload, size_t length, struct mqtt_command *command, char *error,
                       size_t error_size)
{
    /* Zeroing comes before anything can fail: the null pointers make the clean-up at the end valid
       on every path, and the duplicate checks in parse_raw rely on them. */
    memset(command, 0, sizeof *command);
    command->kind = mqtt_protocol;
    command->protocol = 1;
    command->bits = 24;
    size_t start = 0;
    /* strchr also finds the terminating NUL of its set, so without the last test a NUL byte in the
       payload would be skipped as a blank. */
    while (start < length && strchr(" \t\r\n", payload[start]) != NULL && payload[start] != '\0') {
        ++start;
    }
    int result = 0;
    if (length > mqtt_message_max) {
        snprintf(error, error_size, "a command of %zu bytes, more than %d", length, mqtt_message_max);
        result = -1;
    } else if (start == length) {
        result = fail(error, error_size, "%s", "an empty command");
    } else if (payload[start] == '{' || payload[start] == '[' || payload[start] == '"') {
        result = parse_json(payload, length, command, error, error_size);
    } else {
        result = parse_pulse_text(payload, length, command, error, error_size);
    }
    /* Frees whatever a failed parser had already attached, so the caller has buffers to free only
       after a result of 0. */
    if (result != 0) {
        mqtt_command_free(command);
    }
    return result;
}

/* Makes a deep copy, so that each command can be freed independently. Buffers that to already owns
   are overwritten, not freed, so it must own none on entry. */
int mqtt_command_copy(const struct mqtt_command *from, struct mqtt_command *to)
{
    *to = *from;
    /* After the assignment both commands share their pointers. Both must be replaced before the
       failure test, or mqtt_command_free(to) would free the buffers of from. */
    to->raw = from->raw != NULL ? malloc(from->raw_count * sizeof *from->raw) : NULL;
    to->text = from->text != NULL ? malloc(from->text_length) : NULL;
    if ((from->raw != NULL && to->raw == NULL) || (from->text != NULL && to->text == NULL)) {
        mqtt_command_free(to);
        return -1;
    }
    if (to->raw != NULL) {
        memcpy(to->raw, from->raw, from->raw_count * sizeof *from->raw);
    }
    if (to->text != NULL) {
        memcpy(to->text, from->text, from->text_length);
    }
    return 0;
}

/* Clearing the pointers makes a second call harmless. The counts keep their old values, so a freed
   command must be parsed or copied into again before use. */
void mqtt_command_free(struct mqtt_command *command)
{
    free(command->raw);
    free(command->text);
    command->raw = NULL;
    command->text = NULL;
}

char *mqtt_error_reply(const char *what, const char *topic, const char *payload, size_t length)
{
    char echo[mqtt_echo_max + 1];
    /* Of a 200-byte payload 96 bytes are echoed, while "length" in the reply still says 200, which
       shows that the echo was cut. */
    const size_t kept = length < mqtt_echo_max ? length : mqtt_echo_max;
    for (size_t index = 0; index < kept; ++index) {
        const unsigned char byte = (unsigned char)payload[index];
        /* The unsigned byte makes values from 0x80 up compare as large instead of negative. With
           those replaced by '?', the echo is plain ASCII whatever the payload's encoding. */
        echo[index] = byte >= 0x20 && byte < 0x7F ? (char)byte : '?';
    }
    echo[kept] = '\0';
    cJSON *reply = cJSON_CreateObject();
    /* Stops at the first failure. Members already added belong to reply, so the one delete frees
       them too, and cJSON_Delete accepts NULL. */
    if (reply == NULL || cJSON_AddStringToObject(reply, "error", what) == NULL ||
        cJSON_AddStringToObject(reply, "topic", topic) == NULL ||
        cJSON_AddStringToObject(reply, "input", echo) == NULL ||
        cJSON_AddNumberToObject(reply, "length", (double)length) == NULL) {
        cJSON_Delete(reply);
        return NULL;
    }
    /* The printed text is an allocation of its own and outlives the tree; it is NULL if printing
       fails. */
    char *text = cJSON_PrintUnformatted(reply);
    cJSON_Delete(reply);
    return text;
}
