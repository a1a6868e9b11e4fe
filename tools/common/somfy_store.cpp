// The store of virtual Somfy remotes: a text file, one remote a line
// ("NAME 0xADDRESS COUNTER"), replaced whole at each press under an
// exclusive flock of a lock file beside it.
#include "somfy_store.h"
#include "whole_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace {

constexpr char store_name[] = "somfy-remotes";
constexpr char header[] = "# Somfy RTS virtual remotes of rfm69-ook: name, address, last rolling code\n";
constexpr size_t name_max = 64;
constexpr uint32_t counter_max = 0xFFFF;

// An open descriptor closed when it leaves scope (a flock with it).
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

std::string reason(const std::string &what)
{
    return what + ": " + strerror(errno);
}

bool make_folder(const std::string &folder, std::string &problem)
{
    for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            problem = reason("cannot make the state folder " + part);
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

bool lock_store(const std::string &folder, Descriptor &lock, std::string &problem)
{
    if (!make_folder(folder, problem)) {
        return false;
    }
    const std::string path = somfy_store_path(folder) + ".lock";
    lock.fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (lock.fd >= 0 && flock(lock.fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (lock.fd < 0) {
        problem = reason("cannot lock " + path);
        return false;
    }
    return true;
}

bool parse_line(std::string_view line, SomfyRemote &remote)
{
    const size_t first = line.find(' '), second = line.find(' ', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos ||
        line.find(' ', second + 1) != std::string_view::npos) {
        return false;
    }
    remote.name = std::string(line.substr(0, first));
    const std::string address(line.substr(first + 1, second - first - 1));
    const std::string counter(line.substr(second + 1));
    char *end = nullptr;
    errno = 0;
    const unsigned long a = strtoul(address.c_str(), &end, 16);
    const bool address_ok = address.size() == 8 && address.compare(0, 2, "0x") == 0 && *end == '\0' &&
                            errno == 0 && a <= 0xFFFFFF;
    const unsigned long c = strtoul(counter.c_str(), &end, 10);
    const bool counter_ok = !counter.empty() && counter.size() <= 5 && counter[0] >= '0' &&
                            counter[0] <= '9' && *end == '\0' && c <= counter_max;
    remote.address = static_cast<uint32_t>(a);
    remote.counter = static_cast<uint16_t>(c);
    return address_ok && counter_ok && somfy_name_valid(remote.name);
}

bool known(const std::vector<SomfyRemote> &remotes, const SomfyRemote &remote)
{
    for (const SomfyRemote &other : remotes) {
        if (other.name == remote.name || other.address == remote.address) {
            return true;
        }
    }
    return false;
}

bool parse_store(const std::string &path, const std::string &text, std::vector<SomfyRemote> &remotes,
                 std::string &problem)
{
    if (text.compare(0, sizeof header - 1, header) != 0) {
        problem = "the Somfy store " + path + " is corrupt (its first line is not the store's); "
                  "it is left as it is: restore it, or move it away to start anew";
        return false;
    }
    size_t number = 1;
    for (size_t start = sizeof header - 1; start < text.size(); ++number) {
        const size_t end = text.find('\n', start);
        SomfyRemote remote;
        if (end == std::string::npos || !parse_line(std::string_view(text).substr(start, end - start), remote) ||
            known(remotes, remote)) {
            problem = "the Somfy store " + path + " is corrupt at line " + std::to_string(number + 1) +
                      "; it is left as it is: restore it, or move it away to start anew";
            return false;
        }
        remotes.push_back(remote);
        start = end + 1;
    }
    return true;
}

bool read_store(const std::string &path, std::vector<SomfyRemote> &remotes, std::string &problem)
{
    std::string text;
    bool found = false;
    if (!read_file(path, "the Somfy store", text, found, problem)) {
        return false;
    }
    return !found || parse_store(path, text, remotes, problem);
}

// The whole store, replacing the old.
bool write_store(const std::string &folder, const std::vector<SomfyRemote> &remotes, std::string &problem)
{
    std::string text = header;
    for (const SomfyRemote &remote : remotes) {
        char line[name_max + 32];
        snprintf(line, sizeof line, "%s 0x%06lx %u\n", remote.name.c_str(),
                 static_cast<unsigned long>(remote.address), static_cast<unsigned>(remote.counter));
        text += line;
    }
    return replace_file(somfy_store_path(folder), text, "the state folder", problem);
}

bool new_address(const std::vector<SomfyRemote> &remotes, uint32_t &address, std::string &problem)
{
    for (int tries = 0; tries < 1000; ++tries) {
        uint8_t bytes[3];
        if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
            problem = reason("cannot draw a random address");
            return false;
        }
        SomfyRemote candidate;
        candidate.address = static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16);
        if (candidate.address != 0 && !known(remotes, candidate)) {
            address = candidate.address;
            return true;
        }
    }
    problem = "no free Somfy address is left in the store";
    return false;
}

}  // namespace

std::string somfy_state_folder()
{
    const char *given = getenv("RFM69_OOK_STATE_DIR");
    if (given != nullptr && given[0] != '\0') {
        return given;
    }
    if (geteuid() == 0) {
        return "/var/lib/rfm69-ook";
    }
    const char *state = getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/rfm69-ook";
    }
    const char *home = getenv("HOME");
    return std::string(home != nullptr && home[0] == '/' ? home : "/tmp") + "/.local/state/rfm69-ook";
}

std::string somfy_store_path(const std::string &folder)
{
    return folder + "/" + store_name;
}

bool somfy_name_valid(const std::string &name)
{
    if (name.empty() || name.size() > name_max) {
        return false;
    }
    for (char c : name) {
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '_' || c == '-';
        if (!fits) {
            return false;
        }
    }
    return true;
}

bool somfy_press(const std::string &folder, const std::string &name, SomfyRemote &pressed,
                 std::string &problem)
{
    if (!somfy_name_valid(name)) {
        problem = "a Somfy remote's name is 1 to 64 letters, digits, '.', '_' or '-'";
        return false;
    }
    Descriptor lock;
    std::vector<SomfyRemote> remotes;
    if (!lock_store(folder, lock, problem) || !read_store(somfy_store_path(folder), remotes, problem)) {
        return false;
    }
    SomfyRemote *remote = nullptr;
    for (SomfyRemote &known_remote : remotes) {
        remote = known_remote.name == name ? &known_remote : remote;
    }
    if (remote == nullptr) {
        SomfyRemote fresh;
        fresh.name = name;
        if (!new_address(remotes, fresh.address, problem)) {
            return false;
        }
        remotes.push_back(fresh);
        remote = &remotes.back();
    }
    if (remote->counter == counter_max) {
        problem = "the Somfy remote " + name + " has sent its last rolling code: pair a new remote";
        return false;
    }
    ++remote->counter;
    pressed = *remote;
    return write_store(folder, remotes, problem);
}
