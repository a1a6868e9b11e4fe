// ook_send's command line: options, the payload and the repeat count.
#ifndef OOK_ARGS_H
#define OOK_ARGS_H

#include <string>
#include <vector>

#include "ook_request.h"

extern const char ook_usage_line[];
extern const char ook_help[];

// Fills request from argv: 0, or -1 with what is wrong (naming the option
// and the accepted range) in request->problem. When it chose the bit rate,
// request->chosen_bitrate says so, for the caller to print.
int ook_parse_arguments(int argc, char **argv, ook_request *request);

// Whether argv names a Somfy press (--somfy among its options, in either
// form) and asks for no help.
bool ook_arguments_name_somfy(int argc, char **argv);

// The index in args (ook_send's arguments, without its name) of the
// operand it reads as a pulse file: the payload, ending in .ook, of a form
// that takes one. -1 when there is none, or the arguments are refused
// before any file is read.
int ook_pulse_file_argument(const std::vector<std::string> &args);

// "ook_send: WHAT", the usage line and the hint on standard error;
// returns ook_send's status for bad arguments (2).
int ook_usage_failure(const char *what);

#endif
