// Parsing ook_receive's command line.
#include "receive_args.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

const std::vector<std::string> &run_option_names()
{
    static const std::vector<std::string> names = {"--frames", "--timeout", "--duration", "-w", "--trace"};
    return names;
}

bool seconds(const std::string &text, uint64_t &ns)
{
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos || *end != '\0' ||
        value < 0.001 || value > 86400) {
        return false;
    }
    ns = static_cast<uint64_t>(std::llround(value * 1e9));
    return true;
}

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string take_run_option(const std::string &name, const std::string &value, ReceiveRequest &request)
{
    if (name == "--frames") {
        char *end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || number < 1 ||
            number > 1e9) {
            return "--frames takes 1 to 1000000000, e.g. --frames 3";
        }
        request.frames = static_cast<uint64_t>(number);
    } else if (name == "--timeout") {
        if (!seconds(value, request.timeout_ns)) {
            return "--timeout takes seconds, 0.001 to 86400, e.g. --timeout 10";
        }
    } else if (name == "--duration") {
        if (!seconds(value, request.duration_ns)) {
            return "--duration takes seconds, 0.001 to 86400, e.g. --duration 60";
        }
    } else if (name == "-w") {
        if (value != "-" && !ends_with(value, ".ook")) {
            return "-w takes a file name ending in .ook, or - for standard output, e.g. -w remote.ook";
        }
        request.pulse_file = value;
    } else if (value.empty()) {
        return "--trace takes a file name, e.g. --trace trace.txt";
    } else {
        request.trace_file = value;
    }
    return "";
}

bool known(const std::vector<std::string> &names, const std::string &argument, size_t &length)
{
    for (const std::string &name : names) {
        if (argument.compare(0, name.size(), name) == 0 &&
            (argument.size() == name.size() || argument[name.size()] == '=')) {
            length = name.size();
            return true;
        }
    }
    return false;
}

}  // namespace

const char receive_usage_line[] = "usage: ook_receive [OPTIONS]\n";

std::string receive_help()
{
    return std::string(
               "usage: ook_receive [OPTIONS]\n"
               "Listens with the RFM69 in continuous OOK receive, times the edges of its DIO2\n"
               "pin (wired to a GPIO), cleans them of glitches, parts them into frames and\n"
               "prints one line of JSON a frame on standard output (the driver's trace goes\n"
               "to standard error): the time, RSSI, pulses and gaps in us, rtl_433's kind of\n"
               "guess (modulation, short, long, gap, reset, {N}hex rows) and the pulse-length\n"
               "protocol 1 to 12 when one matches.\n"
               "\n"
               "Options; without them: the driver's carrier (433.92 MHz), 200 kHz of\n"
               "bandwidth, the chip's peak threshold over the measured noise floor, DIO2 on\n"
               "GPIO 24 (header pin 18), frames parted at ten times their longest pulse:\n") +
           listen_options_help +
           "  --frames N        end after N frames, 1 to 1000000000; e.g. --frames 3\n"
           "  --timeout S       end S seconds after the last frame (or the start): status\n"
           "                    0 when a frame came, else 1; 0.001 to 86400; e.g. --timeout 10\n"
           "  --duration S      end after S seconds in all, 0.001 to 86400; e.g. --duration 60\n"
           "  -w FILE.ook       append each frame to an rtl_433 pulse file, which rtl_433 -r\n"
           "                    decodes and ook_send replays; - writes it to standard\n"
           "                    output in place of the JSON; e.g. -w remote.ook, or\n"
           "                    ook_receive -w - | rtl_433 -r ook:-\n"
           "  --trace FILE      the driver's trace into FILE; e.g. --trace trace.txt\n"
           "  --help            this text; e.g. ook_receive --help\n";
}

std::string receive_parse_arguments(int argc, char **argv, ReceiveRequest &request)
{
    request = ReceiveRequest{};
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--help") {
            request.help = true;
            return "";
        }
        size_t length = 0;
        const bool listening = known(listen_option_names(), argument, length);
        if (!listening && !known(run_option_names(), argument, length)) {
            return (argument[0] == '-' ? "unknown option " : "unexpected argument ") + argument.substr(0, 200) +
                   " (see --help)";
        }
        const std::string name = argument.substr(0, length);
        std::string value;
        if (length < argument.size()) {
            value = argument.substr(length + 1);
        } else if (index + 1 < argc) {
            value = argv[++index];
        } else {
            return name + " needs a value (see --help)";
        }
        std::string problem;
        if (listening) {
            if (take_listen_option(name, value, request.listen, problem) != OptionTaken::taken) {
                return problem;
            }
        } else if (!(problem = take_run_option(name, value, request)).empty()) {
            return problem;
        }
    }
    return "";
}
