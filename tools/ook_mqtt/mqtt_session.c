/* The MQTT session, through libmosquitto. */
#include "mqtt_session.h"

#include <cjson/cJSON.h>
#include <mosquitto.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "mqtt_queue.h"

/* Keeps one MQTT client connected and turns its messages into queued commands. mqtt_session_open
   builds the topics, sets up the client and starts a network thread, which connects, retries and
   runs the callbacks. on_connect subscribes and announces; on_message parses a message or copies a
   switch's command and hands it to the queue, or publishes a reply on the error topic. The
   settings pointer, client and topics are set before the thread starts and then read without a
   lock; stopping ends the thread at close. */
enum { keepalive_s = 30, backoff_min_s = 1, backoff_max_s = 60, qos = 1, topic_max = 400 };

static const struct mqtt_settings *session_settings;
static struct mosquitto *client;
static pthread_t network;
/* stopping is set by mqtt_session_close and read by the network thread. connected notes a
   connection made since the last retry, not whether one exists now: on_disconnect leaves it as it
   is. */
static atomic_bool stopping, connected;
static char send_topic[topic_max], switch_topics[topic_max], status_topic[topic_max];
static char error_topic[topic_max], received_topic[topic_max];

static void publish(const char *topic, const char *payload, bool retain)
{
    mosquitto_publish(client, NULL, topic, (int)strlen(payload), payload, qos, retain);
}

/* homeassistant/switch/OBJECT_ID/config for each named switch. */
static void announce_switch(const struct mqtt_switch *named)
{
    char object_id[topic_max], topic[2 * topic_max], command_topic[2 * topic_max];
    snprintf(object_id, sizeof object_id, "%s_%s", session_settings->prefix, named->name);
    /* Characters outside this set become '_', the prefix's slashes too: rfm69ook/attic and lamp
       give rfm69ook_attic_lamp, a single level in the discovery topic. */
    for (char *c = object_id; *c != '\0'; ++c) {
        *c = strchr("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-", *c) ? *c : '_';
    }
    snprintf(topic, sizeof topic, "%s/switch/%s/config", session_settings->discovery_prefix, object_id);
    snprintf(command_topic, sizeof command_topic, "%s/switch/%s/set", session_settings->prefix, named->name);
    cJSON *config = cJSON_CreateObject();
    cJSON_AddStringToObject(config, "name", named->name);
    cJSON_AddStringToObject(config, "unique_id", object_id);
    cJSON_AddStringToObject(config, "command_topic", command_topic);
    cJSON_AddStringToObject(config, "payload_on", "ON");
    cJSON_AddStringToObject(config, "payload_off", "OFF");
    cJSON_AddStringToObject(config, "availability_topic", status_topic);
    cJSON_AddStringToObject(config, "payload_available", "online");
    cJSON_AddStringToObject(config, "payload_not_available", "offline");
    cJSON_AddBoolToObject(config, "optimistic", true);
    char *text = cJSON_PrintUnformatted(config);
    if (text != NULL) {
        /* Retained, so that Home Assistant finds the switch even when it starts after this
           program. */
        publish(topic, text, true);
    }
    free(text);
    cJSON_Delete(config);
}

static void on_connect(struct mosquitto *mosq, void *unused, int reason)
{
    (void)unused;
    if (reason != 0) {
        fprintf(stderr, "ook_mqtt: the broker refused the connection: %s\n", mosquitto_connack_string(reason));
        return;
    }
    fprintf(stderr, "ook_mqtt: connected to %s:%d\n", session_settings->broker, session_settings->port);
    connected = true;
    /* Done on each connection, so the subscriptions are there even if the broker has lost the
       session. */
    mosquitto_subscribe(mosq, NULL, send_topic, qos);
    mosquitto_subscribe(mosq, NULL, switch_topics, qos);
    /* Replaces the retained "offline" that the will or an earlier close left behind. */
    publish(status_topic, "online", true);
    for (size_t index = 0; index < session_settings->switch_count; ++index) {
        announce_switch(&session_settings->switches[index]);
    }
}

static void on_disconnect(struct mosquitto *mosq, void *unused, int reason)
{
    (void)mosq;
    (void)unused;
    if (reason != 0) {
        fprintf(stderr, "ook_mqtt: lost the broker (%s), reconnecting\n", mosquitto_strerror(reason));
    }
}

