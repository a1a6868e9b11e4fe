#include "host/radio_socket.h"

#include <dirent.h>
#include <fcntl.h>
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
    // The folder is the run's own: whatever the service keeps there (its
    // socket, the lock, the hour's air time) goes with it.
    if (DIR *folder = opendir(chosen_folder)) {
        while (const dirent *entry = readdir(folder)) {
            (void)unlinkat(dirfd(folder), entry->d_name, 0);  // "." and "..": refused
        }
        (void)closedir(folder);
    }
    (void)rmdir(chosen_folder);
}

}  // namespace simboard
