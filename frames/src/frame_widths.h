// A received frame's durations as recognition sees them: the widths of
// its pulses and of its gaps in clusters, and the gap that ended it.
// Doubles only from and to 32-bit integers (no libgcc conversion routine on
// 32-bit ARM).
#ifndef FRAME_WIDTHS_H
#define FRAME_WIDTHS_H

#include <stddef.h>
#include <stdint.h>

constexpr size_t most_clusters = 8;

inline uint32_t magnitude(int32_t us) { return us < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(us)) : static_cast<uint32_t>(us); }
inline double real(uint32_t value) { return static_cast<double>(value); }
inline uint32_t whole(double value) { return value <= 0 ? 0 : static_cast<uint32_t>(value + 0.5); }
inline double distance(double a, double b) { return a > b ? a - b : b - a; }

struct cluster {
    double sum;
    uint32_t count, low, high;
    double mean() const { return sum / real(count); }
};

struct cluster_set {
    cluster at[most_clusters];
    size_t count;
    uint32_t total;
};

// Puts the width in the nearest cluster, or in a new one while there is room.
void cluster_add(cluster_set *set, uint32_t width);

// The frame's durations but the gap that ended it, in clusters.
struct frame_view {
    const int32_t *us;
    size_t body;        // durations before the ending gap
    uint32_t reset_us;  // the ending gap, or 0
    cluster_set pulses, gaps;
};

void view_frame(const int32_t *us, size_t count, frame_view *view);

#endif
