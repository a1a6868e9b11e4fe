/* ook_mqtt's settings. Every setting has one name, the same in the config
 * file ("queue_length = 64") and as an option ("--queue-length 64"); the
 * file is read first, so the options win. */
#include "mqtt_settings.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

const char mqtt_usage[] =
    "usage: ook_mqtt [--config FILE] [OPTIONS]\n"
    "A bridge between an MQTT broker and the RFM69: commands on PREFIX/send (and\n"
    "ON or OFF on PREFIX/switch/NAME/set) go on air through the radio service, one at\n"
    "a time in the order they arrive; with --dio2, the frames it hears go to\n"
    "PREFIX/received. Every option is also a config file key (\"port = 1883\").\n"
    "  --config FILE         key = value lines, '#' starts a comment line\n"
    "  --broker HOST         the broker (localhost)\n"
    "  --port N              its port, 1 to 65535 (1883, or 8883 with --ca-file)\n"
    "  --prefix P            the topics' prefix (rfm69ook/HOSTNAME)\n"
    "  --client-id ID        the stable id of the persistent session (ook_mqtt:PREFIX)\n"
    "  --user NAME           the user name at the broker\n"
    "  --password-file FILE  the password, the file's first line\n"
    "  --ca-file FILE        TLS: the CA certificates that vouch for the broker\n"
    "  --cert-file FILE      TLS: this client's certificate, with --key-file\n"
    "  --key-file FILE       TLS: its private key\n"
    "  --discovery-prefix P  Home Assistant's discovery prefix (homeassistant)\n"
    "  --frequency MHz       the carrier, as ook_send takes it (the driver's 433.92)\n"
    "  --dio2 GPIO           the GPIO wired to DIO2, 0 to 53: receive\n"
    "  --socket PATH         the radio service's socket (where ook_send looks)\n"
    "  --radiod PATH         the ook_radiod to start when none serves (the one beside ook_mqtt)\n"
    "  --queue-length N      commands waiting at most, 1 to 65536 (1024)\n"
    "  --spool FOLDER        where commands taken wait, on disk, until sent\n"
    "                        ($STATE_DIRECTORY, or ~/.local/state/ook_mqtt, /CLIENT-ID)\n"
    "  --verbose             log each command on standard error\n"
    "  --help                this text\n"
    "In the config file only: switch.NAME.on = COMMAND and switch.NAME.off = COMMAND,\n"
    "a named switch (NAME of letters, digits, '_' and '-'), each COMMAND a JSON\n"
    "command as PREFIX/send takes it, or the path of a pulse file.\n";

/* Shared by the functions here that format a message. They return a pointer to it, so the text
   must outlive them, and loading is for one thread at a time. */
static char problem[mqtt_text_max + 128];

enum setting_kind { text_setting, number_setting, flag_setting };

struct setting {
    const char *name;
    enum setting_kind kind;
    size_t offset;
    long min, max;
};

#define TEXT(name) {#name, text_setting, offsetof(struct mqtt_settings, name), 0, 0}
static const struct setting settings_table[] = {
    TEXT(broker), TEXT(prefix), TEXT(client_id), TEXT(user), TEXT(password_file), TEXT(ca_file),
    TEXT(cert_file), TEXT(key_file), TEXT(discovery_prefix), TEXT(radiod), TEXT(socket), TEXT(spool),
    {"port", number_setting, offsetof(struct mqtt_settings, port), 1, 65535},
    {"dio2", number_setting, offsetof(struct mqtt_settings, dio2), 0, 53},
    {"queue_length", number_setting, offsetof(struct mqtt_settings, queue_length), 1, mqtt_queue_max},
    {"frequency", text_setting, offsetof(struct mqtt_settings, frequency), 0, 0},
    {"verbose", flag_setting, offsetof(struct mqtt_settings, verbose), 0, 0},
};
#undef TEXT

static const struct setting *find_setting(const char *name)
{
    for (size_t index = 0; index < sizeof settings_table / sizeof settings_table[0]; ++index) {
        if (strcmp(settings_table[index].name, name) == 0) {
            return &settings_table[index];
        }
    }
    return NULL;
}

