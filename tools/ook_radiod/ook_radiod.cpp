// ook_radiod: the one process that holds the RFM69 while it runs. It takes
// the radio's lock, puts the chip in standby before anything else (a
// service killed mid-send leaves it keyed), brings it up once and serves
// clients on a Unix socket (docs/radio-service.md). Every way out leaves
// the chip in standby with the amplifier and indicators off; a chip
// failure ends the process through the driver, and its clients see their
// connections close.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ook_transmit.h"
#include "radio_driver.h"
#include "radio_place.h"
#include "service.h"

namespace {

constexpr int exit_usage = 2;
constexpr int exit_refused = 1;
constexpr int tx_indicator = 22;  // the driver's fixed pins
constexpr int rx_indicator = 27;

const char usage[] =
    "usage: ook_radiod [--socket PATH] [--group NAME] [--end-with-fd N]\n"
    "Holds the RFM69 and sends the frames its clients queue (ook_send, ook_receive,\n"
    "ook_mqtt and the Python package find it by itself).\n"
    "  --socket PATH  the socket to serve (default: RFM69_OOK_SOCKET, else\n"
    "                 /run/rfm69-ook/radio.sock for root, else\n"
    "                 $XDG_RUNTIME_DIR/rfm69-ook/radio.sock); the lock is PATH.lock\n"
    "  --group NAME   the socket's group (default gpio), mode 0660\n"
    "  --end-with-fd N  ends, between sends, once descriptor N reads end of file\n"
    "                 (a program that starts a service of its own holds the other end)\n"
    "  --help         this text\n";

std::string socket_to_remove;
std::string folder_to_remove;

void remove_files()
{
    if (!socket_to_remove.empty()) {
        (void)unlink(socket_to_remove.c_str());
    }
    if (!folder_to_remove.empty()) {
        (void)rmdir(folder_to_remove.c_str());
    }
}

[[noreturn]] void refuse(const std::string &problem, int status)
{
    fprintf(stderr, "ook_radiod: %s\n", problem.c_str());
    exit(status);
}

ServiceOptions parse_options(int argc, char **argv)
{
    ServiceOptions options;
    const char *socket_option = nullptr;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--help") {
            fputs(usage, stdout);
            exit(0);
        }
        if (argument == "--socket" && index + 1 < argc) {
            socket_option = argv[++index];
            continue;
        }
        if (argument == "--group" && index + 1 < argc) {
            options.group = argv[++index];
            continue;
        }
        if (argument == "--end-with-fd" && index + 1 < argc) {
            char *end = nullptr;
            const long fd = strtol(argv[++index], &end, 10);
            if (*end != '\0' || fd < 0 || fd > 65535 || fcntl(static_cast<int>(fd), F_GETFD) < 0) {
                fprintf(stderr, "ook_radiod: --end-with-fd takes an open descriptor, not %s\n%s", argv[index], usage);
                exit(exit_usage);
            }
            options.end_with_fd = static_cast<int>(fd);
            continue;
        }
        fprintf(stderr, "ook_radiod: %s %s\n%s", argument.c_str(),
                argument == "--socket" || argument == "--group" || argument == "--end-with-fd" ? "needs a value" : "is not an option", usage);
        exit(exit_usage);
    }
    options.socket_path = radio_place::service_socket(socket_option);
    return options;
}

// Whatever the last holder left: standby, indicators low, before the
// driver's own bring-up.
void standby_first()
{
    spi_init(&radioConfig);
    HRF_writereg(REG_OPMODE, OPMODE_STANDBY);
    for (const int pin : {tx_indicator, rx_indicator}) {
        gpio_setout(static_cast<uint8_t>(pin));
        gpio_low(static_cast<uint8_t>(pin));
    }
}

std::string private_folder()
{
    char pattern[] = "/tmp/ook_radiod.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        refuse(std::string("cannot make a private folder in /tmp: ") + strerror(errno), exit_refused);
    }
    return pattern;
}

}  // namespace

int main(int argc, char **argv)
{
    const ServiceOptions options = parse_options(argc, argv);
    std::string problem;
    static radio_place::Lock lock;
    if (!radio_place::make_folder(options.socket_path, problem) ||
        !lock.take(radio_place::lock_path(options.socket_path), problem)) {
        refuse(problem, exit_refused);
    }
    Service service(options, folder_to_remove = private_folder());
    // Read before the first send: a restart does not start the hour anew.
    if (!service.keep_budget_in(radio_place::air_time_path(options.socket_path), problem)) {
        remove_files();
        refuse(problem, exit_refused);
    }
    ook_transmit_catch_signals();
    (void)atexit(remove_files);
    standby_first();
    radio_init();
    if (!service.listen(problem)) {
        radio_finished();
        refuse(problem, exit_refused);
    }
    socket_to_remove = options.socket_path;
    service.run();
}
