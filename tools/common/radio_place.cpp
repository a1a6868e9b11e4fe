#include "radio_place.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace radio_place {
namespace {

std::string user_socket()
{
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        return std::string(runtime) + "/rfm69-ook/radio.sock";
    }
    return "/tmp/rfm69-ook-" + std::to_string(getuid()) + "/radio.sock";
}

std::string given_socket(const char *option)
{
    if (option != nullptr && option[0] != '\0') {
        return option;
    }
    const char *variable = getenv(socket_variable);
    return variable != nullptr && variable[0] != '\0' ? variable : "";
}

std::string program_name(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    FILE *file = fopen(path, "r");
    char name[64] = "";
    if (file != nullptr) {
        if (fgets(name, sizeof name, file) == nullptr) {
            name[0] = '\0';
        }
        fclose(file);
    }
    name[strcspn(name, "\n")] = '\0';
    return name[0] != '\0' ? name : "unknown";
}

// The holder's line in the lock file: "PID NAME".
std::string holder_of(int fd)
{
    char text[128] = "";
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    text[got > 0 ? got : 0] = '\0';
    const long pid = strtol(text, nullptr, 10);
    if (pid <= 0) {
        return "the radio is held by another process";
    }
    return "the radio is held by PID " + std::to_string(pid) + " (" + program_name(static_cast<pid_t>(pid)) + ")";
}

}  // namespace

std::string service_socket(const char *option)
{
    const std::string given = given_socket(option);
    if (!given.empty()) {
        return given;
    }
    return geteuid() == 0 ? system_socket : user_socket();
}

std::vector<std::string> client_sockets(const char *option)
{
    const std::string given = given_socket(option);
    if (!given.empty()) {
        return {given};
    }
    std::vector<std::string> sockets{system_socket};
    if (geteuid() != 0) {
        sockets.push_back(user_socket());
    }
    return sockets;
}

std::string lock_path(const std::string &socket_path) { return socket_path + ".lock"; }

std::string air_time_path(const std::string &socket_path) { return socket_path + ".air"; }

bool make_folder(const std::string &socket_path, std::string &problem)
{
    const size_t slash = socket_path.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return true;
    }
    const std::string folder = socket_path.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        problem = "cannot make " + folder + ": " + strerror(errno);
        return false;
    }
    return true;
}

bool Lock::take(const std::string &path, std::string &problem)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        problem = "cannot open the radio's lock " + path + ": " + strerror(errno);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        problem = errno == EWOULDBLOCK ? holder_of(fd) : "cannot lock " + path + ": " + strerror(errno);
        close(fd);
        return false;
    }
    char line[96];
    const int length = snprintf(line, sizeof line, "%d %s\n", static_cast<int>(getpid()),
                                program_name(getpid()).c_str());
    if (ftruncate(fd, 0) != 0 || pwrite(fd, line, static_cast<size_t>(length), 0) != length) {
        problem = "cannot write the radio's lock " + path + ": " + strerror(errno);
        close(fd);
        return false;
    }
    release();
    fd_ = fd;
    return true;
}

void Lock::release()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

bool hold_radio(std::string &problem)
{
    static Lock locks[2];
    const std::string own = service_socket(nullptr);
    size_t taken = 0;
    for (const std::string &socket_path : client_sockets(nullptr)) {
        const bool is_own = socket_path == own;
        if (is_own && !make_folder(socket_path, problem)) {
            return false;
        }
        if (!locks[taken].take(lock_path(socket_path), problem)) {
            // Another user's system folder may not be ours to lock in; a holder always counts.
            if (is_own || problem.rfind("the radio is held", 0) == 0) {
                return false;
            }
            continue;
        }
        ++taken;
    }
    problem.clear();
    return true;
}

}  // namespace radio_place
