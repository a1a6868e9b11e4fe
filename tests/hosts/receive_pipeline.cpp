// ook_receive's frames from given edges instead of a pin: the glitch
// filter, the splitter and the frame output of the listener, fed signed
// durations in microseconds (> 0 carrier on) as the edges a listener would
// time, the line low at the start (high with -high); then quiet until every
// frame has ended. Each frame's JSON line on standard output, its packet
// in the pulse file of -w. -r RESET_GAP_US fixes the reset gap (else it
// adapts), -m MIN_US the glitch filter's minimum (else 0, none), -wake US
// the time between the listener's wake-ups (else 100 us: a busy machine
// wakes it late).
//
//     receive_pipeline [-w FILE.ook] [-r US] [-m US] [-wake US] [-high] DURATION...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "frame_output.h"
#include "glitch_filter.h"
#include "splitter.h"

namespace {

struct Pipeline {
    std::optional<uint32_t> reset_gap_us;
    uint64_t min_ns = 0;
    uint64_t wake_ns = 100000;
    int start_level = 0;
    FILE *pulse_file = nullptr;
};

int options(int argc, char **argv, Pipeline &p)
{
    int index = 1;
    for (; index < argc && argv[index][0] == '-' && argv[index][1] >= 'a'; ++index) {
        const bool valued = index + 1 < argc;
        if (strcmp(argv[index], "-high") == 0) {
            p.start_level = 1;
        } else if (strcmp(argv[index], "-r") == 0 && valued) {
            p.reset_gap_us = static_cast<uint32_t>(strtoul(argv[++index], nullptr, 10));
        } else if (strcmp(argv[index], "-wake") == 0 && valued) {
            p.wake_ns = 1000u * strtoull(argv[++index], nullptr, 10);
        } else if (strcmp(argv[index], "-m") == 0 && valued) {
            p.min_ns = 1000u * strtoull(argv[++index], nullptr, 10);
        } else if (strcmp(argv[index], "-w") == 0 && valued) {
            p.pulse_file = fopen(argv[++index], "w");
            if (p.pulse_file == nullptr) {
                return -1;
            }
            fputs(pulse_file_header, p.pulse_file);
        } else {
            return -1;
        }
    }
    return index;
}

void report(const Splitter &splitter, const Pipeline &p)
{
    printf("%s\n", frame_json(splitter.finished(), TimeAnchor{}, -60).c_str());
    if (p.pulse_file != nullptr) {
        fputs(frame_pulses(splitter.finished()).c_str(), p.pulse_file);
    }
}

// Time passes to until in steps of the wake-up time, as a listener's
// wake-ups would.
uint64_t pass_time(uint64_t from, uint64_t until, GlitchFilter &filter, Splitter &splitter, const Pipeline &p)
{
    for (uint64_t now = from; now <= until; now += p.wake_ns) {
        const std::optional<Edge> clean = filter.quiet(now);
        if ((clean && splitter.edge(*clean)) || (!filter.deadline() && splitter.quiet(now))) {
            report(splitter, p);
        }
    }
    return until;
}

}  // namespace

int main(int argc, char **argv)
{
    Pipeline p;
    const int first = options(argc, argv, p);
    if (first < 0) {
        return 2;
    }
    GlitchFilter filter;
    Splitter splitter(p.reset_gap_us);
    uint64_t at_ns = 1000000000u;
    filter.start(p.start_level, p.min_ns);
    splitter.start(p.start_level);
    for (int index = first; index < argc; ++index) {
        const long us = strtol(argv[index], nullptr, 10);
        const std::optional<Edge> clean = filter.edge({us > 0 ? 1 : 0, at_ns});
        if (clean && splitter.edge(*clean)) {
            report(splitter, p);
        }
        const uint64_t next = at_ns + 1000u * static_cast<uint64_t>(us > 0 ? us : -us);
        at_ns = pass_time(at_ns + 100000, next - 1, filter, splitter, p) + 1;
    }
    const std::optional<Edge> clean = filter.edge({0, at_ns});
    if (clean && splitter.edge(*clean)) {
        report(splitter, p);
    }
    pass_time(at_ns, at_ns + 200000000u, filter, splitter, p);
    if (p.pulse_file != nullptr) {
        fclose(p.pulse_file);
    }
    return 0;
}
