// Parsing ook_receive's command line.
#include "receive_args.h"

#include "command_line.h"
#include "tool_version.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

const std::vector<std::string> &run_option_names()
{
    static const std::vector<std::string> names = {"--frames", "--timeout", "--duration", "-w", "--trace"};
    return names;
}

bool seconds(const std::string &text, uint64_t &ns)
{
    double value = 0;
    if (!command_line_unsigned_real(text.c_str(), &value) || value < 0.001 || value > 86400) {
        return false;
    }
    ns = static_cast<uint64_t>(std::llround(value * 1e9));
    return true;
}

std::string take_run_option(const std::string &name, const std::string &value, ReceiveRequest &request)
{
    if (name == "--frames") {
        unsigned long frames = 0;
        if (!command_line_whole(value.c_str(), 1, 1000000000, &frames)) {
            return "--frames takes 1 to 1000000000, e.g. --frames 3";
        }
        request.frames = frames;
    } else if (name == "--timeout") {
        if (!seconds(value, request.timeout_ns)) {
            return "--timeout takes seconds, 0.001 to 86400, e.g. --timeout 10";
        }
    } else if (name == "--duration") {
        if (!seconds(value, request.duration_ns)) {
            return "--duration takes seconds, 0.001 to 86400, e.g. --duration 60";
        }
    } else if (name == "-w") {
        const bool named = value.size() > strlen(".ook") && command_line_ends_with(value.c_str(), ".ook");
        if (value != "-" && !named) {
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

const std::vector<std::string> &option_names()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all = listen_option_names();
        all.insert(all.end(), run_option_names().begin(), run_option_names().end());
        return all;
    }();
    return names;
}

bool is_listen_option(const std::string &name)
{
    const std::vector<std::string> &names = listen_option_names();
    return std::find(names.begin(), names.end(), name) != names.end();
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
           "  --help            this text, also -h; e.g. ook_receive --help\n"
           "  --version         the version, alone: ook_receive --version\n";
}

std::string receive_parse_arguments(int argc, char **argv, ReceiveRequest &request)
{
    request = ReceiveRequest{};
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (tool_asks_help(argument.c_str())) {
            request.help = true;
            return "";
        }
        if (argument[0] != '-') {
            return "unexpected argument " + argument.substr(0, 200) + " (see --help)";
        }
        std::string name;
        std::string value;
        std::string problem = take_named_option(argc, argv, index, option_names(), name, value);
        if (!problem.empty()) {
            return problem;
        }
        if (is_listen_option(name)) {
            if (take_listen_option(name, value, request.listen, problem) != OptionTaken::taken) {
                return problem;
            }
        } else if (!(problem = take_run_option(name, value, request)).empty()) {
            return problem;
        }
    }
    return "";
}
