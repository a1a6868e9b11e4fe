// ook_receive: listens with the RFM69 in continuous OOK receive and reports
// each frame the listener finishes: a line of JSON on standard output, and
// a packet of an rtl_433 pulse file. The arguments are checked before the
// library is called: the library ends the process on bad input. When the
// radio service runs, the frames come from its listener instead.
#include <algorithm>
#include <cstdio>
#include <string>

#include "tool_version.h"
#include "edges.h"
#include "listener.h"
#include "outputs.h"
#include "radio_driver.h"
#include "radio_signals.h"
#include "receive_args.h"
#include "receive_client.h"

namespace {

constexpr int exit_usage = 2;
constexpr int exit_failure = 1;
constexpr uint64_t ms_ns = 1000000;
constexpr int longest_wait_ms = 1000;

int usage_error(const std::string &problem)
{
    fprintf(stderr, "ook_receive: %s\n%sTry 'ook_receive --help' for the options and examples.\n", problem.c_str(),
            receive_usage_line);
    return exit_usage;
}

// How a run ends: frames counted, the time limits, the last frame's time.
class RunLimits {
public:
    RunLimits(const ReceiveRequest &request, uint64_t start_ns)
        : request_(request), start_ns_(start_ns), last_frame_ns_(start_ns)
    {
    }

    void frame_came(uint64_t now_ns)
    {
        ++frames_;
        last_frame_ns_ = now_ns;
    }

    bool enough() const { return request_.frames != 0 && frames_ >= request_.frames; }
    bool frames_came() const { return frames_ != 0; }

    // The time to wait for the next frame; ended (true) when a limit passed.
    bool ended(uint64_t now_ns, int &wait_ms) const
    {
        uint64_t until = now_ns + longest_wait_ms * ms_ns;
        if (request_.duration_ns != 0) {
            until = std::min(until, start_ns_ + request_.duration_ns);
        }
        if (request_.timeout_ns != 0) {
            until = std::min(until, last_frame_ns_ + request_.timeout_ns);
        }
        if (until <= now_ns) {
            return true;
        }
        wait_ms = static_cast<int>((until - now_ns + ms_ns - 1) / ms_ns);
        return false;
    }

private:
    const ReceiveRequest &request_;
    uint64_t start_ns_;
    uint64_t last_frame_ns_;
    uint64_t frames_ = 0;
};

// Frames until a limit: "" at a normal end, else the problem. The source is
// a Listener of this process's or the radio service's (ServiceFrames).
template <typename FrameSource>
std::string listen(FrameSource &listener, const ReceiveRequest &request, Outputs &outputs)
{
    RunLimits limits(request, monotonic_ns());
    std::string json;
    std::string pulses;
    std::string problem;
    int wait_ms = 0;
    while (!limits.enough() && !limits.ended(monotonic_ns(), wait_ms)) {
        radio_signals_end_if_caught();
        const int got = listener.next_frame(wait_ms, json, pulses, problem);
        if (got < 0 || (got == 1 && !outputs.frame(json, pulses, problem))) {
            return problem;
        }
        if (got == 1) {
            limits.frame_came(monotonic_ns());
        }
    }
    if (!limits.enough() && request.timeout_ns != 0 && !limits.frames_came()) {
        char text[256];
        snprintf(text, sizeof text,
                 "no edge on GPIO %u in %.3f s: check the wire from the module's DIO2 to GPIO %u, "
                 "the frequency and the threshold (--threshold)",
                 request.listen.dio2, static_cast<double>(request.timeout_ns) / 1e9, request.listen.dio2);
        return text;
    }
    return "";
}

}  // namespace

int main(int argc, char **argv)
{
    if (tool_asks_version(argc, argv)) {
        fputs(TOOL_VERSION_LINE("ook_receive"), stdout);
        return 0;
    }
    static ReceiveRequest request;
    std::string problem = receive_parse_arguments(argc, argv, request);
    if (!problem.empty()) {
        return usage_error(problem);
    }
    if (request.help) {
        fputs(receive_help().c_str(), stdout);
        return 0;
    }
    static Outputs outputs;
    static Listener listener;
    if (!outputs.move_trace(request.trace_file, problem) || !outputs.open_pulse_file(request.pulse_file, problem)) {
        return usage_error(problem);
    }
    static ServiceFrames service;
    const int served = service.subscribe(argc, argv, problem);
    if (served > 0) {
        if (!service.note().empty()) {
            fprintf(stderr, "ook_receive: %s\n", service.note().c_str());
        }
        problem = listen(service, request, outputs);
    }
    if (served != 0) {
        if (!problem.empty()) {
            fprintf(stderr, "ook_receive: %s\n", problem.c_str());
        }
        return problem.empty() ? 0 : exit_failure;
    }
    if (!listener.prepare(request.listen, problem)) {
        return usage_error(problem);
    }
    if (!receive_hold_radio(problem)) {
        fprintf(stderr, "ook_receive: %s\n", problem.c_str());
        return exit_failure;
    }
    if (!listener.note().empty()) {
        fprintf(stderr, "ook_receive: %s\n", listener.note().c_str());
    }

    radio_signals_catch();
    radio_signals_host_ends();
    radio_init();
    radio_signals_radio_on();
    if (listener.start(request.listen, problem)) {
        problem = listen(listener, request, outputs);
    }
    radio_signals_end_if_caught();
    listener.stop();
    radio_finished();
    radio_signals_radio_off();
    radio_signals_end_if_caught();
    if (!problem.empty()) {
        fprintf(stderr, "ook_receive: %s\n", problem.c_str());
        return exit_failure;
    }
    return 0;
}
