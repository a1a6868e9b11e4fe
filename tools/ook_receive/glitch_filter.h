// Pulses and gaps no longer than a minimum joined to their neighbours, by
// the share of time the raw level held in a window of five quarters of the
// minimum: the clean level goes high once the raw level was high for more
// than the minimum of it (four fifths), and low once it was high for less
// than the rest (a fifth). The edge is stamped one minimum before that
// moment, so a clean edge keeps its own time and a pulse its width. Noise
// that chops a pulse (dips) or dots a gap (spikes) moves the share, not the
// level; no clean pulse or gap is shorter than three quarters of the minimum.
#ifndef OOK_RECEIVE_GLITCH_FILTER_H
#define OOK_RECEIVE_GLITCH_FILTER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "edges.h"

class GlitchFilter {
public:
    void start(int level, uint64_t min_ns)
    {
        level_ = raw_ = oldest_level_ = level;
        rise_ = min_ns;
        window_ = min_ns * 5 / 4;
        fall_ = window_ - rise_;
        count_ = 0;
    }

    // An edge as timed; the clean edge it confirms, if any.
    std::optional<Edge> edge(const Edge &raw)
    {
        if (raw.level == raw_) {
            return std::nullopt;
        }
        if (rise_ == 0) {
            raw_ = level_ = raw.level;
            return raw;
        }
        const uint64_t at = count_ ? std::max(raw.at_ns, newest()) : raw.at_ns;
        const std::optional<Edge> confirmed = quiet(at);
        raw_ = raw.level;
        remember(at);
        return confirmed;
    }

    // Time passed to now without an edge; the clean edge, once the raw
    // level has held long enough.
    std::optional<Edge> quiet(uint64_t now_ns)
    {
        const std::optional<uint64_t> at = deadline();
        if (!at || *at > now_ns) {
            return std::nullopt;
        }
        level_ = raw_;
        return Edge{level_, *at - rise_};
    }

    // When the clean level changes if the raw level holds; a clean edge
    // then comes, stamped one minimum earlier.
    std::optional<uint64_t> deadline() const
    {
        if (raw_ == level_ || count_ == 0) {
            return std::nullopt;
        }
        // From the latest raw edge on, the high time in the window grows
        // (raw high) or shrinks (raw low) by one for each ns, less where
        // the window's trailing end passes the same level; it turns at
        // each remembered edge's time plus the window.
        uint64_t x = newest();
        uint64_t high = high_in_window(x);
        int trailing = level_after(window_start(x));
        for (size_t i = 0; i <= count_; ++i) {
            const uint64_t turn = i < count_ ? at(i) + window_ : UINT64_MAX;
            if (turn <= x) {
                continue;
            }
            const int slope = raw_ - trailing;
            if (slope == 1 && (turn == UINT64_MAX || high + (turn - x) > rise_)) {
                return x + (high < rise_ ? rise_ - high : 0);
            }
            if (slope == -1 && (turn == UINT64_MAX || high < fall_ + (turn - x))) {
                return x + (high > fall_ ? high - fall_ : 0);
            }
            if (turn == UINT64_MAX) {
                break;
            }
            high = slope == 1 ? high + (turn - x) : slope == -1 ? high - (turn - x) : high;
            x = turn;
            trailing ^= 1;
        }
        return std::nullopt;
    }

    int level() const { return level_; }

private:
    // Raw edges closer than this in the window cannot be told apart from
    // one another by the chip's filter; the oldest go first.
    static constexpr size_t capacity = 512;

    uint64_t at(size_t i) const { return times_[(first_ + i) % capacity]; }
    uint64_t newest() const { return at(count_ - 1); }

    void forget_oldest()
    {
        first_ = (first_ + 1) % capacity;
        --count_;
        oldest_level_ ^= 1;
    }

    void remember(uint64_t at_ns)
    {
        while (count_ > 0 && (count_ == capacity || at(0) + window_ <= at_ns)) {
            forget_oldest();
        }
        times_[(first_ + count_) % capacity] = at_ns;
        ++count_;
    }

    uint64_t window_start(uint64_t x) const { return x > window_ ? x - window_ : 0; }

    // The raw level just after t.
    int level_after(uint64_t t) const
    {
        int level = oldest_level_;
        for (size_t i = 0; i < count_ && at(i) <= t; ++i) {
            level ^= 1;
        }
        return level;
    }

    // The time the raw level was high in (x - window, x].
    uint64_t high_in_window(uint64_t x) const
    {
        const uint64_t from = window_start(x);
        uint64_t high = 0;
        uint64_t since = from;
        int level = oldest_level_;
        for (size_t i = 0; i < count_; ++i) {
            const uint64_t t = at(i);
            if (t > from) {
                high += level ? t - since : 0;
                since = t;
            }
            level ^= 1;
        }
        return high + (level ? x - since : 0);
    }

    int level_ = 0;  // the clean level
    int raw_ = 0;
    uint64_t rise_ = 0;    // high time in the window that makes the clean level high
    uint64_t fall_ = 0;    // and under which it goes low
    uint64_t window_ = 0;
    int oldest_level_ = 0;  // the raw level before the oldest edge remembered
    std::array<uint64_t, capacity> times_{};
    size_t first_ = 0;
    size_t count_ = 0;
};

#endif
