// Widths grouped into clusters: a width within 30 % of a cluster's mean
// joins it.
#include <string.h>

#include "frame_widths.h"

namespace {

constexpr double cluster_spread = 0.3;

void sort_by_width(cluster_set *set)
{
    for (size_t index = 1; index < set->count; ++index) {
        for (size_t at = index; at > 0 && set->at[at].mean() < set->at[at - 1].mean(); --at) {
            const cluster swapped = set->at[at];
            set->at[at] = set->at[at - 1];
            set->at[at - 1] = swapped;
        }
    }
}

}  // namespace

void cluster_add(cluster_set *set, uint32_t width)
{
    size_t nearest = set->count;
    double off = 0;
    for (size_t index = 0; index < set->count; ++index) {
        const double mean = set->at[index].mean();
        const double this_off = distance(real(width), mean) / mean;
        if (nearest == set->count || this_off < off) {
            nearest = index;
            off = this_off;
        }
    }
    ++set->total;
    if (nearest == set->count || (off > cluster_spread && set->count < most_clusters)) {
        set->at[set->count++] = cluster{real(width), 1, width, width};
        return;
    }
    cluster &joined = set->at[nearest];
    joined.sum += real(width);
    ++joined.count;
    joined.low = width < joined.low ? width : joined.low;
    joined.high = width > joined.high ? width : joined.high;
}

void view_frame(const int32_t *us, size_t count, frame_view *view)
{
    memset(view, 0, sizeof *view);
    view->us = us;
    view->body = count > 0 && us[count - 1] < 0 ? count - 1 : count;
    view->reset_us = view->body < count ? magnitude(us[count - 1]) : 0;
    for (size_t index = 0; index < view->body; ++index) {
        if (us[index] != 0) {
            cluster_add(us[index] > 0 ? &view->pulses : &view->gaps, magnitude(us[index]));
        }
    }
    sort_by_width(&view->pulses);
    sort_by_width(&view->gaps);
}
