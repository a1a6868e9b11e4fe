#include "send_job.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ook_args.h"
#include "ook_transmit.h"
#include "radio_client.h"
#include "whole_file.h"

namespace {

constexpr double crystal_hz = 32e6;
constexpr double default_carrier_mhz = 433.92;
constexpr size_t max_args = 64;
// RegPaLevel after reset, PA0 at +13 dBm: the driver's table leaves the
// power alone, so a send that names none gets it back from one that did.
constexpr uint8_t reset_pa_level = 0x9F;

struct ook_request request;

double seconds_of(clockid_t clock)
{
    struct timespec now {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

double monotonic_s() { return seconds_of(CLOCK_MONOTONIC); }
double wall_s() { return seconds_of(CLOCK_REALTIME); }

void replace_all(std::string &text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

bool write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0 && errno != EINTR) {
            return false;
        }
        done += wrote > 0 ? static_cast<size_t>(wrote) : 0;
    }
    return true;
}

// The frame builders' notes go to standard error, for ook_send's user;
// here the reply carries the chosen bit rate's line instead.
const char *parse_quietly(std::vector<char *> &argv, struct ook_request &parsed)
{
    fflush(stderr);
    const int kept = dup(STDERR_FILENO);
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (kept >= 0 && quiet >= 0) {
        dup2(quiet, STDERR_FILENO);
    }
    const char *wrong =
        ook_parse_arguments(static_cast<int>(argv.size() - 1), argv.data(), &parsed) == 0 ? nullptr : parsed.problem;
    fflush(stderr);
    if (kept >= 0 && quiet >= 0) {
        dup2(kept, STDERR_FILENO);
    }
    for (const int fd : {kept, quiet}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    return wrong;
}

double carrier_mhz()
{
    return request.radio.set_frequency ? request.radio.frf * (crystal_hz / (1 << 19)) / 1e6 : default_carrier_mhz;
}

}  // namespace

bool SendJob::write_pulse_text(const json::Value &message, std::string &error)
{
    const json::Value *text = message.get("pulse_text");
    pulse_path_.clear();
    if (text == nullptr) {
        return true;
    }
    if (!text->is(json::Value::Kind::string)) {
        error = "pulse_text must be a string";
        return false;
    }
    pulse_path_ = folder_ + "/pulses.ook";
    const int fd = open(pulse_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    const bool written = fd >= 0 && write_all(fd, text->text);
    if (fd >= 0) {
        close(fd);
    }
    if (!written) {
        error = "cannot keep the pulse text: " + std::string(strerror(errno));
    }
    return written;
}

// ook_send's arguments into the request; a pulse file comes as its text,
// never as a path the service would read.
bool SendJob::parse(const json::Value &message, std::string &error, const char *&reason)
{
    const json::Value *args = message.get("args");
    if (args == nullptr || !args->is(json::Value::Kind::array) || args->items.empty() ||
        args->items.size() > max_args) {
        error = "a send needs args: ook_send's options and operands, 1 to 64 strings";
        return false;
    }
    std::vector<std::string> words;
    for (const json::Value &item : args->items) {
        if (!item.is(json::Value::Kind::string)) {
            error = "every item of args must be a string";
            return false;
        }
        words.push_back(item.text);
    }
    const int pulse_index = ook_pulse_file_argument(words);
    if (pulse_index >= 0 && message.get("pulse_text") == nullptr) {
        error = "the pulse file " + words[static_cast<size_t>(pulse_index)] +
                " must come as pulse_text: the service reads no client's files";
        return false;
    }
    if (!write_pulse_text(message, error)) {
        return false;
    }
    pulse_name_ = pulse_index >= 0 ? words[static_cast<size_t>(pulse_index)] : "";
    if (pulse_index >= 0) {
        words[static_cast<size_t>(pulse_index)] = pulse_path_;
    }
    std::vector<char *> argv{const_cast<char *>("ook_send")};
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const char *wrong = parse_quietly(argv, request);
    if (!pulse_path_.empty()) {
        unlink(pulse_path_.c_str());
    }
    if (wrong == nullptr && request.help) {
        wrong = "--help is not a frame";
    }
    if (wrong != nullptr) {
        error = wrong;
        reason = request.store_failed ? "store" : "request";
        replace_all(error, pulse_path_, pulse_name_);
        return false;
    }
    if (!request.radio.set_power) {
        request.radio.set_power = true;
        request.radio.pa_level = reset_pa_level;
    }
    return true;
}

SendOutcome SendJob::run(const json::Value &message)
{
    SendOutcome outcome;
    if (!parse(message, outcome.error, outcome.reason)) {
        return outcome;
    }
    const json::Value *asked = message.get("max_air_s");
    double bound = default_max_air_s;
    if (asked != nullptr && (!asked->is(json::Value::Kind::number) || asked->number <= 0 ||
                             asked->number > highest_max_air_s)) {
        outcome.error = "max_air_s takes seconds, more than 0 and at most 60";
        return outcome;
    }
    bound = asked != nullptr ? asked->number : bound;
    const uint64_t bytes = ook_transmit_bytes(&request);
    const double bit_s = ook_transmit_bitrate(&request) / crystal_hz;
    const double air_s = static_cast<double>(bytes) * 8 * bit_s;
    char figures[320];
    if (air_s > bound) {
        snprintf(figures, sizeof figures,
                 "this frame is %.2f s on air (%llu bytes at %.0f bit/s): more than the %.2f s a send may "
                 "take (max_air_s, %g s unless given, at most %g s)",
                 air_s, static_cast<unsigned long long>(bytes), 1 / bit_s, bound, default_max_air_s,
                 highest_max_air_s);
        outcome.error = figures;
        outcome.reason = "air_time";
        return outcome;
    }
    const Band *band = DutyBudget::band_of(carrier_mhz());
    if (band != nullptr) {
        outcome.error = budget_.refusal(*band, air_s, monotonic_s());
        outcome.reason = "duty_cycle";
        if (!outcome.error.empty()) {
            return outcome;
        }
    }
    if (band != nullptr) {
        // Counted up to its end, and kept, before it goes out: a service
        // killed during the send still counts it, and the file's sync never
        // delays the listening that resumes after it.
        budget_.spend(*band, air_s, monotonic_s() + air_s);
        save_budget();
    }
    ook_transmit_prepare(&request);
    const int status = ook_transmit_sleeping(&request);
    if (status != 0) {
        outcome.error = "the host fell behind the transmitter: the FIFO ran dry, or may have; "
                        "the transmission was stopped there";
        outcome.reason = "air";
        return outcome;
    }
    snprintf(figures, sizeof figures, "\"air_s\":%.6f,\"bytes\":%llu,\"bitrate\":%.1f,\"carrier_mhz\":%.4f", air_s,
             static_cast<unsigned long long>(bytes), 1 / bit_s, carrier_mhz());
    outcome.ok = true;
    outcome.members = figures;
    if (request.chosen_bitrate[0] != '\0') {
        std::string note = request.chosen_bitrate;
        note.erase(note.find_last_not_of('\n') + 1);
        outcome.members += ",\"note\":" + json::quote(note);
    }
    return outcome;
}


std::string SendJob::budget_status() { return budget_.status_json(monotonic_s()); }

bool SendJob::keep_budget_in(const std::string &path, std::string &problem)
{
    std::string text;
    bool found = false;
    if (!read_file(path, "the last hour's air time", text, found, problem)) {
        return false;
    }
    if (found && !budget_.restore(text, monotonic_s(), wall_s(), problem)) {
        problem = "the last hour's air time in " + path + " cannot be read back (" + problem +
                  "): move it away to start from an empty budget";
        return false;
    }
    budget_path_ = path;
    return true;
}

// A budget that cannot be kept is told, not fatal: the frame is within
// the limit, only a restart would not count it.
void SendJob::save_budget()
{
    std::string problem;
    if (!budget_path_.empty() &&
        !replace_file(budget_path_, budget_.saved_text(monotonic_s(), wall_s()), "the service's folder", problem)) {
        fprintf(stderr, "ook_radiod: %s: a restart would not count this send's air time\n", problem.c_str());
    }
}
