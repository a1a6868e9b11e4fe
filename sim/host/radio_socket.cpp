#include "host/radio_socket.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace simboard {
namespace {

constexpr const char variable[] = "RFM69_OOK_SOCKET";

// Plain storage: the board's last words run after the C++ statics are gone.
char chosen_folder[PATH_MAX];

}  // namespace

void radio_socket_choose()
{
    const char *given = getenv(variable);
    if (given != nullptr && given[0] != '\0') {
        return;
    }
    const char *temporary = getenv("TMPDIR");
    std::string pattern = std::string(temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp") +
                          "/simboard-radio.XXXXXX";
    if (pattern.size() >= sizeof chosen_folder - 32 || mkdtemp(pattern.data()) == nullptr) {
        return;  // the tools then look in their usual places
    }
    snprintf(chosen_folder, sizeof chosen_folder, "%s", pattern.c_str());
    (void)setenv(variable, (pattern + "/radio.sock").c_str(), 1);
}

void radio_socket_remove()
{
    if (chosen_folder[0] == '\0') {
        return;
    }
    char path[sizeof chosen_folder + 32];
    for (const char *name : {"/radio.sock", "/radio.sock.lock"}) {
        snprintf(path, sizeof path, "%s%s", chosen_folder, name);
        (void)unlink(path);
    }
    (void)rmdir(chosen_folder);
}

}  // namespace simboard
