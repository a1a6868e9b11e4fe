/* ook_receive's frames from given edges instead of a pin: the splitter
 * and the frame output of the tool, fed signed durations in microseconds
 * (> 0 carrier on) as the edges a listener would time, the line low at the
 * start (high with -high); then quiet until every frame has ended, and
 * past the timeout (-t SECONDS) when one is given.
 *
 *     receive_pipeline [-w FILE.ook] [-t SECONDS] [-high] RESET_GAP_US DURATION...  */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame_output.h"
#include "splitter.h"

static int options(int argc, char **argv, struct splitter *s, int *start_level)
{
    int index = 1;
    for (; index < argc && argv[index][0] == '-' && argv[index][1] >= 'a'; ++index) {
        if (strcmp(argv[index], "-high") == 0) {
            *start_level = 1;
        } else if (strcmp(argv[index], "-t") == 0 && index + 1 < argc) {
            s->timeout_ns = (uint64_t)(strtod(argv[++index], NULL) * 1e9);
        } else if (strcmp(argv[index], "-w") == 0 && index + 1 < argc) {
            s->pulse_file = frame_output_open(argv[++index], s->problem, sizeof s->problem);
            if (s->pulse_file < 0) {
                fprintf(stderr, "%s\n", s->problem);
                return -1;
            }
        } else {
            return -1;
        }
    }
    return index < argc ? index : -1;
}

int main(int argc, char **argv)
{
    static struct splitter s;
    int start_level = 0;
    s.pulse_file = -1;
    s.pin = 24;
    const int first = options(argc, argv, &s, &start_level);
    if (first < 0) {
        return 2;
    }
    s.reset_gap_us = (uint32_t)strtoul(argv[first], NULL, 10);
    const uint64_t start_ns = 1000000000u;
    uint64_t at_ns = start_ns;
    const struct edge_user user = splitter_user(&s, at_ns);
    user.edge(user.context, start_level, at_ns);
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
    if (s.timeout_ns != 0) {
        user.quiet(user.context, start_ns + s.timeout_ns);
    }
    if (s.failed) {
        fprintf(stderr, "%s\n", s.problem);
        return 1;
    }
    return 0;
}
