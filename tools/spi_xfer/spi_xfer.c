/* spi_xfer: one SPI transaction through spi_driver, for any device on the
 * default lines (chip select 7, clock 11, MOSI 10, MISO 9; mode 0, chip
 * select low, 1 us waits): clocks the given bytes out and prints the bytes
 * that came back, in hex. */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "command_line.h"
#include "hex_payload.h"
#include "spi_driver.h"
#include "tool_version.h"

enum { max_bytes = 255, exit_usage = 2 };

static const char usage[] =
    "usage: spi_xfer [--help] HEX\n"
    "Selects the SPI device on GPIO 7, 11, 10 and 9, clocks out HEX (1 to 255\n"
    "bytes written as pairs of hex digits) and prints the bytes received.\n";

/* The HEX operand into bytes: 0, or -1 with the problem; *help when asked. */
static int parse_arguments(int argc, char **argv, bool *help, uint8_t *bytes, uint8_t *length, char *problem,
                           size_t size)
{
    const struct command_line_option known[] = {{"--help", NULL, help}};
    const char *hex = NULL;
    int operands = 0;
    for (int index = 1; index < argc; ++index) {
        if (tool_asks_help(argv[index])) {
            *help = true;
        } else if (strncmp(argv[index], "--", 2) != 0) {
            hex = argv[index];
            ++operands;
        } else if (command_line_take_option(argc, argv, &index, known, 1, problem, size) != 0) {
            return -1;
        }
    }
    if (*help) {
        return 0;
    }
    if (operands != 1) {
        snprintf(problem, size, "give exactly one HEX argument");
        return -1;
    }
    return parse_payload(hex, bytes, max_bytes, length, problem, size);
}

int main(int argc, char **argv)
{
    if (tool_asks_version(argc, argv)) {
        fputs(TOOL_VERSION_LINE("spi_xfer"), stdout);
        return 0;
    }
    uint8_t bytes[max_bytes];
    uint8_t length = 0;
    bool help = false;
    char problem[128];
    if (parse_arguments(argc, argv, &help, bytes, &length, problem, sizeof problem) != 0) {
        fprintf(stderr, "spi_xfer: %s\n%s", problem, usage);
        return exit_usage;
    }
    if (help) {
        fputs(usage, stdout);
        return 0;
    }

    spi_init_defaults();
    spi_select();
    spi_frame(bytes, bytes, length);
    spi_deselect();
    spi_finished();
    for (uint8_t index = 0; index < length; ++index) {
        printf(index + 1 < length ? "%02x " : "%02x\n", bytes[index]);
    }
    return 0;
}
