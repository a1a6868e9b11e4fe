// The MQTT session, through libmosquitto: the project's topics, Home
// Assistant's discovery, and Tasmota's and OpenMQTTGateway's topics where
// their settings turn them on.
#include "mqtt_session.h"

#include <mosquitto.h>
#include <pthread.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "mqtt_dialects.h"
#include "mqtt_discovery.h"
// The queue's header is the radio side's, still C: its names unmangled.
extern "C" {
#include "mqtt_families.h"
#include "mqtt_queue.h"
}

namespace {

constexpr int keepalive_s = 30, backoff_min_s = 1, backoff_max_s = 60, qos = 1;

const mqtt_settings *session_settings;
mosquitto *client;
pthread_t network;
std::atomic<bool> stopping, connected;

// Every topic the session uses, made once from the settings.
struct Topics {
    std::string send, switches, buttons, status, error, received;
    std::string discovery_configs, assistant_status;
    std::string tasmota_commands, tasmota_result, tasmota_received;
    std::string gateway_command, gateway_received;
} topics;

std::mutex announced_lock;
std::vector<std::string> announced;  // the discovery configs of this connection

void publish(const std::string &topic, const std::string &payload, bool retain)
{
    mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
}

discovery::Context discovery_context() { return {*session_settings, topics.status, publish}; }

void announce()
{
    std::vector<std::string> now = discovery::announce_all(discovery_context());
    const std::lock_guard<std::mutex> hold(announced_lock);
    announced = std::move(now);
}

void subscribe(const std::string &topic)
{
    if (!topic.empty()) {
        mosquitto_subscribe(client, nullptr, topic.c_str(), qos);
    }
}

void on_connect(mosquitto *, void *, int reason)
{
    if (reason != 0) {
        fprintf(stderr, "ook_mqtt: the broker refused the connection: %s\n", mosquitto_connack_string(reason));
        return;
    }
    fprintf(stderr, "ook_mqtt: connected to %s:%d\n", session_settings->broker, session_settings->port);
    connected = true;
    // Every command topic is the broker's before "online" is: a command
    // sent on seeing it is taken.
    for (const std::string *topic : {&topics.send, &topics.switches, &topics.buttons, &topics.assistant_status,
                                     &topics.tasmota_commands, &topics.gateway_command}) {
        subscribe(*topic);
    }
    mqtt_families_subscribe(client, session_settings->prefix);
    publish(topics.status, "online", true);
    announce();
    // The retained configs come back: those of entities no longer in the
    // settings are cleared.
    subscribe(topics.discovery_configs);
}

void on_disconnect(mosquitto *, void *, int reason)
{
    if (reason != 0) {
        fprintf(stderr, "ook_mqtt: lost the broker (%s), reconnecting\n", mosquitto_strerror(reason));
    }
}

// Whether the command was queued; a full queue is a reply.
bool queue(mqtt_command *command, const mosquitto_message *message)
{
    unsigned long number = 0;
    size_t waiting = 0;
    char what[400];
    if (!mqtt_queue_push(command, message->topic, static_cast<const char *>(message->payload),
                         static_cast<size_t>(message->payloadlen), &number, &waiting, what, sizeof what)) {
        mqtt_command_free(command);
        mqtt_session_error(what, message->topic, static_cast<const char *>(message->payload),
                           static_cast<size_t>(message->payloadlen));
        return false;
    }
    if (session_settings->verbose) {
        fprintf(stderr, "ook_mqtt: command %lu queued (%zu waiting)\n", number, waiting);
    }
    return true;
}

// The NAME of PREFIX/KIND/NAME/LAST, or empty when it is longer than a name.
std::string entity_name(const char *topic, const char *kind, const char *last)
{
    const size_t start = strlen(session_settings->prefix) + strlen(kind);
    const size_t length = strlen(topic) - start - strlen(last);
    return length <= mqtt_switch_name_max ? std::string(topic + start, length) : std::string();
}

bool payload_is(const char *payload, size_t length, const char *word)
{
    return length == strlen(word) && strncasecmp(payload, word, length) == 0;
}

// PREFIX/switch/NAME/set: ON or OFF in any case, the switch's command.
void switch_message(const mosquitto_message *message, const char *payload, size_t length)
{
    const mqtt_switch *named = mqtt_settings_switch(session_settings, entity_name(message->topic, "/switch/", "/set").c_str());
    const bool on = payload_is(payload, length, "ON");
    const bool off = payload_is(payload, length, "OFF");
    mqtt_command command;
    if (named == nullptr) {
        mqtt_session_error("no switch of that name", message->topic, payload, length);
    } else if (!on && !off) {
        mqtt_session_error("a switch takes ON or OFF", message->topic, payload, length);
    } else if (mqtt_command_copy(on ? &named->on : &named->off, &command) != 0) {
        mqtt_session_error("out of memory", message->topic, payload, length);
    } else {
        queue(&command, message);
    }
}

// PREFIX/button/NAME/press: PRESS in any case, the button's command.
void button_message(const mosquitto_message *message, const char *payload, size_t length)
{
    const mqtt_button *named = mqtt_settings_button(session_settings, entity_name(message->topic, "/button/", "/press").c_str());
    mqtt_command command;
    if (named == nullptr) {
        mqtt_session_error("no button of that name", message->topic, payload, length);
    } else if (!payload_is(payload, length, "PRESS")) {
        mqtt_session_error("a button takes PRESS", message->topic, payload, length);
    } else if (mqtt_command_copy(&named->command, &command) != 0) {
        mqtt_session_error("out of memory", message->topic, payload, length);
    } else {
        queue(&command, message);
    }
}

// cmnd/TOPIC/RfSend (Tasmota's command names have any case); Tasmota's
// answer on stat/TOPIC/RESULT.
void tasmota_message(const mosquitto_message *message, const char *payload, size_t length)
{
    const char *command_name = strrchr(message->topic, '/') + 1;
    mqtt_command command;
    char what[256];
    if (strcasecmp(command_name, "RfSend") != 0) {
        mqtt_session_error("of Tasmota's commands, only RfSend is taken", message->topic, payload, length);
    } else if (mqtt_command_parse_tasmota(payload, length, &command, what, sizeof what) != 0) {
        mqtt_session_error(what, message->topic, payload, length);
    } else if (queue(&command, message)) {
        publish(topics.tasmota_result, "{\"RfSend\":\"Done\"}", false);
    }
}

void command_message(const mosquitto_message *message, const char *payload, size_t length)
{
    mqtt_command command;
    char what[256];
    if (mqtt_command_parse(payload, length, &command, what, sizeof what) != 0) {
        mqtt_session_error(what, message->topic, payload, length);
    } else {
        queue(&command, message);
    }
}

// A Somfy cover's or a self-learning switch's command; false when the topic
// is no such entity's.
bool family_message(const mosquitto_message *message, const char *payload, size_t length)
{
    mqtt_command command;
    char what[256];
    const int family = mqtt_families_command(session_settings->prefix, message->topic, payload, length, &command,
                                             what, sizeof what);
    if (family > 0) {
        queue(&command, message);
    } else if (family < 0) {
        mqtt_session_error(what, message->topic, payload, length);
    }
    return family != 0;
}

bool matches(const std::string &subscription, const char *topic)
{
    bool result = false;
    return !subscription.empty() && mosquitto_topic_matches_sub(subscription.c_str(), topic, &result) == 0 && result;
}

// A retained config of the discovery prefix: cleared when it is stale.
void discovery_message(const mosquitto_message *message, const char *payload, size_t length)
{
    const std::lock_guard<std::mutex> hold(announced_lock);
    if (message->retain && discovery::is_stale(discovery_context(), announced, message->topic, payload, length)) {
        publish(message->topic, "", true);
    }
}

void on_message(mosquitto *, void *, const mosquitto_message *message)
{
    const char *payload = message->payloadlen > 0 ? static_cast<const char *>(message->payload) : "";
    const auto length = static_cast<size_t>(message->payloadlen);
    const char *topic = message->topic;
    if (matches(topics.discovery_configs, topic)) {
        discovery_message(message, payload, length);
    } else if (topics.assistant_status == topic) {
        if (payload_is(payload, length, "online")) {
            announce();  // Home Assistant (re)started: it learns the entities again
        }
    } else if (message->retain) {
        mqtt_session_error("a retained command is not taken", topic, payload, length);
    } else if (matches(topics.switches, topic)) {
        switch_message(message, payload, length);
    } else if (matches(topics.buttons, topic)) {
        button_message(message, payload, length);
    } else if (matches(topics.tasmota_commands, topic)) {
        tasmota_message(message, payload, length);
    } else if (!family_message(message, payload, length) &&
               (topics.send == topic || topics.gateway_command == topic)) {
        command_message(message, payload, length);
    }
}

// A heard code of a remote in the settings: its button's trigger fires.
void fire_remote_triggers(const dialects::HeardCode &heard)
{
    for (size_t index = 0; index < session_settings->remote_button_count; ++index) {
        const mqtt_remote_button &button = session_settings->remote_buttons[index];
        if (button.protocol == heard.protocol && button.bits == heard.bits && button.code == heard.code) {
            publish(discovery::remote_topic(*session_settings, button.remote), button.button, false);
        }
    }
}

// A command kept by the last run, taken as if it had just come.
void take_kept(const char *topic, const char *payload, size_t length)
{
    mosquitto_message message{};
    message.topic = const_cast<char *>(topic);
    message.payload = const_cast<char *>(payload);
    message.payloadlen = static_cast<int>(length);
    message.qos = qos;
    on_message(client, nullptr, &message);
}

const char *read_password(const char *path, char *password, size_t size)
{
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        return "cannot read the password file";
    }
    const bool read = fgets(password, static_cast<int>(size), file) != nullptr;
    fclose(file);
    password[read ? strcspn(password, "\r\n") : 0] = '\0';
    return read ? nullptr : "the password file is empty";
}

