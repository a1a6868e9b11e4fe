/* ook_mqtt's settings: a config file of "key = value" lines, then the
 * command line's options, which win. */
#ifndef MQTT_SETTINGS_H
#define MQTT_SETTINGS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "mqtt_command.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    mqtt_text_max = 256,   /* a host, a path, a prefix */
    mqtt_switches_max = 32,
    mqtt_switch_name_max = 32, /* the name of a switch, a button, a remote or its button */
    mqtt_buttons_max = 32,
    mqtt_remote_buttons_max = 128,
    mqtt_queue_default = 1024,
    mqtt_queue_max = 65536
};

struct mqtt_switch {
    char name[mqtt_switch_name_max + 1];
    struct mqtt_command on;
    struct mqtt_command off;
    bool has_on, has_off;
};

/* A one-shot code: a Home Assistant button. */
struct mqtt_button {
    char name[mqtt_switch_name_max + 1];
    struct mqtt_command command;
};

/* A real remote's button, known by the code it sends: each time the radio
 * hears it, a Home Assistant device trigger fires. */
struct mqtt_remote_button {
    char remote[mqtt_switch_name_max + 1];
    char button[mqtt_switch_name_max + 1];
    unsigned protocol, bits;
    uint64_t code;
};

struct mqtt_settings {
    char config[mqtt_text_max];
    char broker[mqtt_text_max];
    int port;
    char prefix[mqtt_text_max];
    char client_id[mqtt_text_max];
    char user[mqtt_text_max];
    char password_file[mqtt_text_max];
    char ca_file[mqtt_text_max];
    char cert_file[mqtt_text_max];
    char key_file[mqtt_text_max];
    char discovery_prefix[mqtt_text_max];
    char radiod[mqtt_text_max];   /* the radio service to start when none runs */
    char socket[mqtt_text_max];   /* the service's socket; empty: where clients look */
    char spool[mqtt_text_max];    /* the folder of commands taken, not yet sent */
    char frequency[32];           /* MHz as text, checked; empty: the driver's */
    int dio2;                     /* GPIO of DIO2; -1: not wired, no receiving */
    char tasmota_topic[mqtt_text_max]; /* Tasmota's TOPIC: cmnd/TOPIC/RfSend, tele/TOPIC/RESULT; empty: off */
    char gateway_topic[mqtt_text_max]; /* OpenMQTTGateway's home/NAME: its commands and 433toMQTT; empty: off */
    size_t queue_length;
    bool insecure; /* TLS without checking the broker's host name */
    bool verbose;
    bool help;
    bool version;
    struct mqtt_switch switches[mqtt_switches_max];
    size_t switch_count;
    struct mqtt_button buttons[mqtt_buttons_max];
    size_t button_count;
    struct mqtt_remote_button remote_buttons[mqtt_remote_buttons_max];
    size_t remote_button_count;
};

extern const char mqtt_usage[];

/* Fills settings from argv and the config file it names (or the default
 * one, when it exists). Returns NULL, or what is wrong, in one line. */
const char *mqtt_settings_load(int argc, char **argv, struct mqtt_settings *settings);

const struct mqtt_switch *mqtt_settings_switch(const struct mqtt_settings *settings, const char *name);
const struct mqtt_button *mqtt_settings_button(const struct mqtt_settings *settings, const char *name);

#ifdef __cplusplus
}
#endif

#endif
