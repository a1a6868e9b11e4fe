#include "probes/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace simboard {
namespace {

constexpr size_t buffer_limit = 1 << 16;
constexpr const char partial_suffix[] = ".partial";

bool is_other_than_regular(const std::string &path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// The absolute form of a path whose last part may not exist yet.
std::string absolute(const std::string &path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved) == nullptr) {
        return path;
    }
    return std::string(resolved) + "/" + name;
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
        direct_ = true;
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        return fd_ >= 0;
    }
    direct_ = false;
    if (claim(path + partial_suffix)) {
        return true;
    }
    if (errno != EWOULDBLOCK) {
        return false;
    }
    // Another run writes this path now: this one writes its own.
    path_ = path + "." + std::to_string(getpid());
    return claim(path_ + partial_suffix);
}

// Opens and locks the partial file; the lock is taken again when the
// file was renamed by its earlier writer between the open and the lock.
bool OutputFile::claim(const std::string &partial)
{
    for (;;) {
        const int fd = ::open(partial.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            return false;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            (void)close(fd);
            errno = error;
            return false;
        }
        struct stat held {}, named {};
        if (fstat(fd, &held) == 0 && stat(partial.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            if (ftruncate(fd, 0) != 0) {  // a stale partial file of a run that was killed
                const int error = errno;
                (void)close(fd);
                errno = error;
                return false;
            }
            fd_ = fd;
            partial_ = partial;
            return true;
        }
        (void)close(fd);
    }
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
    if (!direct_ && error_ == 0 && rename(partial_.c_str(), path_.c_str()) != 0) {
        error_ = errno;
    }
    if (!direct_ && error_ != 0) {
        (void)unlink(partial_.c_str());
    }
    if (close(fd_) != 0 && error_ == 0 && direct_) {
        error_ = errno;
    }
    fd_ = -1;
    return error_;
}

void OutputFile::abandon()
{
    if (fd_ >= 0) {
        (void)close(fd_);
        fd_ = -1;
    }
    buffer_.clear();
}

void OutputFile::discard()
{
    if (fd_ >= 0 && !direct_) {
        (void)unlink(partial_.c_str());
    }
    abandon();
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
