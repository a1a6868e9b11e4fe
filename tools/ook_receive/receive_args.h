// ook_receive's command line: the listening options (listener.h), and how
// the run ends and where its output goes.
#ifndef OOK_RECEIVE_RECEIVE_ARGS_H
#define OOK_RECEIVE_RECEIVE_ARGS_H

#include <cstdint>
#include <string>

#include "listener.h"

struct ReceiveRequest {
    bool help = false;
    ListenOptions listen;
    uint64_t frames = 0;       // frames before a normal end; 0: no end
    uint64_t timeout_ns = 0;   // after the last frame, or the start; 0: none
    uint64_t duration_ns = 0;  // in all; 0: none
    std::string pulse_file;    // "-": standard output; "": none
    std::string trace_file;    // the driver's trace; "": standard error
};

extern const char receive_usage_line[];
std::string receive_help();

// Fills request from argv: "" or what is wrong (naming the option and what
// it takes).
std::string receive_parse_arguments(int argc, char **argv, ReceiveRequest &request);

#endif
