// Where ook_receive's output goes: standard output keeps the JSON lines
// (or, with -w -, the pulse file) alone; the driver's trace, which the
// library writes to standard output, is moved to standard error or a file.
#ifndef OOK_RECEIVE_OUTPUTS_H
#define OOK_RECEIVE_OUTPUTS_H

#include <string>

class Outputs {
public:
    // The pulse file at path ("" none, "-" standard output): an existing
    // regular file appended to, else a new one (never through a symbolic
    // link). false with the problem said.
    bool open_pulse_file(const std::string &path, std::string &problem);
    // Standard output kept for the frames; the trace to trace_path, or to
    // standard error when it is "". false with the problem said.
    bool move_trace(const std::string &trace_path, std::string &problem);
    // One frame, each whole in one write: false with the problem said.
    bool frame(const std::string &json, const std::string &pulses, std::string &problem);

private:
    int frames_fd_ = 1;
    int pulse_fd_ = -1;
    bool json_ = true;
};

#endif
