#include "send_client.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ook_args.h"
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
    const int pulse_index = ook_pulse_file_argument(args);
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
        const json::Value *reason = reply.value.get("reason");
        const bool bad_arguments = reason != nullptr && reason->is(json::Value::Kind::string) && reason->text == "request";
        *status = reply.ok ? 0 : bad_arguments ? ook_usage_failure(reply.error.c_str()) : say(reply.error);
    }
    return 1;
}

int ook_send_hold_radio()
{
    std::string problem;
    return radio_place::hold_radio(problem) ? 1 : say(problem) - 1;
}
