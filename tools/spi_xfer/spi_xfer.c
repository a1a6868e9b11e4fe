/* spi_xfer: one SPI transaction through spi_driver, for any device on the
 * default lines (chip select 7, clock 11, MOSI 10, MISO 9; mode 0, chip
 * select low, 1 us waits): clocks the given bytes out and prints the bytes
 * that came back, in hex. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "hex_payload.h"
#include "spi_driver.h"
#include "tool_version.h"

enum { max_bytes = 255, exit_usage = 2 };

static const char usage[] =
    "usage: spi_xfer [--help] HEX\n"
    "Selects the SPI device on GPIO 7, 11, 10 and 9, clocks out HEX (1 to 255\n"
    "bytes written as pairs of hex digits) and prints the bytes received.\n";

int main(int argc, char **argv)
{
    if (argc == 2 && tool_asks_help(argv[1])) {
        fputs(usage, stdout);
        return 0;
    }
    if (tool_asks_version(argc, argv)) {
        fputs(TOOL_VERSION_LINE("spi_xfer"), stdout);
        return 0;
    }
    uint8_t bytes[max_bytes];
    uint8_t length = 0;
    const char *problem = argc != 2 ? "give exactly one HEX argument"
                                    : parse_payload(argv[1], bytes, max_bytes, &length);
    if (problem != NULL) {
        fprintf(stderr, "spi_xfer: %s\n%s", problem, usage);
        return exit_usage;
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
