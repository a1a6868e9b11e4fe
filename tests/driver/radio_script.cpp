/*
 * Builds and prints the byte strings the tests send, and works out from a burst's length bytes how
 * the chip will end it.
 */
#include "radio_script.h"

#include <algorithm>
#include <cstdio>

std::string hex(const Bytes &bytes)
{
    std::string text;
    char cell[8];
    for (const uint8_t byte : bytes) {
        std::snprintf(cell, sizeof cell, "%s0x%02X", text.empty() ? "" : " ", byte);
        text += cell;
    }
    return text;
}

Bytes counting(size_t count, uint8_t first, uint8_t step)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        // Wraps at 256: 0x31 plus 31 steps of 7 is 266, stored as 0x0A.
        bytes[i] = static_cast<uint8_t>(first + i * step);
    }
    return bytes;
}

Bytes repeated(const Bytes &copy, size_t times)
{
    Bytes all;
    for (size_t i = 0; i < times; ++i) {
        all.insert(all.end(), copy.begin(), copy.end());
    }
    return all;
}

BurstEnd variable_burst_end(const Bytes &copy, size_t times)
{
    const Bytes burst = repeated(copy, times);
    bool sent = false;  // a packet before this one has gone
    for (size_t start = 0;;) {
        const size_t last = start + burst[start];
        start = last + 1;
        if (start >= burst.size()) {  // the FIFO runs dry inside it, or with its last byte
            return {true, sent ? packet_sent : uint8_t{0}};
        }
        sent = true;
        // Copies written when this packet ends: the one holding its last byte and the next. Five
        // zeros twice give 10 bytes; at start 6 only 4 remain, less than a copy, so it stalls.
        const size_t written = std::min(times, last / copy.size() + 2) * copy.size();
        if (written - start < copy.size()) {
            return {false, packet_sent};
        }
    }
}
