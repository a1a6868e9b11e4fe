/* The commands ook_mqtt takes: Tasmota's RfSend JSON, OpenMQTTGateway's
 * MQTTto433 JSON, {"raw": [...]} and a pulse file's text, checked with the
 * frame library and kept as the validated values an ook_send command line
 * is built from. */
#ifndef MQTT_COMMAND_H
#define MQTT_COMMAND_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    mqtt_message_max = 65536, /* the longest command taken, in bytes */
    mqtt_raw_max = 8192,      /* durations of a raw list */
    mqtt_echo_max = 96        /* bytes of a bad command echoed in its reply */
};

enum mqtt_command_kind { mqtt_protocol, mqtt_raw, mqtt_pulse_text };

struct mqtt_command {
    enum mqtt_command_kind kind;
    unsigned protocol, bits, pulse_us, repeat; /* pulse 0: the protocol's; repeat 0: ook_send's */
    uint64_t code;
    int32_t *raw; /* mqtt_raw: raw_count durations, the command's own */
    size_t raw_count;
    char *text; /* mqtt_pulse_text: the text, the command's own */
    size_t text_length;
};

/* Parses payload[length]; returns 0, or -1 with what is wrong in
 * error[error_size]. A command parsed is freed with mqtt_command_free. */
int mqtt_command_parse(const char *payload, size_t length, struct mqtt_command *command, char *error,
                       size_t error_size);
int mqtt_command_copy(const struct mqtt_command *from, struct mqtt_command *to);
void mqtt_command_free(struct mqtt_command *command);

/* The reply to a bad command: {"error": WHAT, "topic": TOPIC, "input": the
 * first mqtt_echo_max bytes, printable ASCII kept}. Returns a string the
 * caller frees, or NULL when out of memory. */
char *mqtt_error_reply(const char *what, const char *topic, const char *payload, size_t length);

#ifdef __cplusplus
}
#endif

#endif
