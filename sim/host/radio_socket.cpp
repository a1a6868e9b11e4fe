#include "host/radio_socket.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace simboard {
namespace {

constexpr const char variable[] = "RFM69_OOK_SOCKET";

std::string &chosen_folder()
{
    static std::string folder;
    return folder;
}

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
    if (mkdtemp(pattern.data()) == nullptr) {
        return;  // the tools then look in their usual places
    }
    chosen_folder() = pattern;
    (void)setenv(variable, (pattern + "/radio.sock").c_str(), 1);
}

void radio_socket_remove()
{
    const std::string &folder = chosen_folder();
    if (folder.empty()) {
        return;
    }
    for (const char *name : {"/radio.sock", "/radio.sock.lock"}) {
        (void)unlink((folder + name).c_str());
    }
    (void)rmdir(folder.c_str());
}

}  // namespace simboard
