// A file the board writes, whole or not at all: the bytes go to a work
// file of its own beside the path (created new and private, under a name
// no one can foresee, short enough for any file name), which takes the
// path's name only once every byte is written and synced. While its writer
// lives, a path is claimed under a name the kernel releases when the
// writer ends, however it ends, so that a second run given the same path
// writes PATH.PID instead of losing a file. A process that only starts
// the board's users (a shell, a script, a bridge starting its service)
// claims nothing until it reaches the board itself, so that the one that
// drives the chip writes the path. A path that exists and is no
// regular file (a device, a pipe) is written directly; a FIFO is opened
// without waiting for a reader, and one with no reader is refused.
#ifndef SIMBOARD_PROBES_OUTPUT_FILE_H
#define SIMBOARD_PROBES_OUTPUT_FILE_H

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace simboard {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile() { abandon(); }

    // Creates the work file and claims the path (see
    // output_files_claim_at_first_use); false with errno set when it cannot.
    bool open(const std::string &path);
    // Claims the path, or PATH.PID when another writer holds it.
    bool claim();
    // Whether a file never claimed is another process's to write: given to
    // this one after another, or claimed since by one that reached the
    // board. Otherwise the path is claimed now.
    bool written_elsewhere();
    bool is_open() const { return fd_ >= 0; }
    // Where the file will be: the path given, or PATH.PID beside it.
    const std::string &path() const { return path_; }
    bool moved_aside() const { return is_open() && path_ != given_; }

    void write(const char *bytes, size_t length);
    void write(const std::string &text) { write(text.data(), text.size()); }

    // Writes out what is buffered and gives the file its name; returns 0,
    // or the errno of the first failure (the work file is removed then).
    int commit();
    // Lets go of the file, writing nothing more and naming nothing: what a
    // forked child does with its parent's files.
    void abandon();
    // Closes the file and removes what was written: nothing to tell.
    void discard();

private:
    bool open_direct(const std::string &path);
    bool create_work_file(const std::string &name);
    bool flush();

    int fd_ = -1;
    int folder_ = -1;  // the path's folder, which the names below are in
    int claim_ = -1;   // holds the path for this writer
    int pending_ = -1;  // held until claimed: told when another claims
    bool late_ = false;  // another process was given the path first, or claimed it
    bool direct_ = false;
    int error_ = 0;
    mode_t mode_ = 0;  // the file's mode once named
    std::string given_;
    std::string path_;
    std::string name_;       // path_'s last part
    std::string given_name_;
    std::string work_name_;  // the work file's
    std::string buffer_;
};

// From now on an open file waits for output_files_claim to claim its path.
void output_files_claim_at_first_use();
// Claims the path of every open file, and of every file opened later.
void output_files_claim();
// Whether any open file is written elsewhere (OutputFile::written_elsewhere).
bool output_files_written_elsewhere();

// While one lives, a write of this thread past the file size limit
// (ulimit -f) fails with EFBIG, as on a full disk, instead of ending the
// process by SIGXFSZ or calling the host's handler of it, which is for the
// host's own writes; no disposition is changed.
class SizeLimitAsError {
public:
    SizeLimitAsError();
    ~SizeLimitAsError();
    SizeLimitAsError(const SizeLimitAsError &) = delete;
    SizeLimitAsError &operator=(const SizeLimitAsError &) = delete;

private:
    bool held_ = false;
    bool was_pending_ = false;
    sigset_t previous_mask_{};
};

// Whether two paths name one regular file, by the file's identity when it
// exists and by the absolute path of its folder otherwise.
bool same_file(const std::string &a, const std::string &b);

}  // namespace simboard

#endif