/* Digits, with a part after the point if there is one: 433 and 433.92 pass; an empty text, a sign,
   "433." and ".92" do not. */
static bool is_decimal(const char *text)
{
    size_t digits = strspn(text, "0123456789");
    if (text[digits] == '.') {
        return digits > 0 && strspn(text + digits + 1, "0123456789") == strlen(text + digits + 1) &&
               text[digits + 1] != '\0';
    }
    return digits > 0 && text[digits] == '\0';
}

/* The field is written only after the value has passed its check, so a refused value leaves the
   earlier one in place. */
static const char *set_value(const struct setting *setting, const char *value, struct mqtt_settings *settings)
{
    char *field = (char *)settings + setting->offset;
    if (setting->kind == flag_setting) {
        const bool on = strcmp(value, "true") == 0 || strcmp(value, "yes") == 0 || strcmp(value, "1") == 0;
        if (!on && strcmp(value, "false") != 0 && strcmp(value, "no") != 0 && strcmp(value, "0") != 0) {
            snprintf(problem, sizeof problem, "%s takes true or false", setting->name);
            return problem;
        }
        *(bool *)field = on;
        return NULL;
    }
    if (setting->kind == number_setting) {
        char *end = NULL;
        /* strtol alone would take leading spaces and a sign, which is_decimal refuses. A number
           too big for long comes back as LONG_MAX and fails the range check, just as 70000 does
           for port. */
        const long number = strtol(value, &end, 10);
        if (!is_decimal(value) || strchr(value, '.') != NULL || *end != '\0' || number < setting->min ||
            number > setting->max) {
            snprintf(problem, sizeof problem, "%s takes a whole number, %ld to %ld", setting->name,
                     setting->min, setting->max);
            return problem;
        }
        if (setting->offset == offsetof(struct mqtt_settings, queue_length)) {
            *(size_t *)field = (size_t)number;
        } else {
            *(int *)field = (int)number;
        }
        return NULL;
    }
    /* The size also marks the frequency setting in the lines below, so mqtt_text_max must differ
       from 32. An empty frequency is refused, while the other texts may be empty. */
    const size_t size = setting->offset == offsetof(struct mqtt_settings, frequency) ? 32 : mqtt_text_max;
    if (strlen(value) >= size || (size == 32 && !is_decimal(value))) {
        snprintf(problem, sizeof problem, size == 32 ? "%s takes MHz, e.g. 433.92" : "%s is too long",
                 setting->name);
        return problem;
    }
    strcpy(field, value);
    return NULL;
}

/* The allowed characters leave out '/', '+' and '#', so a name is exactly one level of a topic,
   and '.', which separates the parts of a key. name need not end at length. */
static bool is_switch_name(const char *name, size_t length)
{
    if (length == 0 || length > mqtt_switch_name_max) {
        return false;
    }
    for (size_t index = 0; index < length; ++index) {
        if (strchr("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-", name[index]) == NULL) {
            return false;
        }
    }
    return true;
}

/* A switch's command: JSON as the send topic takes it, or a pulse file. */
static const char *read_switch_command(const char *value, struct mqtt_command *command)
{
    /* One byte above the limit, so that a longer file gives a length past mqtt_message_max instead
       of looking like one that just fits. */
    static char text[mqtt_message_max + 1];
    size_t length = strlen(value);
    const char *payload = value;
    if (value[0] == '/') {
        FILE *file = fopen(value, "rb");
        if (file == NULL) {
            snprintf(problem, sizeof problem, "cannot read the pulse file %.200s", value);
            return problem;
        }
        length = fread(text, 1, sizeof text, file);
        fclose(file);
        payload = text;
    }
    char reason[200];
    if (mqtt_command_parse(payload, length, command, reason, sizeof reason) != 0) {
        snprintf(problem, sizeof problem, "%.200s", reason);
        return problem;
    }
    return NULL;
}

