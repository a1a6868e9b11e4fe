// ook_mqtt's settings. Every setting has one name, the same in the config
// file ("queue_length = 64") and as an option ("--queue-length 64"); the
// file is read first, so the options win. Each value is checked as the
// tool that uses it checks it, before the bridge starts.
#include "mqtt_settings.h"

#include "mqtt_families.h"

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "carrier.h"
#include "command_line.h"
#include "radio_pins.h"

const char mqtt_usage[] =
    "usage: ook_mqtt [--config FILE] [OPTIONS]\n"
    "A bridge between an MQTT broker and the RFM69: commands on PREFIX/send (and\n"
    "ON or OFF on PREFIX/switch/NAME/set, PRESS on PREFIX/button/NAME/press) go on\n"
    "air through the radio service, one at a time in the order they arrive; with\n"
    "--dio2, the frames it hears go to PREFIX/received. Every option is also a\n"
    "config file key (\"port = 1883\").\n"
    "  --config FILE         key = value lines, '#' starts a comment line\n"
    "  --broker HOST, -h     the broker (localhost)\n"
    "  --port N, -p          its port, 1 to 65535 (1883, or 8883 with --ca-file)\n"
    "  --prefix P            the topics' prefix (rfm69ook/HOSTNAME)\n"
    "  --client-id ID, -i    the stable id of the persistent session (ook_mqtt:PREFIX)\n"
    "  --user NAME, -u       the user name at the broker\n"
    "  --password-file FILE  the password, the file's first line\n"
    "  --ca-file FILE        TLS: the CA certificates that vouch for the broker (--cafile)\n"
    "  --cert-file FILE      TLS: this client's certificate, with --key-file (--cert)\n"
    "  --key-file FILE       TLS: its private key (--key)\n"
    "  --insecure            TLS: do not check that the certificate names the broker\n"
    "  --discovery-prefix P  Home Assistant's discovery prefix (homeassistant)\n"
    "  --tasmota-topic T     speak Tasmota: cmnd/T/RfSend in, tele/T/RESULT out\n"
    "  --gateway-topic G     speak OpenMQTTGateway: G/commands/MQTTto433 in,\n"
    "                        G/433toMQTT out (e.g. home/OpenMQTTGateway)\n"
    "  --frequency MHz       the carrier, in the synthesizer's bands 290 to 340, 424 to\n"
    "                        510 or 862 to 1020 MHz (the driver's 433.92)\n"
    "  --dio2 GPIO           the GPIO wired to DIO2, 0 to 27, not one of the radio's\n"
    "                        (7, 9, 10, 11, 22, 25, 27): receive\n"
    "  --socket PATH         the radio service's socket (where ook_send looks)\n"
    "  --radiod PATH         the ook_radiod to start when none serves (the one beside ook_mqtt)\n"
    "  --queue-length N      commands waiting at most, 1 to 65536 (1024)\n"
    "  --spool FOLDER        where commands taken wait, on disk, until sent\n"
    "                        ($STATE_DIRECTORY, or ~/.local/state/ook_mqtt, /CLIENT-ID)\n"
    "  --verbose             log each command on standard error\n"
    "  --help                this text\n"
    "  --version             the version\n"
    "In the config file only, each COMMAND a JSON command as PREFIX/send takes it,\n"
    "or the path of a pulse file, and each NAME of letters, digits, '_' and '-':\n"
    "  switch.NAME.on = COMMAND, switch.NAME.off = COMMAND   a switch\n"
    "  button.NAME = COMMAND                                 a button\n"
    "  remote.NAME.BUTTON = CODE     a real remote's button, by its protocol code\n"
    "                                ({\"Data\":...}): a device trigger when heard\n";

