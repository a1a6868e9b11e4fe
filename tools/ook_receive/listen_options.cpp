// The listening options: the receiver's registers, the DIO2 pin and the
// way its edges are timed, how edges are cleaned and frames part.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "carrier.h"
#include "command_line.h"
#include "listen_settings.h"
#include "listener.h"
#include "radio_pins.h"
#include "rfm69_registers.h"

namespace {

bool take_frequency(const std::string &text, ListenOptions &options, std::string &problem)
{
    double mhz = 0;
    if (!command_line_decimal(text.c_str(), false, &mhz) || mhz > 1e6) {
        problem = "--frequency takes MHz, e.g. --frequency 433.92";
        return false;
    }
    char wrong[256];
    uint32_t frf = 0;
    if (carrier_frf(text.c_str(), mhz, &frf, wrong, sizeof wrong) != nullptr) {
        problem = wrong;
        return false;
    }
    options.frf = frf;
    return true;
}

bool take_bandwidth(const std::string &text, ListenOptions &options, std::string &problem)
{
    double khz = 0;
    if (!command_line_decimal(text.c_str(), false, &khz) || khz < 1.3 || khz > 250) {
        problem = "--bandwidth takes 1.3 to 250 kHz, e.g. --bandwidth 100";
        return false;
    }
    options.rx_bw = rx_bw_at_least(khz);
    return true;
}

bool take_threshold(const std::string &text, ListenOptions &options, std::string &problem)
{
    unsigned long db = 0;
    if (text == "peak") {
        options.ook_peak.reset();  // the default: peak over the measured floor
        return true;
    }
    if (text == "average") {
        options.ook_peak = OOKPEAK_TYPE_AVERAGE;
        return true;
    }
    if (text.rfind("fixed:", 0) == 0 && command_line_whole(text.c_str() + 6, 0, 255, &db)) {
        options.ook_peak = OOKPEAK_TYPE_FIXED;
        options.ook_fix = static_cast<uint8_t>(db);
        return true;
    }
    problem = "--threshold takes fixed:DB (0 to 255), peak or average, e.g. --threshold fixed:20";
    return false;
}

bool take_dio2(const std::string &text, ListenOptions &options, std::string &problem)
{
    unsigned long pin = 0;
    if (!command_line_whole(text.c_str(), 0, radio_header_gpio_max, &pin)) {
        problem = "--dio2 takes a GPIO number, 0 to 27, e.g. --dio2 24";
        return false;
    }
    if (radio_pin_taken(static_cast<long>(pin))) {
        problem = "--dio2 " + text +
                  " is one of the radio's pins (7, 9, 10, 11, 22, 25, 27): wire DIO2 to another, e.g. --dio2 24";
        return false;
    }
    options.dio2 = static_cast<uint8_t>(pin);
    return true;
}

bool take_whole(const std::string &text, unsigned long low, unsigned long high, const char *wrong, uint32_t &out,
                std::string &problem)
{
    unsigned long number = 0;
    if (!command_line_whole(text.c_str(), low, high, &number)) {
        problem = wrong;
        return false;
    }
    out = static_cast<uint32_t>(number);
    return true;
}

bool take_edges(const std::string &text, ListenOptions &options, std::string &problem)
{
    if (text != "level" && text != "events") {
        problem = "--edges takes level or events, e.g. --edges events";
        return false;
    }
    options.edges = text == "level" ? EdgeWay::level : EdgeWay::events;
    return true;
}

}  // namespace

uint8_t rx_bw_at_least(double khz)
{
    static const unsigned mantissas[] = {16, 20, 24};
    double chosen = 0;
    uint8_t rx_bw = 0;
    for (unsigned exponent = 0; exponent < 8; ++exponent) {
        for (unsigned m = 0; m < 3; ++m) {
            const double setting = 32000.0 / (mantissas[m] * static_cast<double>(1u << (exponent + 3)));
            if (setting >= khz * 0.999 && (chosen == 0 || setting < chosen)) {
                chosen = setting;
                rx_bw = static_cast<uint8_t>(RXBW_DCC_DEFAULT | m << 3 | exponent);
            }
        }
    }
    return rx_bw;
}

double rx_bw_hz(uint8_t rx_bw)
{
    const unsigned mantissa = 16 + 4 * ((rx_bw >> 3) & 3);
    return 32e6 / (mantissa * std::pow(2.0, (rx_bw & 7) + 3));
}

