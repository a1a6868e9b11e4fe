/* --version and -h, as every tool takes them. RFM69_OOK_VERSION is the
 * project's version, given by the build. */
#ifndef TOOL_VERSION_H
#define TOOL_VERSION_H

#include <stdbool.h>
#include <string.h>

/* What --version prints: the tool's name and the version, one line. */
#define TOOL_VERSION_LINE(name) name " " RFM69_OOK_VERSION "\n"

/* The one argument --version. */
static inline bool tool_asks_version(int argc, char **argv)
{
    return argc == 2 && strcmp(argv[1], "--version") == 0;
}

/* --help, or its short form -h. */
static inline bool tool_asks_help(const char *argument)
{
    return strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0;
}

#endif
