#include "send_client.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "radio_client.h"
#include "radio_place.h"

namespace {

int say(const std::string &problem)
{
    fprintf(stderr, "ook_send: %s\n", problem.c_str());
    return 1;
}

}  // namespace

int ook_send_through_service(int argc, char **argv, int *status)
{
    RadioClient client;
    std::string problem;
    const int found = client.connect(nullptr, problem);
    if (found == 0) {
        return 0;
    }
    if (found < 0) {
        *status = say(problem);
        return 1;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int pulse_index = pulse_file_argument(args);
    std::string text;
    if (pulse_index >= 0) {
        std::ifstream file(args[static_cast<size_t>(pulse_index)], std::ios::binary);
        std::ostringstream whole;
        whole << file.rdbuf();
        text = whole.str();
    }
    RadioMessage reply;
    if (!client.send(args, pulse_index >= 0 ? &text : nullptr, 0, reply, problem)) {
        *status = say(problem);
    } else {
        *status = reply.ok ? 0 : say(reply.error);
    }
    return 1;
}

int ook_send_hold_radio(void)
{
    static radio_place::Lock locks[2];
    const std::vector<std::string> sockets = radio_place::client_sockets(nullptr);
    const std::string own = radio_place::service_socket(nullptr);
    size_t taken = 0;
    for (const std::string &socket_path : sockets) {
        std::string problem;
        const bool is_own = socket_path == own;
        if (is_own && !radio_place::make_folder(socket_path, problem)) {
            return say(problem) - 1;
        }
        if (!locks[taken].take(radio_place::lock_path(socket_path), problem)) {
            // Another user's system folder may not be ours to lock in; a holder always counts.
            if (is_own || problem.rfind("the radio is held", 0) == 0) {
                return say(problem) - 1;
            }
            continue;
        }
        ++taken;
    }
    return 1;
}
