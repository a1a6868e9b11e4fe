// The RF bridges' dialects: what Tasmota and OpenMQTTGateway publish for a
// frame heard, made from the line ook_receive prints for it.
#ifndef MQTT_DIALECTS_H
#define MQTT_DIALECTS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dialects {

// A frame heard whose pulse-length protocol was recognised.
struct HeardCode {
    unsigned protocol = 0, bits = 0, pulse_us = 0;
    uint64_t code = 0;
    std::string time;  // the frame's time, UTC, as ook_receive wrote it
};

// false when the line names no protocol (or a code past 2^53, which its
// JSON number cannot carry exactly).
bool read_heard(const char *line, size_t length, HeardCode &heard);

// Tasmota's tele/TOPIC/RESULT: {"Time":..,"RfReceived":{"Data":"0x..","Bits":..,"Protocol":..,"Pulse":..}}
std::string tasmota_received(const HeardCode &heard);

// OpenMQTTGateway's 433toMQTT: {"value":..,"protocol":..,"length":..,"delay":..}
std::string gateway_received(const HeardCode &heard);

}  // namespace dialects

#endif
