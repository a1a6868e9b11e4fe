/* What ook_send's parser does not need of its command line: whether it names
 * a Somfy press, and how bad arguments are said. */
#include <stdio.h>
#include <string.h>

#include "ook_args.h"
#include "tool_version.h"

bool ook_arguments_name_somfy(int argc, char **argv)
{
    bool somfy = false;
    for (int index = 1; index < argc && strcmp(argv[index], "--") != 0; ++index) {
        if (tool_asks_help(argv[index])) {
            return false;
        }
        somfy = somfy || strcmp(argv[index], "--somfy") == 0;
    }
    return somfy;
}

int ook_usage_failure(const char *what)
{
    fprintf(stderr, "ook_send: %s\n%sTry 'ook_send --help' for the options and examples.\n", what,
            ook_usage_line);
    return 2;
}
