// A value change dump of one-bit signals, streamed as the changes happen.
#ifndef SIMBOARD_PROBES_VCD_H
#define SIMBOARD_PROBES_VCD_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "probes/output_file.h"

namespace simboard {

// VCD identifiers are strings of the printable characters '!' to '~'.
std::string vcd_identifier(size_t index);
// The given name, or "gpioN"; white space, which a reference may not hold,
// becomes '_'.
std::string vcd_signal_name(const char *given, unsigned pin);

struct VcdSignal {
    std::string id;
    std::string name;
    int level;  // at time 0
};

// Written whole or not at all (an OutputFile).
class VcdWriter {
public:
    bool open(const char *path) { return file_.open(path); }
    bool is_open() const { return file_.is_open(); }
    void header(const std::vector<VcdSignal> &signals);
    // Changes at the same nanosecond share one time stamp.
    void change(uint64_t time_ns, const std::string &id, int level);
    // The final stamp marks how long the recording ran. Returns 0, or the
    // errno of a failed write (no file is left then).
    int close(uint64_t time_ns);
    void abandon() { file_.abandon(); }  // a forked child's: the parent's file
    void discard() { file_.discard(); }
    bool moved_aside() const { return file_.moved_aside(); }
    const std::string &path() const { return file_.path(); }

private:
    void stamp(uint64_t time_ns);

    OutputFile file_;
    uint64_t last_time_ = 0;
};

}  // namespace simboard

#endif
