#include "whole_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "write_all.h"

namespace {

std::string reason(const std::string &what) { return what + ": " + strerror(errno); }

void close_keeping_errno(int fd)
{
    const int error = errno;
    (void)close(fd);
    errno = error;
}

std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool read_file(const std::string &path, const char *what, std::string &text, bool &found, std::string &problem)
{
    text.clear();
    found = false;
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file < 0) {
        if (errno == ENOENT) {
            return true;
        }
        problem = reason(std::string("cannot read ") + what + " " + path);
        return false;
    }
    char block[4096];
    for (ssize_t got; (got = read(file, block, sizeof block)) != 0;) {
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            problem = reason(std::string("cannot read ") + what + " " + path);
            close_keeping_errno(file);
            return false;
        }
        text.append(block, static_cast<size_t>(got));
    }
    (void)close(file);
    found = true;
    return true;
}

bool replace_file(const std::string &path, const std::string &text, const char *folder_role, std::string &problem)
{
    const std::string fresh = path + ".new";
    const int file = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0 || !write_all(file, text) || fsync(file) != 0) {
        problem = reason("cannot write " + fresh);
        if (file >= 0) {
            close_keeping_errno(file);
        }
        unlink(fresh.c_str());
        return false;
    }
    (void)close(file);
    if (rename(fresh.c_str(), path.c_str()) != 0) {
        problem = reason("cannot replace " + path);
        unlink(fresh.c_str());
        return false;
    }
    const std::string folder = folder_of(path);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && fsync(dir) == 0;
    if (!synced) {
        problem = reason(std::string("cannot sync ") + folder_role + " " + folder);
    }
    if (dir >= 0) {
        close_keeping_errno(dir);
    }
    return synced;
}