void mqtt_session_error(const char *what, const char *topic, const char *payload, size_t length)
{
    char *reply = mqtt_error_reply(what, topic, payload, length);
    if (reply != NULL) {
        publish(error_topic, reply, false);
    }
    if (session_settings->verbose) {
        fprintf(stderr, "ook_mqtt: refused on %s: %s\n", topic, what);
    }
    free(reply);
}

void mqtt_session_received(const char *line, size_t length)
{
    mosquitto_publish(client, NULL, received_topic, (int)length, line, qos, false);
}

static void queue(struct mqtt_command *command, const struct mosquitto_message *message)
{
    unsigned long number = 0;
    size_t waiting = 0;
    char what[400];
    if (!mqtt_queue_push(command, message->topic, message->payload, (size_t)message->payloadlen, &number,
                         &waiting, what, sizeof what)) {
        mqtt_command_free(command);
        mqtt_session_error(what, message->topic, message->payload, (size_t)message->payloadlen);
    } else if (session_settings->verbose) {
        fprintf(stderr, "ook_mqtt: command %lu queued (%zu waiting)\n", number, waiting);
    }
}

/* PREFIX/switch/NAME/set: ON or OFF, the switch's command. */
static void switch_message(const struct mosquitto_message *message, const char *payload, size_t length)
{
    /* on_message has matched the topic already, so both ends are known: for home/switch/lamp/set
       and prefix home, name starts at lamp/set, and 8 - 4 leaves 4 characters. */
    const char *name = message->topic + strlen(session_settings->prefix) + strlen("/switch/");
    char named_as[mqtt_switch_name_max + 2];
    const size_t name_length = strlen(name) - strlen("/set");
    snprintf(named_as, sizeof named_as, "%.*s", (int)(name_length < sizeof named_as - 1 ? name_length : sizeof named_as - 1), name);
    const struct mqtt_switch *named = name_length <= mqtt_switch_name_max ? mqtt_settings_switch(session_settings, named_as) : NULL;
    /* The length is compared first, so memcmp does not read past a shorter payload; lower case, or
       ON with a newline after it, is refused. */
    const bool on = length == 2 && memcmp(payload, "ON", 2) == 0;
    const bool off = length == 3 && memcmp(payload, "OFF", 3) == 0;
    /* Filled by a copy, because the settings keep theirs for the next message while the queue owns
       what it takes. */
    struct mqtt_command command;
    if (named == NULL) {
        mqtt_session_error("no switch of that name", message->topic, payload, length);
    } else if (!on && !off) {
        mqtt_session_error("a switch takes ON or OFF", message->topic, payload, length);
    } else if (mqtt_command_copy(on ? &named->on : &named->off, &command) != 0) {
        mqtt_session_error("out of memory", message->topic, payload, length);
    } else {
        queue(&command, message);
    }
}

static void on_message(struct mosquitto *mosq, void *unused, const struct mosquitto_message *message)
{
    (void)mosq;
    (void)unused;
    /* An empty message may carry a NULL payload; "" spares the code below that case. */
    const char *payload = message->payloadlen > 0 ? message->payload : "";
    const size_t length = (size_t)message->payloadlen;
    bool matches = false;
    /* The broker delivers a retained message again on a new subscription, so taking one would put
       the same command on air at each connect. */
    if (message->retain) {
        mqtt_session_error("a retained command is not taken", message->topic, payload, length);
    } else if (mosquitto_topic_matches_sub(switch_topics, message->topic, &matches) == 0 && matches) {
        switch_message(message, payload, length);
    } else if (strcmp(message->topic, send_topic) == 0) {
        struct mqtt_command command;
        char what[256];
        if (mqtt_command_parse(payload, length, &command, what, sizeof what) != 0) {
            mqtt_session_error(what, message->topic, payload, length);
        } else {
            queue(&command, message);
        }
    }
}

/* A command kept by the last run, taken as if it had just come. */
static void take_kept(const char *topic, const char *payload, size_t length)
{
    struct mosquitto_message message = {.topic = (char *)topic, .payload = (void *)payload, .payloadlen = (int)length, .qos = qos};
    on_message(client, NULL, &message);
}

static const char *read_password(const char *path, char *password, size_t size)
{
    FILE *file = fopen(path, "r");
    if (file == NULL) {
        return "cannot read the password file";
    }
    const bool read = fgets(password, (int)size, file) != NULL;
    fclose(file);
    password[read ? strcspn(password, "\r\n") : 0] = '\0';
    return read ? NULL : "the password file is empty";
}