const char *authenticate(const mqtt_settings *settings)
{
    char password[256] = "";
    if (settings->password_file[0] != '\0') {
        const char *wrong = read_password(settings->password_file, password, sizeof password);
        if (wrong != nullptr) {
            return wrong;
        }
    }
    const bool refused =
        settings->user[0] != '\0' &&
        mosquitto_username_pw_set(client, settings->user, settings->password_file[0] != '\0' ? password : nullptr) != 0;
    memset(password, 0, sizeof password);
    if (refused) {
        return "the user name or password is not taken";
    }
    if (settings->ca_file[0] != '\0' &&
        mosquitto_tls_set(client, settings->ca_file, nullptr, settings->cert_file[0] ? settings->cert_file : nullptr,
                          settings->key_file[0] ? settings->key_file : nullptr, nullptr) != 0) {
        return "the TLS files are not taken (CA, certificate or key)";
    }
    if (settings->insecure && mosquitto_tls_insecure_set(client, true) != 0) {
        return "TLS without the host name check is not taken";
    }
    return nullptr;
}

// Sleeps seconds, or less once the session is closing.
void back_off(unsigned seconds)
{
    const timespec step = {0, 100000000};
    for (unsigned tenths = 0; tenths < 10 * seconds && !stopping; ++tenths) {
        nanosleep(&step, nullptr);
    }
}

