// Pulses and gaps shorter than a minimum joined to their neighbours: an
// edge counts once the level has held for the minimum after it; an edge
// undone sooner is dropped with the one that undid it.
#ifndef OOK_RECEIVE_GLITCH_FILTER_H
#define OOK_RECEIVE_GLITCH_FILTER_H

#include <cstdint>
#include <optional>

#include "edges.h"

class GlitchFilter {
public:
    void start(int level, uint64_t min_ns)
    {
        level_ = level;
        min_ns_ = min_ns;
        held_.reset();
    }

    // An edge as timed; the edge it confirms, if any.
    std::optional<Edge> edge(const Edge &raw)
    {
        if (held_ && raw.level != held_->level) {
            if (raw.at_ns - held_->at_ns < min_ns_) {
                held_.reset();  // a glitch: the level never changed
                return std::nullopt;
            }
            const Edge confirmed = confirm();
            held_ = raw;
            return confirmed;
        }
        if (!held_ && raw.level != level_) {
            held_ = raw;
            if (min_ns_ == 0) {
                return confirm();
            }
        }
        return std::nullopt;
    }

    // Time passed to now without an edge; the held edge, once it has held.
    std::optional<Edge> quiet(uint64_t now_ns)
    {
        if (held_ && now_ns - held_->at_ns >= min_ns_) {
            return confirm();
        }
        return std::nullopt;
    }

    // When quiet must be called next, if an edge waits.
    std::optional<uint64_t> deadline() const
    {
        return held_ ? std::optional<uint64_t>(held_->at_ns + min_ns_) : std::nullopt;
    }

    int level() const { return level_; }

private:
    Edge confirm()
    {
        const Edge confirmed = *held_;
        level_ = confirmed.level;
        held_.reset();
        return confirmed;
    }

    int level_ = 0;
    uint64_t min_ns_ = 0;
    std::optional<Edge> held_;
};

#endif