static const char *authenticate(const struct mqtt_settings *settings)
{
    char password[256] = "";
    if (settings->password_file[0] != '\0') {
        const char *wrong = read_password(settings->password_file, password, sizeof password);
        if (wrong != NULL) {
            return wrong;
        }
    }
    const bool refused = settings->user[0] != '\0' &&
                         mosquitto_username_pw_set(client, settings->user,
                                                   settings->password_file[0] != '\0' ? password : NULL) != 0;
    memset(password, 0, sizeof password);
    if (refused) {
        return "the user name or password is not taken";
    }
    /* TLS is used only with a CA file. An empty certificate or key name becomes NULL;
       mqtt_settings_load has seen to it that both are given or neither. */
    if (settings->ca_file[0] != '\0' &&
        mosquitto_tls_set(client, settings->ca_file, NULL, settings->cert_file[0] ? settings->cert_file : NULL,
                          settings->key_file[0] ? settings->key_file : NULL, NULL) != 0) {
        return "the TLS files are not taken (CA, certificate or key)";
    }
    return NULL;
}

/* Sleeps seconds, or less once the session is closing. */
static void back_off(unsigned seconds)
{
    const struct timespec step = {0, 100000000};
    /* In steps of 0.1 s, so that closing need not wait out a delay of up to 60 s. */
    for (unsigned tenths = 0; tenths < 10 * seconds && !stopping; ++tenths) {
        nanosleep(&step, NULL);
    }
}

/* The network thread: libmosquitto's loop reconnects by itself with its
 * backoff once connected; a first connection that fails, and an error that
 * ends the loop (TLS, protocol), are retried here, with the same backoff. */
static void *keep_connected(void *unused)
{
    (void)unused;
    unsigned delay = backoff_min_s;
    int result = mosquitto_connect(client, session_settings->broker, session_settings->port, keepalive_s);
    while (!stopping) {
        if (result == MOSQ_ERR_SUCCESS) {
            result = mosquitto_loop_forever(client, 1000, 1);
        }
        if (stopping) {
            break;
        }
        /* A connection was made since the last retry, so the waiting starts again from the
           minimum. */
        if (connected) {
            delay = backoff_min_s;
            connected = false;
        }
        fprintf(stderr, "ook_mqtt: cannot reach %s:%d (%s), trying again in %u s\n", session_settings->broker,
                session_settings->port, mosquitto_strerror(result), delay);
        back_off(delay);
        /* Doubles up to the limit: 1, 2, 4, 8, 16, 32, then 60 s, as 64 would be past it. */
        delay = delay * 2 > backoff_max_s ? backoff_max_s : delay * 2;
        result = mosquitto_reconnect(client);
    }
    return NULL;
}

const char *mqtt_session_open(const struct mqtt_settings *settings)
{
    session_settings = settings;
    snprintf(send_topic, sizeof send_topic, "%s/send", settings->prefix);
    snprintf(switch_topics, sizeof switch_topics, "%s/switch/+/set", settings->prefix);
    snprintf(status_topic, sizeof status_topic, "%s/status", settings->prefix);
    snprintf(error_topic, sizeof error_topic, "%s/error", settings->prefix);
    snprintf(received_topic, sizeof received_topic, "%s/received", settings->prefix);
    if (mosquitto_sub_topic_check(switch_topics) != 0 || strchr(settings->prefix, '+') != NULL) {
        return "the prefix is no valid topic (no '+' or '#')";
    }
    mosquitto_lib_init();
    client = mosquitto_new(settings->client_id, false, NULL);
    if (client == NULL) {
        return "cannot make the MQTT client";
    }
    const char *wrong = authenticate(settings);
    if (wrong != NULL) {
        return wrong;
    }
    mosquitto_will_set(client, status_topic, (int)strlen("offline"), "offline", qos, true);
    mosquitto_reconnect_delay_set(client, backoff_min_s, backoff_max_s, true);
    mosquitto_connect_callback_set(client, on_connect);
    mosquitto_disconnect_callback_set(client, on_disconnect);
    mosquitto_message_callback_set(client, on_message);
    mosquitto_threaded_set(client, true);
    mqtt_queue_take_kept(take_kept);
    return pthread_create(&network, NULL, keep_connected, NULL) == 0 ? NULL : "cannot start the MQTT thread";
}

void mqtt_session_close(void)
{
    /* Before the disconnect, so that the network thread leaves its loop and does not reconnect. */
    stopping = true;
    /* A proper disconnect makes the broker drop the will, so offline has to be said here. */
    publish(status_topic, "offline", true);
    mosquitto_disconnect(client);
    /* The network thread uses the client, so it must have ended before the client is destroyed. */
    pthread_join(network, NULL);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
}
