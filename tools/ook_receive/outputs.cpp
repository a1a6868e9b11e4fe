// The outputs' descriptors.
#include "outputs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame_output.h"
#include "write_all.h"

namespace {

std::string cannot_write(const std::string &path, const char *why)
{
    return "cannot write " + path.substr(0, 200) + ": " + why;
}

}  // namespace

bool Outputs::open_pulse_file(const std::string &path, std::string &problem)
{
    if (path.empty()) {
        return true;
    }
    if (path == "-") {
        json_ = false;
        pulse_fd_ = frames_fd_;
        return write_all(pulse_fd_, pulse_file_header) ||
               (problem = cannot_write("standard output", strerror(errno)), false);
    }
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    struct stat facts {};
    if (fd < 0 || fstat(fd, &facts) != 0) {
        // A FIFO without a reader (ENXIO) or a directory is no file to append to.
        problem = cannot_write(path, errno == ELOOP                       ? "a symbolic link, not a regular file"
                                     : errno == ENXIO || errno == EISDIR ? "not a regular file"
                                                                          : strerror(errno));
    } else if (!S_ISREG(facts.st_mode)) {
        problem = cannot_write(path, "not a regular file");
    } else if (fcntl(fd, F_SETFL, O_APPEND) != 0 ||
               (facts.st_size == 0 && !write_all(fd, pulse_file_header))) {
        problem = cannot_write(path, strerror(errno));
    } else {
        pulse_fd_ = fd;
        return true;
    }
    if (fd >= 0) {
        close(fd);
    }
    return false;
}

bool Outputs::move_trace(const std::string &trace_path, std::string &problem)
{
    const int trace = trace_path.empty()
                          ? dup(2)
                          : open(trace_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    if (trace < 0) {
        problem = cannot_write(trace_path, strerror(errno));
        return false;
    }
    const int kept = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (kept < 0 || dup2(trace, 1) < 0) {
        problem = std::string("cannot keep standard output: ") + strerror(errno);
        close(trace);
        return false;
    }
    close(trace);
    pulse_fd_ = pulse_fd_ == frames_fd_ ? kept : pulse_fd_;
    frames_fd_ = kept;
    return true;
}

bool Outputs::frame(const std::string &json, const std::string &pulses, std::string &problem)
{
    if (json_ && !write_all(frames_fd_, json + "\n")) {
        problem = std::string("cannot write standard output: ") + strerror(errno);
        return false;
    }
    if (pulse_fd_ >= 0 && !write_all(pulse_fd_, pulses)) {
        problem = std::string("cannot write the pulse file: ") + strerror(errno);
        return false;
    }
    return true;
}
