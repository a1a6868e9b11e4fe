// How ook_send says that its arguments are bad.
#include <cstdio>

#include "ook_args.h"

int ook_usage_failure(const char *what)
{
    std::fprintf(stderr, "ook_send: %s\n%sTry 'ook_send --help' for the options and examples.\n", what,
                 ook_usage_line);
    return 2;
}
