// A value change dump of one-bit signals, streamed as the changes happen.
#ifndef SIMBOARD_PROBES_VCD_H
#define SIMBOARD_PROBES_VCD_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

class VcdWriter {
public:
    bool open(const char *path);
    bool is_open() const { return file_ != nullptr; }
    void header(const std::vector<VcdSignal> &signals);
    // Changes at the same nanosecond share one time stamp.
    void change(uint64_t time_ns, const std::string &id, int level);
    // The final stamp marks how long the recording ran.
    void close(uint64_t time_ns);

private:
    void stamp(uint64_t time_ns);

    std::FILE *file_ = nullptr;
    uint64_t last_time_ = 0;
};

}  // namespace simboard

#endif
