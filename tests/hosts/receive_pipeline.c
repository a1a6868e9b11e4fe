/* ook_receive's frames from given edges instead of a pin: the splitter
 * and the frame output of the tool, fed signed durations in microseconds
 * (> 0 carrier on) as the edges a listener would time, from a falling
 * start; then quiet until every frame has ended.
 *
 *     receive_pipeline [-w FILE.ook] RESET_GAP_US DURATION...        */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame_output.h"
#include "splitter.h"

int main(int argc, char **argv)
{
    static struct splitter s;
    int first = 1;
    s.pulse_file = -1;
    if (argc > 2 && strcmp(argv[1], "-w") == 0) {
        s.pulse_file = frame_output_open(argv[2], s.problem, sizeof s.problem);
        if (s.pulse_file < 0) {
            fprintf(stderr, "%s\n", s.problem);
            return 2;
        }
        first = 3;
    }
    if (argc <= first) {
        return 2;
    }
    s.reset_gap_us = (uint32_t)strtoul(argv[first], NULL, 10);
    uint64_t at_ns = 1000000000u;
    const struct edge_user user = splitter_user(&s, at_ns);
    user.edge(user.context, 0, at_ns);
    for (int index = first + 1; index < argc; ++index) {
        const long us = strtol(argv[index], NULL, 10);
        user.edge(user.context, us > 0 ? 1 : 0, at_ns);
        at_ns += 1000u * (uint64_t)(us > 0 ? us : -us);
        if (us < 0 && (uint64_t)-us >= s.reset_gap_us) {
            user.quiet(user.context, at_ns - 1000u * (uint64_t)(-us - (long)s.reset_gap_us));
        }
    }
    user.edge(user.context, 0, at_ns);
    user.quiet(user.context, at_ns + 1000u * (uint64_t)s.reset_gap_us);
    if (s.failed) {
        fprintf(stderr, "%s\n", s.problem);
        return 1;
    }
    return 0;
}