const std::vector<std::string> &listen_option_names()
{
    static const std::vector<std::string> names = {"--frequency", "--bandwidth", "--threshold", "--dio2",
                                                   "--reset-gap", "--min-pulse", "--edges"};
    return names;
}

OptionTaken take_listen_option(const std::string &name, const std::string &value, ListenOptions &options,
                               std::string &problem)
{
    bool fine = true;
    uint32_t number = 0;
    if (name == "--frequency") {
        fine = take_frequency(value, options, problem);
    } else if (name == "--bandwidth") {
        fine = take_bandwidth(value, options, problem);
    } else if (name == "--threshold") {
        fine = take_threshold(value, options, problem);
    } else if (name == "--dio2") {
        fine = take_dio2(value, options, problem);
    } else if (name == "--reset-gap") {
        fine = take_whole(value, 100, 1000000, "--reset-gap takes 100 to 1000000 us, e.g. --reset-gap 5000", number,
                          problem);
        options.reset_gap_us = number;
    } else if (name == "--min-pulse") {
        fine = take_whole(value, 0, 5000, "--min-pulse takes 0 to 5000 us, e.g. --min-pulse 40", number, problem);
        options.min_pulse_us = number;
    } else if (name == "--edges") {
        fine = take_edges(value, options, problem);
    } else {
        return OptionTaken::other;
    }
    return fine ? OptionTaken::taken : OptionTaken::wrong;
}

std::string take_named_option(int argc, char **argv, int &index, const std::vector<std::string> &names,
                              std::string &name, std::string &value)
{
    std::vector<const char *> values(names.size(), nullptr);
    std::vector<command_line_option> table;
    for (size_t n = 0; n < names.size(); ++n) {
        table.push_back({names[n].c_str(), &values[n], nullptr});
    }
    char problem[300];
    if (command_line_take_option(argc, argv, &index, table.data(), table.size(), problem, sizeof problem) != 0) {
        return problem;
    }
    for (size_t n = 0; n < names.size(); ++n) {
        if (values[n] != nullptr) {
            name = names[n];
            value = values[n];
        }
    }
    return "";
}

bool parse_listen_options(const std::vector<std::string> &arguments, ListenOptions &options, std::string &problem)
{
    std::vector<std::string> words = arguments;
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    const int count = static_cast<int>(argv.size());
    for (int index = 0; index < count; ++index) {
        std::string name;
        std::string value;
        problem = take_named_option(count, argv.data(), index, listen_option_names(), name, value);
        if (!problem.empty() || take_listen_option(name, value, options, problem) != OptionTaken::taken) {
            return false;
        }
    }
    return true;
}

const char listen_options_help[] =
    "  --frequency MHz   the carrier, in the synthesizer's bands 290 to 340, 424 to\n"
    "                    510 or 862 to 1020 MHz; e.g. --frequency 433.92\n"
    "  --bandwidth KHZ   the receive bandwidth, 1.3 to 250 kHz (the chip's nearest\n"
    "                    setting at or above it); e.g. --bandwidth 100\n"
    "  --threshold T     the OOK threshold: peak (over the measured noise floor),\n"
    "                    fixed:DB (0 to 255 dB) or average; e.g. --threshold fixed:20\n"
    "  --dio2 PIN        the GPIO wired to DIO2, 0 to 27, not one of the radio's\n"
    "                    (7, 9, 10, 11, 22, 25, 27); e.g. --dio2 23\n"
    "  --reset-gap US    a gap this long ends a frame, 100 to 1000000 us (without\n"
    "                    it: ten times the frame's longest pulse, 10 to 100 ms);\n"
    "                    e.g. --reset-gap 30000\n"
    "  --min-pulse US    pulses and gaps no longer are glitches, joined to their\n"
    "                    neighbours, 0 (none) to 5000 us (without it: from the\n"
    "                    bandwidth, 80 us at 200 kHz); e.g. --min-pulse 60\n"
    "  --edges WAY       how edges are timed: events (the GPIO character device's\n"
    "                    edge events, with the kernel's time stamps: no busy core)\n"
    "                    or level (reading the pin in a loop: any way to the pins,\n"
    "                    one core busy); without it events where the header's chip\n"
    "                    gives them, else level; e.g. --edges level\n";
