// Received frames in the RF bridges' shapes.
#include "mqtt_dialects.h"

#include <cjson/cJSON.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace dialects {
namespace {

constexpr double exact_integer_max = 9007199254740992.0;  // 2^53

bool read_whole(const cJSON *object, const char *key, double max, double &value)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!cJSON_IsNumber(item) || item->valuedouble < 0 || item->valuedouble > max ||
        item->valuedouble != std::floor(item->valuedouble)) {
        return false;
    }
    value = item->valuedouble;
    return true;
}

}  // namespace

bool read_heard(const char *line, size_t length, HeardCode &heard)
{
    cJSON *frame = cJSON_ParseWithLength(line, length);
    double protocol = 0, bits = 0, pulse = 0, code = 0;
    const bool known = read_whole(frame, "protocol", 1000, protocol) && protocol > 0 &&
                       read_whole(frame, "bits", 64, bits) && read_whole(frame, "pulse_length", 1e8, pulse) &&
                       read_whole(frame, "code", exact_integer_max, code);
    const cJSON *time = cJSON_GetObjectItemCaseSensitive(frame, "time");
    if (known) {
        heard.protocol = static_cast<unsigned>(protocol);
        heard.bits = static_cast<unsigned>(bits);
        heard.pulse_us = static_cast<unsigned>(pulse);
        heard.code = static_cast<uint64_t>(code);
        heard.time = cJSON_IsString(time) ? time->valuestring : "";
    }
    cJSON_Delete(frame);
    return known;
}

std::string tasmota_received(const HeardCode &heard)
{
    char data[24];
    snprintf(data, sizeof data, "0x%" PRIX64, heard.code);
    cJSON *message = cJSON_CreateObject();
    // Tasmota's Time is to the second, without a zone.
    cJSON_AddStringToObject(message, "Time", heard.time.substr(0, heard.time.find_first_of(".Z")).c_str());
    cJSON *received = cJSON_AddObjectToObject(message, "RfReceived");
    cJSON_AddStringToObject(received, "Data", data);
    cJSON_AddNumberToObject(received, "Bits", heard.bits);
    cJSON_AddNumberToObject(received, "Protocol", heard.protocol);
    cJSON_AddNumberToObject(received, "Pulse", heard.pulse_us);
    char *text = cJSON_PrintUnformatted(message);
    std::string shaped = text != nullptr ? text : "";
    free(text);
    cJSON_Delete(message);
    return shaped;
}

std::string gateway_received(const HeardCode &heard)
{
    char text[160];
    snprintf(text, sizeof text, "{\"value\":%" PRIu64 ",\"protocol\":%u,\"length\":%u,\"delay\":%u}", heard.code,
             heard.protocol, heard.bits, heard.pulse_us);
    return text;
}

}  // namespace dialects
