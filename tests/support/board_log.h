// The simulated board's logs as vectors, read through its C accessors.
#ifndef TEST_SUPPORT_BOARD_LOG_H
#define TEST_SUPPORT_BOARD_LOG_H

#include <vector>

#include <gtest/gtest.h>

#include "simboard.h"

// Sizes the vector from one call of count(), then lets at() write each entry in place. A nonzero
// return from at() fails the test through EXPECT_EQ without stopping the loop, so the vector keeps
// its full length even then.
template <typename Entry>
std::vector<Entry> board_log(size_t (*count)(), int (*at)(size_t, Entry *))
{
    std::vector<Entry> entries(count());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(at(i, &entries[i]), 0);
    }
    return entries;
}

inline std::vector<simboard_access> board_accesses()
{
    return board_log(simboard_access_count, simboard_access_at);
}

inline std::vector<simboard_pin_event> board_pin_events()
{
    return board_log(simboard_pin_event_count, simboard_pin_event_at);
}

inline std::vector<simboard_rfm69_air_byte> board_air_log()
{
    return board_log(simboard_rfm69_air_count, simboard_rfm69_air_at);
}

#endif