// The network thread: libmosquitto's loop reconnects by itself with its
// backoff once connected; a first connection that fails, and an error that
// ends the loop (TLS, protocol), are retried here, with the same backoff.
void *keep_connected(void *)
{
    unsigned delay = backoff_min_s;
    int result = mosquitto_connect(client, session_settings->broker, session_settings->port, keepalive_s);
    while (!stopping) {
        if (result == MOSQ_ERR_SUCCESS) {
            result = mosquitto_loop_forever(client, 1000, 1);
        }
        if (stopping) {
            break;
        }
        if (connected) {
            delay = backoff_min_s;
            connected = false;
        }
        fprintf(stderr, "ook_mqtt: cannot reach %s:%d (%s), trying again in %u s\n", session_settings->broker,
                session_settings->port, mosquitto_strerror(result), delay);
        back_off(delay);
        delay = delay * 2 > backoff_max_s ? backoff_max_s : delay * 2;
        result = mosquitto_reconnect(client);
    }
    return nullptr;
}

void make_topics(const mqtt_settings &settings)
{
    const std::string prefix = settings.prefix;
    topics.send = prefix + "/send";
    topics.switches = prefix + "/switch/+/set";
    topics.buttons = prefix + "/button/+/press";
    topics.status = prefix + "/status";
    topics.error = prefix + "/error";
    topics.received = prefix + "/received";
    topics.discovery_configs = std::string(settings.discovery_prefix) + "/+/+/config";
    topics.assistant_status = std::string(settings.discovery_prefix) + "/status";
    if (settings.tasmota_topic[0] != '\0') {
        topics.tasmota_commands = std::string("cmnd/") + settings.tasmota_topic + "/+";
        topics.tasmota_result = std::string("stat/") + settings.tasmota_topic + "/RESULT";
        topics.tasmota_received = std::string("tele/") + settings.tasmota_topic + "/RESULT";
    }
    if (settings.gateway_topic[0] != '\0') {
        topics.gateway_command = std::string(settings.gateway_topic) + "/commands/MQTTto433";
        topics.gateway_received = std::string(settings.gateway_topic) + "/433toMQTT";
    }
}

