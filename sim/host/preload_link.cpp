/*
 * When the loader knows this library by a /proc/self/fd/ name, the making half puts a symlink to
 * the real board file in a fresh temporary folder and rewrites LD_PRELOAD to name that link. The
 * removing half deletes both, guided by two static path buffers that stay empty if nothing was
 * made. A failure along the way leaves LD_PRELOAD as it was.
 */
#include "host/preload_link.h"

#include "host/loader_separators.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace simboard {
namespace {

// Plain storage: the board's last words run after the C++ statics are gone.
char link_folder[PATH_MAX];
char link_path[PATH_MAX];

bool loader_takes(const std::string &path) { return path.find_first_of(SIMBOARD_LOADER_SEPARATORS) == std::string::npos; }

// The name ld.so loaded this library by.
std::string own_name()
{
    Dl_info info {};
    // The address of a function in this library makes dladdr describe the library itself, not the
    // host program.
    if (dladdr(reinterpret_cast<void *>(&preload_link_make), &info) == 0 || info.dli_fname == nullptr) {
        return "";
    }
    return info.dli_fname;
}

// LD_PRELOAD with the entry given replaced.
std::string replaced(const std::string &list, const std::string &entry, const std::string &by)
{
    // The separators are copied as they stand, so "a:/proc/self/fd/5 b" changes in its middle word
    // alone.
    std::string out;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find_first_of(SIMBOARD_LOADER_SEPARATORS, start), list.size());
        const std::string word = list.substr(start, end - start);
        out += word == entry ? by : word;
        if (end < list.size()) {
            out += list[end];
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

void preload_link_make()
{
    const std::string name = own_name();
    const char *list = getenv("LD_PRELOAD");
    if (name.rfind("/proc/self/fd/", 0) != 0 || list == nullptr) {
        return;
    }
    char board[PATH_MAX];
    // readlink adds no terminator, so one byte is held back for it.
    const ssize_t length = readlink(name.c_str(), board, sizeof board - 1);
    if (length <= 0) {
        return;
    }
    board[length] = '\0';
    const char *temporary = getenv("TMPDIR");
    std::string pattern = std::string(temporary != nullptr && temporary[0] == '/' && loader_takes(temporary)
                                          ? temporary : "/tmp") + "/simboard-board.XXXXXX";
    const char *slash = strrchr(board, '/');
    const std::string link = pattern + (slash != nullptr ? slash : "/board.so");
    if (link.size() >= sizeof link_path || mkdtemp(pattern.data()) == nullptr) {
        return;  // the children then keep the descriptor's name
    }
    // The link name was built while pattern still ended in XXXXXX. mkdtemp fills these in without
    // changing the length, so substr still yields the "/file" part.
    if (symlink(board, (pattern + link.substr(pattern.size())).c_str()) != 0) {
        (void)rmdir(pattern.c_str());
        return;
    }
    // Recorded after the symlink exists: a filled link_folder tells the removal that there is
    // something to delete.
    snprintf(link_folder, sizeof link_folder, "%s", pattern.c_str());
    snprintf(link_path, sizeof link_path, "%s%s", pattern.c_str(), link.substr(pattern.size()).c_str());
    (void)setenv("LD_PRELOAD", replaced(list, name, link_path).c_str(), 1);
}

void preload_link_remove()
{
    if (link_folder[0] == '\0') {
        return;
    }
    (void)unlink(link_path);
    (void)rmdir(link_folder);
}

}  // namespace simboard
