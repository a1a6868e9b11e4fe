#include "probes/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace simboard {
namespace {

constexpr size_t buffer_limit = 1 << 16;
constexpr const char work_suffix[] = ".partial";
constexpr size_t random_letters = 8;
constexpr int create_attempts = 64;

bool is_other_than_regular(const std::string &path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

struct PathParts {
    std::string folder;
    std::string name;
};

PathParts split(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

// The absolute form of a path whose last part may not exist yet.
std::string absolute(const std::string &path)
{
    const PathParts parts = split(path);
    char resolved[PATH_MAX];
    if (realpath(parts.folder.c_str(), resolved) == nullptr) {
        return path;
    }
    return std::string(resolved) + "/" + parts.name;
}

void close_keeping_errno(int &fd)
{
    if (fd >= 0) {
        const int error = errno;
        (void)close(fd);
        errno = error;
        fd = -1;
    }
}

// Letters and digits from the kernel's random source; from the clock when
// it has none to give (the name is then only unusual: O_EXCL still keeps
// every other file out).
std::string random_text()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[random_letters];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        struct timespec now {};
        (void)clock_gettime(CLOCK_REALTIME, &now);
        uint64_t mixed = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15u ^ static_cast<uint64_t>(getpid());
        for (unsigned char &byte : bytes) {
            byte = static_cast<unsigned char>(mixed >> 56);
            mixed = mixed * 6364136223846793005u + 1442695040888963407u;
        }
    }
    std::string text;
    for (const unsigned char byte : bytes) {
        text.push_back(letters[byte % (sizeof letters - 1)]);
    }
    return text;
}

// "NAME.RANDOM.partial", the name cut short when the whole would pass the
// folder's limit.
std::string work_name(const std::string &name, int folder)
{
    const long found = fpathconf(folder, _PC_NAME_MAX);
    const size_t limit = found > 0 ? static_cast<size_t>(found) : NAME_MAX;
    const size_t added = 1 + random_letters + sizeof work_suffix - 1;
    const size_t kept = limit > added ? std::min(name.size(), limit - added) : 0;
    return name.substr(0, kept) + "." + random_text() + work_suffix;
}

// The process's file mode creation mask, read without changing it.
mode_t creation_mask()
{
    if (FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr) {
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        }
        (void)std::fclose(status);
        if (found) {
            return static_cast<mode_t>(mask);
        }
    }
    const mode_t mask = umask(022);  // kernels before 4.7: set it back at once
    (void)umask(mask);
    return mask;
}

uint64_t name_hash(const std::string &name)
{
    uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
    for (const char c : name) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    }
    return hash;
}

// The abstract socket address of a kind of hold on a name in a folder,
// made of the folder's identity and the name; false when the folder has none.
bool hold_name(const char *kind, int folder, const std::string &name, sockaddr_un &address, socklen_t &size)
{
    struct stat where {};
    if (fstat(folder, &where) != 0) {
        return false;
    }
    char text[80];
    const int length = std::snprintf(text, sizeof text, "simboard %s %llx %llx %016llx", kind,
                                     static_cast<unsigned long long>(where.st_dev),
                                     static_cast<unsigned long long>(where.st_ino),
                                     static_cast<unsigned long long>(name_hash(name)));
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, text, static_cast<size_t>(length));  // sun_path[0] 0: abstract
    size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(length));
    return true;
}

// Binds the hold's address, held while the socket is open. false with EWOULDBLOCK when another
// writer holds it; a system without such sockets holds nothing (held -1)
// and writes all the same.
bool hold_address(const char *kind, int folder, const std::string &name, int &held)
{
    held = -1;
    sockaddr_un address {};
    socklen_t size = 0;
    if (!hold_name(kind, folder, name, address, size)) {
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return true;
    }
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), size) != 0) {
        const int error = errno;
        (void)close(fd);
        errno = error == EADDRINUSE ? EWOULDBLOCK : error;
        return false;
    }
    held = fd;
    return true;
}

// The claim of a writer that reached the board and writes the path.
bool claim_path(int folder, const std::string &name, int &claim)
{
    return hold_address("output", folder, name, claim);
}

// The hold of a process that was given the path but has not reached the
// board yet: it listens, so that a writer that claims the path later can
// say so.
bool hold_pending(int folder, const std::string &name, int &pending)
{
    if (!hold_address("pending", folder, name, pending)) {
        return false;
    }
    if (pending >= 0 && listen(pending, 4) != 0) {
        close_keeping_errno(pending);
    }
    return true;
}

void tell_pending_holder(int folder, const std::string &name)
{
    sockaddr_un address {};
    socklen_t size = 0;
    if (!hold_name("pending", folder, name, address, size)) {
        return;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0) {
        const int error = errno;
        (void)connect(fd, reinterpret_cast<const sockaddr *>(&address), size);  // none there: no one to tell
        errno = error;
        close_keeping_errno(fd);
    }
}

bool was_told(int pending)
{
    int told = accept4(pending, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    const bool any = told >= 0;
    close_keeping_errno(told);
    return any;
}

// The files open now, and whether an open one claims its path at once.
struct OpenFiles {
    std::vector<OutputFile *> files;
    bool claim_at_open = true;
};
OpenFiles &open_files()
{
    static OpenFiles *made = new OpenFiles;  // never destroyed: files are written at exit
    return *made;
}

}  // namespace

