// ook_send's presses of the two families: the fields from the command
// line, the Somfy rolling code from the store, the durations from the
// frame library, streamed by ook_frames.
#include "ook_families.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "carrier.h"
#include "command_line.h"
#include "ook_args.h"
#include "ookframe.h"
#include "somfy_store.h"

namespace {

constexpr unsigned somfy_frames = 3;   // a short press: the first frame and two repeats
constexpr unsigned switch_frames = 5;  // remotes send 4 to 8
constexpr unsigned most_frames = 256;
constexpr size_t press_capacity = 1 << 16;

int32_t press_us[press_capacity];

unsigned frames_of(const ook_repetition *repetition, unsigned fallback)
{
    return repetition->repeat != 0 ? repetition->repeat : fallback;
}

int send_press(const ookframe_durations &press, ook_request *request)
{
    const ook_repetition once = {1, -1, 1};
    return ook_durations_frame(press.us, press.count, &once, request);
}

// A test's way to stop the sender between the store and the air, where it
// can be killed: the rolling code is taken, nothing is sent yet.
void stop_after_store_for_tests()
{
    if (std::getenv("RFM69_OOK_TEST_STOP_AFTER_STORE") != nullptr) {
        raise(SIGSTOP);
    }
}

// An address: decimal or 0x hex, as the frame library reads a code.
bool parse_address(const char *text, uint64_t most, uint64_t *value)
{
    return text != nullptr && ookframe_parse_code(text, value, nullptr, 0) == 0 && *value <= most;
}

// A unit or a level: decimal digits alone.
bool parse_small(const char *text, unsigned long most, unsigned long *value)
{
    return text != nullptr && command_line_whole(text, 0, most, value);
}

const char *switch_command(const char *command, ookframe_switch *fields)
{
    constexpr char dim[] = "dim:";
    unsigned long level = 0;
    if (command != nullptr && std::strcmp(command, "on") == 0) {
        fields->on = 1;
    } else if (command != nullptr && std::strcmp(command, "off") == 0) {
        fields->on = 0;
    } else if (command != nullptr && std::strncmp(command, dim, sizeof dim - 1) == 0 &&
               parse_small(command + sizeof dim - 1, OOKFRAME_SWITCH_LEVEL_MAX, &level)) {
        fields->dim = 1;
        fields->level = static_cast<uint8_t>(level);
    } else {
        return "--command with --switch takes on, off or dim:LEVEL (0 to 15), e.g. --command dim:8";
    }
    return nullptr;
}

// What is wrong, in the request's own buffer.
int refuse(ook_request *request, const char *wrong)
{
    std::snprintf(request->problem, sizeof request->problem, "%s", wrong);
    return -1;
}

}  // namespace

int ook_somfy_frame(const char *name, const char *command, const ook_repetition *repetition,
                    ook_request *request)
{
    unsigned code = 0;
    if (command == nullptr || ookframe_somfy_command_of(command, &code, nullptr, 0) != 0) {
        return refuse(request, "--command with --somfy takes up, down, my, prog, my-up, my-down, up-down, "
                               "sun-flag or flag, e.g. --command up");
    }
    if (!somfy_name_valid(name)) {
        return refuse(request, "--somfy takes a remote's name of 1 to 64 letters, digits, '.', '_' or '-', "
                               "e.g. --somfy living-room");
    }
    const unsigned frames = frames_of(repetition, somfy_frames);
    if (repetition->gap_us >= 0 || frames > most_frames) {
        return refuse(request,
                      "--somfy sends 1 to 256 frames a press (--repeat), each with its own gap (no --gap)");
    }
    SomfyRemote remote;
    std::string failure;
    if (!somfy_press(somfy_state_folder(), name, remote, failure)) {
        request->store_failed = true;
        return refuse(request, failure.c_str());
    }
    stop_after_store_for_tests();
    const ookframe_somfy fields = somfy_press_fields(remote, code);
    ookframe_durations press = {press_us, press_capacity, 0, nullptr, 0, 0};
    if (ookframe_somfy_press(&fields, frames - 1, &press, request->problem, sizeof request->problem) != 0) {
        return -1;
    }
    if (!request->radio.set_frequency) {
        carrier_frf("433.42", static_cast<int>(OOKFRAME_SOMFY_KHZ) / 1000.0, &request->radio.frf, request->problem,
                    sizeof request->problem);
        request->radio.set_frequency = true;
    }
    std::fprintf(stderr, "ook_send: Somfy remote %s, address 0x%06lx, rolling code %u, %s\n", name,
            static_cast<unsigned long>(remote.address), static_cast<unsigned>(remote.counter), command);
    return send_press(press, request);
}

int ook_switch_frame(const char *address, const char *unit, const char *command,
                     const ook_repetition *repetition, ook_request *request)
{
    ookframe_switch fields = {};
    uint64_t value = 0;
    unsigned long unit_number = 0;
    if (!parse_address(address, OOKFRAME_SWITCH_ADDRESS_MAX, &value)) {
        return refuse(request, "--switch takes a 26-bit address, decimal or 0x hex (0 to 0x3ffffff), "
                               "e.g. --switch 0x1234567");
    }
    fields.address = static_cast<uint32_t>(value);
    if (unit != nullptr && std::strcmp(unit, "all") == 0) {
        fields.group = 1;
    } else if (parse_small(unit, OOKFRAME_SWITCH_UNIT_MAX, &unit_number)) {
        fields.unit = static_cast<uint8_t>(unit_number);
    } else {
        return refuse(request, "--unit takes 0 to 15 or all, e.g. --unit 0");
    }
    const char *wrong = switch_command(command, &fields);
    const unsigned frames = frames_of(repetition, switch_frames);
    if (wrong == nullptr && (repetition->gap_us >= 0 || frames > most_frames - 1)) {
        wrong = "--switch sends 1 to 255 frames a press (--repeat), each with its own pause (no --gap)";
    }
    if (wrong != nullptr) {
        return refuse(request, wrong);
    }
    ookframe_durations press = {press_us, press_capacity, 0, nullptr, 0, 0};
    if (ookframe_switch_press(&fields, frames, &press, request->problem, sizeof request->problem) != 0) {
        return -1;
    }
    return send_press(press, request);
}
