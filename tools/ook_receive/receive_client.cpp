#include "receive_client.h"

#include <cstring>
#include <vector>

#include "listener.h"
#include "radio_place.h"

namespace {

// The listening options among ook_receive's arguments, each with its value.
std::vector<std::string> listening_arguments(int argc, char **argv)
{
    std::vector<std::string> taken;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--") {
            break;
        }
        const std::string name = argument.substr(0, argument.find('='));
        for (const std::string &known : listen_option_names()) {
            if (name != known) {
                continue;
            }
            taken.push_back(argument);
            if (argument.find('=') == std::string::npos && index + 1 < argc) {
                taken.push_back(argv[++index]);
            }
        }
    }
    return taken;
}

}  // namespace

int ServiceFrames::subscribe(int argc, char **argv, std::string &problem)
{
    const int found = client_.connect(nullptr, problem);
    if (found <= 0) {
        return found;
    }
    return client_.subscribe(listening_arguments(argc, argv), problem) ? 1 : -1;
}

bool receive_hold_radio(std::string &problem) { return radio_place::hold_radio(problem); }
