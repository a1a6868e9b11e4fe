// Edges into frames.
#include "splitter.h"

#include <algorithm>

#include "listen_settings.h"

namespace {

constexpr uint64_t longest_us = 100000000;  // the frame library's longest duration
constexpr uint64_t wake_slack_ns = 1000000;

int32_t microseconds(uint64_t ns) { return static_cast<int32_t>(std::min((ns + 500) / 1000, longest_us)); }

}  // namespace

Splitter::Splitter(std::optional<uint32_t> reset_gap_us) : reset_gap_us_(reset_gap_us)
{
    open_.us.reserve(frame_capacity);
    finished_.us.reserve(frame_capacity);
}

void Splitter::start(int level)
{
    level_ = level;
    in_frame_ = false;
    open_.us.clear();
}

uint64_t Splitter::reset_gap_ns() const
{
    return 1000u * (reset_gap_us_ ? *reset_gap_us_ : adaptive_reset_us(longest_pulse_us_));
}

void Splitter::add(int32_t us)
{
    open_.us.push_back(us);
    if (us > 0) {
        longest_pulse_us_ = std::max(longest_pulse_us_, static_cast<uint32_t>(us));
        ++pulses_;
    }
}

void Splitter::finish(uint64_t end_ns, bool split)
{
    if (!split) {
        add(-microseconds(end_ns - last_ns_));
    }
    open_.split = split;
    std::swap(open_, finished_);
    open_.us.clear();
    in_frame_ = false;
}

bool Splitter::edge(const Edge &edge)
{
    if (edge.level == level_) {
        return false;
    }
    level_ = edge.level;
    bool done = false;
    if (in_frame_ && level_ == 1 && edge.at_ns - last_ns_ >= reset_gap_ns()) {
        finish(std::min(edge.at_ns, silence_end_ns()), false);  // the gap ended it, though the edge came first
        done = true;
    } else if (in_frame_) {
        const int32_t length = microseconds(edge.at_ns - last_ns_);
        add(level_ == 0 ? length : -length);
        if (open_.us.size() == frame_capacity) {
            finish(edge.at_ns, true);  // at a rising edge: the next frame starts here
            done = true;
        }
    }
    if (!in_frame_ && level_ == 1) {
        in_frame_ = true;
        open_.start_ns = edge.at_ns;
        longest_pulse_us_ = 0;
        pulses_ = 0;
    }
    last_ns_ = edge.at_ns;
    return done;
}

// A frame ended by silence keeps no more of it than a wake on time sees
// (poll waits whole milliseconds), whether a late wake-up or the next
// frame's first edge shows the end: a busy machine's delay would lengthen
// the sync's gap past its protocol's.
uint64_t Splitter::silence_end_ns() const { return last_ns_ + reset_gap_ns() + wake_slack_ns; }

bool Splitter::quiet(uint64_t now_ns)
{
    if (in_frame_ && level_ == 0 && now_ns - last_ns_ >= reset_gap_ns()) {
        finish(std::min(now_ns, silence_end_ns()), false);
        return true;
    }
    return false;
}

std::optional<uint64_t> Splitter::deadline() const
{
    if (in_frame_ && level_ == 0) {
        return last_ns_ + reset_gap_ns();
    }
    return std::nullopt;
}