namespace {

char problem[mqtt_text_max + 128];

enum SettingKind { text_setting, number_setting, flag_setting };

struct Setting {
    const char *name;
    SettingKind kind;
    size_t offset;
    unsigned long min, max;
};

#define TEXT(name) {#name, text_setting, offsetof(mqtt_settings, name), 0, 0}
#define FLAG(name) {#name, flag_setting, offsetof(mqtt_settings, name), 0, 0}
const Setting settings_table[] = {
    TEXT(broker), TEXT(prefix), TEXT(client_id), TEXT(user), TEXT(password_file), TEXT(ca_file),
    TEXT(cert_file), TEXT(key_file), TEXT(discovery_prefix), TEXT(radiod), TEXT(socket), TEXT(spool),
    TEXT(tasmota_topic), TEXT(gateway_topic), TEXT(frequency), FLAG(insecure), FLAG(verbose),
    {"port", number_setting, offsetof(mqtt_settings, port), 1, 65535},
    {"dio2", number_setting, offsetof(mqtt_settings, dio2), 0, radio_header_gpio_max},
    {"queue_length", number_setting, offsetof(mqtt_settings, queue_length), 1, mqtt_queue_max},
};
#undef TEXT
#undef FLAG

// mosquitto_pub's and mosquitto_sub's names for the same settings.
const struct {
    const char *option, *key;
} mosquitto_options[] = {{"-h", "broker"},       {"-p", "port"},         {"-u", "user"},
                         {"-i", "client_id"},    {"--cafile", "ca_file"}, {"--cert", "cert_file"},
                         {"--key", "key_file"}};

const Setting *find_setting(const char *name)
{
    for (const Setting &setting : settings_table) {
        if (strcmp(setting.name, name) == 0) {
            return &setting;
        }
    }
    return nullptr;
}

const char *say(const char *format, const char *what)
{
    snprintf(problem, sizeof problem, format, what);
    return problem;
}

const char *set_flag(const Setting &setting, const char *value, mqtt_settings *settings)
{
    const bool on = strcmp(value, "true") == 0 || strcmp(value, "yes") == 0 || strcmp(value, "1") == 0;
    if (!on && strcmp(value, "false") != 0 && strcmp(value, "no") != 0 && strcmp(value, "0") != 0) {
        return say("%s takes true or false", setting.name);
    }
    *reinterpret_cast<bool *>(reinterpret_cast<char *>(settings) + setting.offset) = on;
    return nullptr;
}

const char *set_number(const Setting &setting, const char *value, mqtt_settings *settings)
{
    unsigned long whole = 0;
    if (!command_line_whole(value, setting.min, setting.max, &whole)) {
        snprintf(problem, sizeof problem, "%s takes a whole number, %lu to %lu", setting.name, setting.min,
                 setting.max);
        return problem;
    }
    char *field = reinterpret_cast<char *>(settings) + setting.offset;
    if (setting.offset == offsetof(mqtt_settings, dio2) && radio_pin_taken(static_cast<long>(whole))) {
        return say("dio2 %s is one of the radio's pins (7, 9, 10, 11, 22, 25, 27): wire DIO2 to another, "
                   "e.g. dio2 = 24", value);
    }
    if (setting.offset == offsetof(mqtt_settings, queue_length)) {
        *reinterpret_cast<size_t *>(field) = static_cast<size_t>(whole);
    } else {
        *reinterpret_cast<int *>(field) = static_cast<int>(whole);
    }
    return nullptr;
}

// The carrier, as ook_send and ook_receive take it.
const char *check_frequency(const char *value)
{
    uint32_t frf = 0;
    char reason[200];
    double mhz = 0;
    if (strlen(value) >= sizeof(mqtt_settings::frequency) || !command_line_decimal(value, false, &mhz)) {
        return "frequency takes MHz, e.g. 433.92";
    }
    if (carrier_frf(value, mhz, &frf, reason, sizeof reason) != nullptr) {
        return say("%s", reason + strlen("--"));
    }
    return nullptr;
}

const char *set_value(const Setting &setting, const char *value, mqtt_settings *settings)
{
    if (setting.kind == flag_setting) {
        return set_flag(setting, value, settings);
    }
    if (setting.kind == number_setting) {
        return set_number(setting, value, settings);
    }
    const bool frequency = setting.offset == offsetof(mqtt_settings, frequency);
    const char *wrong = frequency ? check_frequency(value) : nullptr;
    if (wrong == nullptr && strlen(value) >= mqtt_text_max) {
        wrong = say("%s is too long", setting.name);
    }
    if (wrong == nullptr) {
        strcpy(reinterpret_cast<char *>(settings) + setting.offset, value);
    }
    return wrong;
}

bool is_name(const char *name, size_t length)
{
    static const char allowed[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    return length > 0 && length <= mqtt_switch_name_max && strspn(name, allowed) >= length;
}

// A command of the config: JSON as the send topic takes it, or a pulse file.
const char *read_command(const char *value, mqtt_command *command)
{
    static char text[mqtt_message_max + 1];
    size_t length = strlen(value);
    const char *payload = value;
    if (value[0] == '/') {
        FILE *file = fopen(value, "rb");
        if (file == nullptr) {
            return say("cannot read the pulse file %.200s", value);
        }
        length = fread(text, 1, sizeof text - 1, file);
        text[length] = '\0';
        fclose(file);
        payload = text;
    }
    char reason[200];
    if (mqtt_command_parse(payload, length, command, reason, sizeof reason) != 0) {
        return say("%.200s", reason);
    }
    return nullptr;
}

bool name_is(const char *stored, const char *name, size_t length)
{
    return strncmp(stored, name, length) == 0 && stored[length] == '\0';
}

// Switches and buttons are entities of one device: one name each.
bool entity_named(const mqtt_settings *settings, const char *name, size_t length, bool button)
{
    for (size_t index = 0; index < settings->switch_count; ++index) {
        if (button && name_is(settings->switches[index].name, name, length)) {
            return true;
        }
    }
    for (size_t index = 0; index < settings->button_count; ++index) {
        if (!button && name_is(settings->buttons[index].name, name, length)) {
            return true;
        }
    }
    return false;
}

const char *set_switch(const char *key, const char *value, mqtt_settings *settings)
{
    const char *name = key + strlen("switch.");
    const char *dot = strrchr(name, '.');
    const bool on = dot != nullptr && strcmp(dot, ".on") == 0;
    if (dot == nullptr || (!on && strcmp(dot, ".off") != 0) || !is_name(name, static_cast<size_t>(dot - name))) {
        return say("%.64s: a switch is switch.NAME.on or switch.NAME.off, NAME of letters, digits, '_', '-'", key);
    }
    const auto length = static_cast<size_t>(dot - name);
    if (entity_named(settings, name, length, false)) {
        return say("%.64s: a button has that name", key);
    }
    mqtt_switch *named = nullptr;
    for (size_t index = 0; index < settings->switch_count && named == nullptr; ++index) {
        named = name_is(settings->switches[index].name, name, length) ? &settings->switches[index] : nullptr;
    }
    if (named == nullptr && settings->switch_count == mqtt_switches_max) {
        return "too many switches: 32 at most";
    }
    if (named == nullptr) {
        named = &settings->switches[settings->switch_count++];
        memcpy(named->name, name, length);
    }
    bool *has = on ? &named->has_on : &named->has_off;
    mqtt_command *command = on ? &named->on : &named->off;
    if (*has) {
        mqtt_command_free(command);
    }
    const char *wrong = read_command(value, command);
    *has = wrong == nullptr;
    return wrong;
}

const char *set_button(const char *key, const char *value, mqtt_settings *settings)
{
    const char *name = key + strlen("button.");
    const size_t length = strlen(name);
    if (!is_name(name, length)) {
        return say("%.64s: a button is button.NAME, NAME of letters, digits, '_', '-'", key);
    }
    if (entity_named(settings, name, length, true)) {
        return say("%.64s: a switch has that name", key);
    }
    mqtt_command command;
    const char *wrong = read_command(value, &command);
    if (wrong != nullptr) {
        return wrong;
    }
    mqtt_button *named = nullptr;
    for (size_t index = 0; index < settings->button_count && named == nullptr; ++index) {
        named = name_is(settings->buttons[index].name, name, length) ? &settings->buttons[index] : nullptr;
    }
    if (named == nullptr && settings->button_count == mqtt_buttons_max) {
        mqtt_command_free(&command);
        return "too many buttons: 32 at most";
    }
    if (named == nullptr) {
        named = &settings->buttons[settings->button_count++];
        memcpy(named->name, name, length);
    } else {
        mqtt_command_free(&named->command);
    }
    named->command = command;
    return nullptr;
}

const char *set_remote_button(const char *key, const char *value, mqtt_settings *settings)
{
    const char *remote = key + strlen("remote.");
    const char *dot = strchr(remote, '.');
    const auto remote_length = dot != nullptr ? static_cast<size_t>(dot - remote) : 0;
    if (dot == nullptr || !is_name(remote, remote_length) || !is_name(dot + 1, strlen(dot + 1))) {
        return say("%.64s: a remote's button is remote.NAME.BUTTON, each of letters, digits, '_', '-'", key);
    }
    if (settings->remote_button_count == mqtt_remote_buttons_max) {
        return "too many remote buttons: 128 at most";
    }
    mqtt_command command;
    const char *wrong = read_command(value, &command);
    if (wrong == nullptr && command.kind != mqtt_protocol) {
        wrong = say("%.64s: a remote's button is known by a protocol code, e.g. {\"Data\":\"0x5A3C96\"}", key);
    }
    mqtt_command_free(&command);
    if (wrong != nullptr) {
        return wrong;
    }
    for (size_t index = 0; index < settings->remote_button_count; ++index) {
        const mqtt_remote_button &known = settings->remote_buttons[index];
        if (name_is(known.remote, remote, remote_length) && strcmp(known.button, dot + 1) == 0) {
            return say("%.64s given twice", key);
        }
    }
    mqtt_remote_button &added = settings->remote_buttons[settings->remote_button_count++];
    memcpy(added.remote, remote, remote_length);
    strcpy(added.button, dot + 1);
    added.protocol = command.protocol;
    added.bits = command.bits;
    added.code = command.code;
    return nullptr;
}

char *trim(char *text)
{
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    size_t length = strlen(text);
    while (length > 0 && strchr(" \t\r\n", text[length - 1]) != nullptr) {
        text[--length] = '\0';
    }
    return text;
}

bool starts_with(const char *text, const char *start) { return strncmp(text, start, strlen(start)) == 0; }

const char *apply_line(char *line, mqtt_settings *settings)
{
    char *equals = strchr(line, '=');
    if (equals == nullptr) {
        return "a line is key = value";
    }
    *equals = '\0';
    const char *key = trim(line);
    const char *value = trim(equals + 1);
    if (starts_with(key, "switch.")) {
        return set_switch(key, value, settings);
    }
    if (starts_with(key, "button.")) {
        return set_button(key, value, settings);
    }
    if (starts_with(key, "remote.")) {
        return set_remote_button(key, value, settings);
    }
    if (starts_with(key, "somfy.") || starts_with(key, "self_learning.")) {
        return mqtt_families_setting(key, value);
    }
    const Setting *setting = find_setting(key);
    if (setting == nullptr) {
        return say("unknown key %.64s", key);
    }
    return set_value(*setting, value, settings);
}

const char *read_config(const char *path, mqtt_settings *settings)
{
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        return say("cannot read the config file %.200s", path);
    }
    static char line[mqtt_message_max + 2];
    const char *wrong = nullptr;
    for (unsigned number = 1; wrong == nullptr && fgets(line, sizeof line, file) != nullptr; ++number) {
        char *text = trim(line);
        if (text[0] != '\0' && text[0] != '#') {
            wrong = apply_line(text, settings);
        }
        if (wrong != nullptr) {
            static char located[sizeof problem + 300];
            snprintf(located, sizeof located, "%.200s line %u: %.400s", path, number, wrong);
            wrong = located;
        }
    }
    fclose(file);
    return wrong;
}

// The option --name-with-dashes as its key name_with_dashes, or one of
// mosquitto's names for it.
const Setting *option_setting(const char *option)
{
    for (const auto &alias : mosquitto_options) {
        if (strcmp(option, alias.option) == 0) {
            return find_setting(alias.key);
        }
    }
    char name[64];
    if (!starts_with(option, "--") || strlen(option) >= sizeof name + 2) {
        return nullptr;
    }
    strcpy(name, option + 2);
    for (char *dash = strchr(name, '-'); dash != nullptr; dash = strchr(dash, '-')) {
        *dash = '_';
    }
    return find_setting(name);
}

const char *apply_options(int argc, char **argv, mqtt_settings *settings)
{
    for (int index = 1; index < argc; ++index) {
        const char *option = argv[index];
        // -h alone is help; with a value it is mosquitto's broker host.
        if (strcmp(option, "--help") == 0 || (strcmp(option, "-h") == 0 && index + 1 == argc)) {
            settings->help = true;
            continue;
        }
        if (strcmp(option, "--version") == 0) {
            settings->version = true;
            continue;
        }
        const Setting *setting = option_setting(option);
        const bool takes_value = setting == nullptr || setting->kind != flag_setting;
        if (strcmp(option, "--config") != 0 && setting == nullptr) {
            return say("unknown option %.64s", option);
        }
        if (takes_value && index + 1 == argc) {
            return say("%.64s needs a value", option);
        }
        const char *wrong = setting == nullptr ? nullptr : set_value(*setting, takes_value ? argv[index + 1] : "true", settings);
        if (wrong != nullptr) {
            return wrong;
        }
        index += takes_value ? 1 : 0;
    }
    return nullptr;
}

// Defaults that depend on others: the prefix on the host name, the client
// id on the prefix, the port on TLS, the tools beside this program.
void complete(mqtt_settings *settings)
{
    if (settings->prefix[0] == '\0') {
        char host[64] = "localhost";
        gethostname(host, sizeof host - 1);
        snprintf(settings->prefix, sizeof settings->prefix, "rfm69ook/%s", host);
    }
    if (settings->client_id[0] == '\0') {
        snprintf(settings->client_id, sizeof settings->client_id, "ook_mqtt:%.200s", settings->prefix);
    }
    if (settings->port == 0) {
        settings->port = settings->ca_file[0] != '\0' ? 8883 : 1883;
    }
    char self[mqtt_text_max] = "";
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    char *slash = length > 0 ? strrchr(self, '/') : nullptr;
    if (slash != nullptr) {
        slash[1] = '\0';
    }
    if (settings->radiod[0] == '\0') {
        snprintf(settings->radiod, sizeof settings->radiod, "%.200sook_radiod", self);
    }
}

// What no single value shows: settings that need each other.
const char *check_together(const mqtt_settings *settings)
{
    if ((settings->cert_file[0] != '\0') != (settings->key_file[0] != '\0')) {
        return "--cert-file and --key-file go together";
    }
    if (settings->cert_file[0] != '\0' && settings->ca_file[0] == '\0') {
        return "--cert-file needs --ca-file (TLS)";
    }
    if (settings->insecure && settings->ca_file[0] == '\0') {
        return "--insecure needs --ca-file (TLS)";
    }
    if (settings->password_file[0] != '\0' && settings->user[0] == '\0') {
        return "--password-file needs --user";
    }
    for (size_t index = 0; index < settings->switch_count; ++index) {
        const mqtt_switch &named = settings->switches[index];
        if (!named.has_on || !named.has_off) {
            snprintf(problem, sizeof problem, "switch %s needs both switch.%s.on and switch.%s.off", named.name,
                     named.name, named.name);
            return problem;
        }
    }
    return nullptr;
}

}  // namespace