static const char *set_switch(const char *key, const char *value, struct mqtt_settings *settings)
{
    const char *name = key + strlen("switch.");
    /* For switch.lamp.on, name is lamp.on and dot points to .on, so the switch's name has 4
       characters. The last dot counts: in switch.a.b.on the name is a.b, which is_switch_name
       refuses. */
    const char *dot = strrchr(name, '.');
    const bool on = dot != NULL && strcmp(dot, ".on") == 0;
    if (dot == NULL || (!on && strcmp(dot, ".off") != 0) || !is_switch_name(name, (size_t)(dot - name))) {
        snprintf(problem, sizeof problem,
                 "%.64s: a switch is switch.NAME.on or switch.NAME.off, NAME of letters, digits, '_', '-'", key);
        return problem;
    }
    struct mqtt_switch *named = NULL;
    for (size_t index = 0; index < settings->switch_count && named == NULL; ++index) {
        /* The name in the key is not terminated, so its characters are compared and then the
           stored name's end: lamp does not match lamp2. */
        if (strncmp(settings->switches[index].name, name, (size_t)(dot - name)) == 0 &&
            settings->switches[index].name[dot - name] == '\0') {
            named = &settings->switches[index];
        }
    }
    if (named == NULL && settings->switch_count == mqtt_switches_max) {
        return "too many switches: 32 at most";
    }
    if (named == NULL) {
        named = &settings->switches[settings->switch_count++];
        memcpy(named->name, name, (size_t)(dot - name));
    }
    bool *has = on ? &named->has_on : &named->has_off;
    struct mqtt_command *command = on ? &named->on : &named->off;
    /* The same key given twice: the later line wins, and the earlier command is freed first. */
    if (*has) {
        mqtt_command_free(command);
    }
    /* The flag follows the result, so after a failure it does not vouch for a command already
       freed. */
    const char *wrong = read_switch_command(value, command);
    *has = wrong == NULL;
    return wrong;
}

/* Works inside the caller's buffer: cuts the end off in place and returns a pointer past the
   leading blanks. A carriage return goes too, so files with CRLF line ends read the same. */
static char *trim(char *text)
{
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    size_t length = strlen(text);
    while (length > 0 && strchr(" \t\r\n", text[length - 1]) != NULL) {
        text[--length] = '\0';
    }
    return text;
}

static const char *apply_line(char *line, struct mqtt_settings *settings)
{
    /* The first '=' divides the line, so a value may hold more of them. */
    char *equals = strchr(line, '=');
    if (equals == NULL) {
        return "a line is key = value";
    }
    *equals = '\0';
    const char *key = trim(line);
    const char *value = trim(equals + 1);
    if (strncmp(key, "switch.", strlen("switch.")) == 0) {
        return set_switch(key, value, settings);
    }
    const struct setting *setting = find_setting(key);
    if (setting == NULL) {
        snprintf(problem, sizeof problem, "unknown key %.64s", key);
        return problem;
    }
    return set_value(setting, value, settings);
}

static const char *read_config(const char *path, struct mqtt_settings *settings)
{
    FILE *file = fopen(path, "r");
    if (file == NULL) {
        snprintf(problem, sizeof problem, "cannot read the config file %.200s", path);
        return problem;
    }
    static char line[mqtt_message_max + 2];
    const char *wrong = NULL;
    for (unsigned number = 1; wrong == NULL && fgets(line, sizeof line, file) != NULL; ++number) {
        char *text = trim(line);
        if (text[0] != '\0' && text[0] != '#') {
            wrong = apply_line(text, settings);
        }
        if (wrong != NULL) {
            static char located[sizeof problem + 300];
            snprintf(located, sizeof located, "%.200s line %u: %s", path, number, wrong);
            wrong = located;
        }
    }
    fclose(file);
    return wrong;
}

/* The option --name-with-dashes as its key name_with_dashes. */
static const struct setting *option_setting(const char *option)
{
    char name[64];
    if (strncmp(option, "--", 2) != 0 || strlen(option) >= sizeof name + 2) {
        return NULL;
    }
    strcpy(name, option + 2);
    /* --queue-length becomes queue_length; each dash is overwritten, so the search from there
       finds the next one. */
    for (char *dash = strchr(name, '-'); dash != NULL; dash = strchr(dash, '-')) {
        *dash = '_';
    }
    return find_setting(name);
}