bool OutputFile::open(const std::string &path)
{
    abandon();
    error_ = 0;
    buffer_.clear();
    given_ = path;
    path_ = path;
    if (is_other_than_regular(path)) {
        return open_direct(path);
    }
    direct_ = false;
    const PathParts parts = split(path);
    folder_ = ::open(parts.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
        return false;
    }
    name_ = parts.name;
    given_name_ = parts.name;
    if (open_files().claim_at_open) {
        if (!claim()) {
            abandon();
            return false;
        }
    } else if (!hold_pending(folder_, name_, pending_)) {
        if (errno != EWOULDBLOCK) {
            abandon();
            return false;
        }
        late_ = true;  // another process was given the path first
    }
    if (!create_work_file(name_)) {
        abandon();
        return false;
    }
    open_files().files.push_back(this);
    return true;
}

bool OutputFile::claim()
{
    if (claim_ >= 0 || direct_ || folder_ < 0) {
        return true;
    }
    if (!claim_path(folder_, name_, claim_)) {
        if (errno != EWOULDBLOCK) {
            return false;
        }
        // Another run writes this path now: this one writes its own.
        // Formatted, not summed: GCC 12 at -O3 misreads "." + to_string().
        char aside[24];
        (void)std::snprintf(aside, sizeof aside, ".%ld", static_cast<long>(getpid()));
        path_ += aside;
        name_ += aside;
        if (!claim_path(folder_, name_, claim_)) {
            return false;
        }
    } else if (pending_ < 0) {
        tell_pending_holder(folder_, given_name_);
    }
    return true;
}

bool OutputFile::written_elsewhere()
{
    if (claim_ >= 0 || direct_ || fd_ < 0) {
        return false;
    }
    late_ = late_ || (pending_ >= 0 && was_told(pending_));
    if (late_) {
        return true;
    }
    return !claim_path(folder_, name_, claim_) && errno == EWOULDBLOCK;
}

// Without waiting for a FIFO's reader; once open, writes wait as they would.
bool OutputFile::open_direct(const std::string &path)
{
    direct_ = true;
    fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        return false;
    }
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        abandon();
        return false;
    }
    return true;
}

// A new file, which no one else can have opened or linked: private until
// it is named, then of the mode any new file gets.
bool OutputFile::create_work_file(const std::string &name)
{
    mode_ = 0666 & ~creation_mask();
    for (int attempt = 0; attempt < create_attempts; ++attempt) {
        work_name_ = work_name(name, folder_);
        fd_ = openat(folder_, work_name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0 || errno != EEXIST) {
            return fd_ >= 0;
        }
    }
    return false;
}

void OutputFile::write(const char *bytes, size_t length)
{
    if (fd_ < 0 || error_ != 0) {
        return;
    }
    buffer_.append(bytes, length);
    if (buffer_.size() >= buffer_limit) {
        (void)flush();
    }
}

bool OutputFile::flush()
{
    const SizeLimitAsError size_limit;
    size_t done = 0;
    while (error_ == 0 && done < buffer_.size()) {
        const ssize_t written = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
        } else if (written < 0 && errno != EINTR) {
            error_ = errno;
        } else if (written == 0) {
            error_ = EIO;
        }
    }
    buffer_.clear();
    return error_ == 0;
}

int OutputFile::commit()
{
    if (fd_ < 0) {
        return error_;
    }
    (void)flush();
    if (!direct_) {
        if (error_ == 0 && (fchmod(fd_, mode_) != 0 || fsync(fd_) != 0 ||
                            renameat(folder_, work_name_.c_str(), folder_, name_.c_str()) != 0)) {
            error_ = errno;
        }
        if (error_ != 0) {
            (void)unlinkat(folder_, work_name_.c_str(), 0);
        } else {
            // The name is in place; a file system that cannot sync a
            // folder (some refuse) keeps it as it keeps any other.
            (void)fsync(folder_);
        }
    }
    if (close(fd_) != 0 && error_ == 0 && direct_) {
        error_ = errno;
    }
    fd_ = -1;
    abandon();
    return error_;
}

void OutputFile::abandon()
{
    close_keeping_errno(fd_);
    close_keeping_errno(folder_);
    close_keeping_errno(claim_);
    close_keeping_errno(pending_);
    late_ = false;
    buffer_.clear();
    std::vector<OutputFile *> &files = open_files().files;
    files.erase(std::remove(files.begin(), files.end(), this), files.end());
}

void OutputFile::discard()
{
    if (fd_ >= 0 && !direct_) {
        (void)unlinkat(folder_, work_name_.c_str(), 0);
    }
    abandon();
}

SizeLimitAsError::SizeLimitAsError()
{
    sigset_t only, pending;
    sigemptyset(&only);
    sigaddset(&only, SIGXFSZ);
    if (pthread_sigmask(SIG_BLOCK, &only, &previous_mask_) != 0) {
        return;
    }
    held_ = true;
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
}

// A SIGXFSZ that the writes raised is taken before the mask is restored.
SizeLimitAsError::~SizeLimitAsError()
{
    if (!held_) {
        return;
    }
    const int error = errno;
    sigset_t only, pending;
    sigemptyset(&only);
    sigaddset(&only, SIGXFSZ);
    if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
        const struct timespec now {};
        (void)sigtimedwait(&only, nullptr, &now);
    }
    (void)pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    errno = error;
}

void output_files_claim_at_first_use() { open_files().claim_at_open = false; }

void output_files_claim()
{
    open_files().claim_at_open = true;
    for (OutputFile *file : open_files().files) {
        (void)file->claim();  // one that cannot claim is written all the same
    }
}

bool output_files_written_elsewhere()
{
    bool any = false;
    for (OutputFile *file : open_files().files) {
        any |= file->written_elsewhere();
    }
    return any;
}

bool same_file(const std::string &a, const std::string &b)
{
    struct stat first {}, second {};
    if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0) {
        // Two outputs may share a device such as /dev/null.
        return S_ISREG(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    return absolute(a) == absolute(b);
}

}  // namespace simboard