// Every topic names one level of its own: no wildcard, no empty level.
const char *check_topics()
{
    for (const std::string *topic : {&topics.switches, &topics.discovery_configs, &topics.tasmota_commands,
                                     &topics.gateway_command}) {
        const std::string plain = topic->substr(0, topic->find('+'));
        if (!topic->empty() &&
            (mosquitto_sub_topic_check(topic->c_str()) != 0 || plain.find_first_of("+#") != std::string::npos)) {
            return "the prefix, discovery prefix, Tasmota topic and gateway topic are topics without '+' or '#'";
        }
    }
    if (std::string(session_settings->tasmota_topic).find('/') != std::string::npos) {
        return "the Tasmota topic is one level, e.g. rfbridge";
    }
    return nullptr;
}

}  // namespace

void mqtt_session_error(const char *what, const char *topic, const char *payload, size_t length)
{
    char *reply = mqtt_error_reply(what, topic, payload, length);
    if (reply != nullptr) {
        publish(topics.error, reply, false);
    }
    if (session_settings->verbose) {
        fprintf(stderr, "ook_mqtt: refused on %s: %s\n", topic, what);
    }
    free(reply);
}

void mqtt_session_received(const char *line, size_t length)
{
    publish(topics.received, std::string(line, length), false);
    dialects::HeardCode heard;
    if (!dialects::read_heard(line, length, heard)) {
        return;
    }
    if (!topics.tasmota_received.empty()) {
        publish(topics.tasmota_received, dialects::tasmota_received(heard), false);
    }
    if (!topics.gateway_received.empty()) {
        publish(topics.gateway_received, dialects::gateway_received(heard), false);
    }
    fire_remote_triggers(heard);
}

const char *mqtt_session_open(const mqtt_settings *settings)
{
    session_settings = settings;
    make_topics(*settings);
    const char *wrong = check_topics();
    if (wrong != nullptr) {
        return wrong;
    }
    mosquitto_lib_init();
    client = mosquitto_new(settings->client_id, false, nullptr);
    if (client == nullptr) {
        return "cannot make the MQTT client";
    }
    wrong = authenticate(settings);
    if (wrong != nullptr) {
        return wrong;
    }
    mosquitto_will_set(client, topics.status.c_str(), static_cast<int>(strlen("offline")), "offline", qos, true);
    mosquitto_reconnect_delay_set(client, backoff_min_s, backoff_max_s, true);
    mosquitto_connect_callback_set(client, on_connect);
    mosquitto_disconnect_callback_set(client, on_disconnect);
    mosquitto_message_callback_set(client, on_message);
    mosquitto_threaded_set(client, true);
    mqtt_queue_take_kept(take_kept);
    return pthread_create(&network, nullptr, keep_connected, nullptr) == 0 ? nullptr : "cannot start the MQTT thread";
}

void mqtt_session_close(void)
{
    stopping = true;
    publish(topics.status, "offline", true);
    mosquitto_disconnect(client);
    pthread_join(network, nullptr);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
}