static const char *apply_options(int argc, char **argv, struct mqtt_settings *settings)
{
    for (int index = 1; index < argc; ++index) {
        if (strcmp(argv[index], "--help") == 0) {
            settings->help = true;
            continue;
        }
        const struct setting *setting = option_setting(argv[index]);
        /* --config has no table entry but takes a value; both are passed over here, as
           mqtt_settings_load has read the file already. */
        const bool takes_value = setting == NULL || setting->kind != flag_setting;
        if (strcmp(argv[index], "--config") != 0 && setting == NULL) {
            snprintf(problem, sizeof problem, "unknown option %.64s", argv[index]);
            return problem;
        }
        if (takes_value && index + 1 == argc) {
            snprintf(problem, sizeof problem, "%.64s needs a value", argv[index]);
            return problem;
        }
        const char *wrong = setting == NULL ? NULL : set_value(setting, takes_value ? argv[index + 1] : "true", settings);
        if (wrong != NULL) {
            return wrong;
        }
        index += takes_value ? 1 : 0;
    }
    return NULL;
}

/* Defaults that depend on others: the prefix on the host name, the client
 * id on the prefix, the port on TLS, the tools beside this program. */
static void complete(struct mqtt_settings *settings)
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
    char *slash = length > 0 ? strrchr(self, '/') : NULL;
    if (slash != NULL) {
        slash[1] = '\0';
    }
    if (settings->radiod[0] == '\0') {
        snprintf(settings->radiod, sizeof settings->radiod, "%.200sook_radiod", self);
    }
}

const char *mqtt_settings_load(int argc, char **argv, struct mqtt_settings *settings)
{
    /* Zero is the unset state that complete and the checks below look for, and it ends the switch
       names, which set_switch copies without a NUL. */
    memset(settings, 0, sizeof *settings);
    strcpy(settings->broker, "localhost");
    strcpy(settings->discovery_prefix, "homeassistant");
    /* GPIO 0 is a valid pin, so no pin is -1, which start_receiver tests for. */
    settings->dio2 = -1;
    settings->queue_length = mqtt_queue_default;
    /* The file is looked for ahead of the other options, because they have to be applied after it.
       The last --config counts. */
    for (int index = 1; index + 1 < argc; ++index) {
        if (strcmp(argv[index], "--config") == 0) {
            snprintf(settings->config, sizeof settings->config, "%s", argv[index + 1]);
        }
    }
    const char *wrong = settings->config[0] != '\0' ? read_config(settings->config, settings) : NULL;
    if (wrong == NULL) {
        wrong = apply_options(argc, argv, settings);
    }
    if (wrong == NULL && (settings->cert_file[0] != '\0') != (settings->key_file[0] != '\0')) {
        wrong = "--cert-file and --key-file go together";
    }
    if (wrong == NULL && (settings->cert_file[0] != '\0') && settings->ca_file[0] == '\0') {
        wrong = "--cert-file needs --ca-file (TLS)";
    }
    if (wrong == NULL && settings->password_file[0] != '\0' && settings->user[0] == '\0') {
        wrong = "--password-file needs --user";
    }
    /* Only after the whole file is it known whether each switch has both commands; switch_message
       relies on having them. */
    for (size_t index = 0; wrong == NULL && index < settings->switch_count; ++index) {
        const struct mqtt_switch *named = &settings->switches[index];
        if (!named->has_on || !named->has_off) {
            snprintf(problem, sizeof problem, "switch %s needs both switch.%s.on and switch.%s.off",
                     named->name, named->name, named->name);
            wrong = problem;
        }
    }
    /* After the options, so that only what is still unset gets a derived value; done even when
       something was wrong. */
    complete(settings);
    return wrong;
}

/* The result points into settings and lives as long as they do; NULL when no switch has the name. */
const struct mqtt_switch *mqtt_settings_switch(const struct mqtt_settings *settings, const char *name)
{
    for (size_t index = 0; index < settings->switch_count; ++index) {
        if (strcmp(settings->switches[index].name, name) == 0) {
            return &settings->switches[index];
        }
    }
    return NULL;
}
