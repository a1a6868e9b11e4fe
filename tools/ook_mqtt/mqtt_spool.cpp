// One file a command; see mqtt_spool.h.
#include "mqtt_spool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int number_digits = 20;

bool write_all(int file, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t part = write(file, data, length);
        if (part < 0 && errno == EINTR) {
            continue;
        }
        if (part <= 0) {
            return false;
        }
        data += part;
        length -= static_cast<size_t>(part);
    }
    return true;
}

bool sync_folder(const std::string& folder)
{
    const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = handle >= 0 && fsync(handle) == 0;
    if (handle >= 0) {
        close(handle);
    }
    return synced;
}

bool make_folders(const std::string& folder)
{
    for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

// A client id as one file name: letters, digits, '.', '_' and '-' kept,
// every other byte as %XX, so that two ids never share a folder.
std::string file_name_of(const char* id)
{
    std::string name;
    for (const char* c = id; *c != '\0'; ++c) {
        if (strchr("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-", *c) != nullptr &&
            !(name.empty() && *c == '.')) {
            name += *c;
        } else {
            char escaped[4];
            snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(*c));
            name += escaped;
        }
    }
    return name;
}

std::string error_text(const char* doing, const std::string& path)
{
    return std::string("cannot ") + doing + " " + path + ": " + strerror(errno);
}

}  // namespace

bool CommandSpool::open(const std::string& folder, std::string& why)
{
    folder_ = folder;
    struct stat status {};
    if (!make_folders(folder) || stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        why = error_text("make the folder for commands", folder);
        return false;
    }
    if (access(folder.c_str(), R_OK | W_OK | X_OK) != 0) {
        why = error_text("write the folder for commands", folder);
        return false;
    }
    const std::vector<uint64_t> numbers = kept();
    last_ = numbers.empty() ? 0 : numbers.back();
    return true;
}

std::vector<uint64_t> CommandSpool::kept() const
{
    std::vector<uint64_t> numbers;
    DIR* listing = opendir(folder_.c_str());
    for (dirent* entry = listing ? readdir(listing) : nullptr; entry != nullptr; entry = readdir(listing)) {
        const size_t digits = strspn(entry->d_name, "0123456789");
        if (digits == number_digits && entry->d_name[digits] == '\0') {
            numbers.push_back(strtoull(entry->d_name, nullptr, 10));
        }
    }
    if (listing != nullptr) {
        closedir(listing);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::string CommandSpool::path(uint64_t number) const
{
    char name[number_digits + 2];
    snprintf(name, sizeof name, "/%0*llu", number_digits, static_cast<unsigned long long>(number));
    return folder_ + name;
}

bool CommandSpool::read(uint64_t number, std::string& topic, std::string& payload) const
{
    FILE* file = fopen(path(number).c_str(), "rbe");
    if (file == nullptr) {
        return false;
    }
    std::string text;
    char chunk[4096];
    for (size_t got = 0; (got = fread(chunk, 1, sizeof chunk, file)) > 0;) {
        text.append(chunk, got);
    }
    fclose(file);
    char* end = nullptr;
    const unsigned long long topic_length = strtoull(text.c_str(), &end, 10);
    const size_t start = static_cast<size_t>(end - text.c_str()) + 1;
    if (end == text.c_str() || *end != '\n' || topic_length > text.size() - start) {
        return false;
    }
    topic = text.substr(start, topic_length);
    payload = text.substr(start + topic_length);
    return true;
}

bool CommandSpool::keep(const char* topic, const char* payload, size_t length, uint64_t& number,
                        std::string& why)
{
    number = last_ + 1;
    const std::string final_path = path(number);
    const std::string temporary = final_path + ".new";
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
        why = error_text("keep the command in", temporary);
        return false;
    }
    const std::string head = std::to_string(strlen(topic)) + "\n" + topic;
    const bool written = write_all(file, head.data(), head.size()) && write_all(file, payload, length) &&
                         fsync(file) == 0;
    const int saved = errno;
    close(file);
    if (!written || rename(temporary.c_str(), final_path.c_str()) != 0 || !sync_folder(folder_)) {
        errno = written ? errno : saved;
        why = error_text("keep the command in", temporary);
        unlink(temporary.c_str());
        return false;
    }
    last_ = number;
    return true;
}

void CommandSpool::remove(uint64_t number) const { unlink(path(number).c_str()); }

std::string default_spool_folder(const char* client_id)
{
    const char* state = getenv("STATE_DIRECTORY");
    std::string folder;
    if (state != nullptr && state[0] == '/') {
        folder = std::string(state, strcspn(state, ":"));  // the first of several
    } else if (const char* xdg = getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
        folder = std::string(xdg) + "/ook_mqtt";
    } else if (const char* home = getenv("HOME"); home != nullptr && home[0] == '/') {
        folder = std::string(home) + "/.local/state/ook_mqtt";
    } else {
        folder = "/var/lib/ook_mqtt";
    }
    return folder + "/" + file_name_of(client_id);
}