const char *mqtt_settings_load(int argc, char **argv, mqtt_settings *settings)
{
    memset(settings, 0, sizeof *settings);
    strcpy(settings->broker, "localhost");
    strcpy(settings->discovery_prefix, "homeassistant");
    settings->dio2 = -1;
    settings->queue_length = mqtt_queue_default;
    for (int index = 1; index + 1 < argc; ++index) {
        if (strcmp(argv[index], "--config") == 0) {
            snprintf(settings->config, sizeof settings->config, "%s", argv[index + 1]);
        }
    }
    const char *wrong = settings->config[0] != '\0' ? read_config(settings->config, settings) : nullptr;
    if (wrong == nullptr) {
        wrong = apply_options(argc, argv, settings);
    }
    if (wrong == nullptr) {
        wrong = check_together(settings);
    }
    complete(settings);
    return wrong;
}

const mqtt_switch *mqtt_settings_switch(const mqtt_settings *settings, const char *name)
{
    for (size_t index = 0; index < settings->switch_count; ++index) {
        if (strcmp(settings->switches[index].name, name) == 0) {
            return &settings->switches[index];
        }
    }
    return nullptr;
}

const mqtt_button *mqtt_settings_button(const mqtt_settings *settings, const char *name)
{
    for (size_t index = 0; index < settings->button_count; ++index) {
        if (strcmp(settings->buttons[index].name, name) == 0) {
            return &settings->buttons[index];
        }
    }
    return nullptr;
}
