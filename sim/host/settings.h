// The preloaded board's settings, read from the SIMBOARD_ environment
// variables before the host runs.
#ifndef SIMBOARD_HOST_SETTINGS_H
#define SIMBOARD_HOST_SETTINGS_H

#include <optional>
#include <string>
#include <vector>

#include "devices/air_input.h"
#include "devices/rfm69_receiver.h"
#include "probes/report_facts.h"

namespace simboard {

constexpr const char settings_prefix[] = "SIMBOARD_";

// The device files SIMBOARD_DEVICES names, as the board calls them.
struct DeviceName {
    const char *name;
    const char *path;
};
constexpr DeviceName device_names[] = {
    {"mem", "/dev/mem"},           {"gpiomem", "/dev/gpiomem"},   {"gpiomem0", "/dev/gpiomem0"},
    {"gpiomem1", "/dev/gpiomem1"}, {"gpiomem2", "/dev/gpiomem2"}, {"gpiomem3", "/dev/gpiomem3"},
    {"gpiomem4", "/dev/gpiomem4"}, {"gpiochip", "/dev/gpiochip"},
};

struct Settings {
    simboard::ReportSetup report;
    const char *soc = "pi3";
    std::vector<const char *> open_devices;  // paths; the others are refused
    bool devices_given = false;
    unsigned faults = 0;
    std::vector<unsigned> record_pins;
    bool record_pins_given = false;
    std::string report_path;
    std::string json_path;
    std::string iq_dependent;  // the first IQ_ setting given, for its refusal
    std::string iq_offset;     // the IQ_OFFSET setting as given
    simboard::AirInputSettings air_in;  // empty path: silent air
    std::string air_in_dependent;       // the first AIR_IN_ setting given, for its refusal
    std::optional<unsigned> dio2 = simboard::dio2_default_pin;
};

// Every SIMBOARD_ variable of the environment, each by its parser; a
// variable the board does not know, a value it cannot take or settings
// that do not go together end the process (refuse_setting).
Settings read_settings(char **environment);

// "simboard: ASSIGNMENT: PROBLEM" on standard error, and exit status 2.
[[noreturn]] void refuse_setting(const char *assignment, const char *problem);

}  // namespace simboard

#endif
