// Clean edges made into frames: a frame starts at a rising edge and ends
// once the carrier has been off for the reset gap (given, or adapting to
// the frame's longest pulse). Fixed storage however long it listens: a
// frame past frame_capacity durations is given split, and the next one
// goes on from the same edge.
#ifndef OOK_RECEIVE_SPLITTER_H
#define OOK_RECEIVE_SPLITTER_H

#include <cstdint>
#include <optional>
#include <vector>

#include "edges.h"

struct Frame {
    std::vector<int32_t> us;  // pulses > 0, gaps < 0; the last gap the one that ended it
    uint64_t start_ns = 0;    // monotonic time of the first edge
    bool split = false;       // the storage filled: the next frame goes on with it
};

class Splitter {
public:
    explicit Splitter(std::optional<uint32_t> reset_gap_us);

    void start(int level);
    // true when a frame finished: taken with finished().
    bool edge(const Edge &edge);
    bool quiet(uint64_t now_ns);
    // When quiet must be called next, if a frame is open.
    std::optional<uint64_t> deadline() const;
    bool in_frame() const { return in_frame_; }
    size_t pulses() const { return pulses_; }
    const Frame &finished() const { return finished_; }

private:
    uint64_t reset_gap_ns() const;
    uint64_t silence_end_ns() const;
    void finish(uint64_t end_ns, bool split);
    void add(int32_t us);

    std::optional<uint32_t> reset_gap_us_;
    Frame open_;
    Frame finished_;
    bool in_frame_ = false;
    int level_ = 0;
    uint64_t last_ns_ = 0;
    uint32_t longest_pulse_us_ = 0;
    size_t pulses_ = 0;
};

#endif
