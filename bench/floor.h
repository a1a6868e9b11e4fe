// The floor of the SPI master's bit loop: the same register work on a
// plain block of memory, written out by hand with no library around it.
// Per bit, clock mode 0: the data store, a load of the level word, the
// active-edge store taking its value from that load, the sampling load,
// the idle-edge store taking its value from it (the library's minimum
// clock phase). Like spi_byte, a floor byte is a call that takes the block
// from memory, so that the compiler cannot fold the addresses into the
// loop. The issue floor of the earlier loop (three stores, one
// load a bit) is here too, for the ratio that loop was measured by.
#ifndef BENCH_FLOOR_H
#define BENCH_FLOOR_H

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdint>

namespace bench {

struct FloorBlock {
    volatile uint32_t *set;
    volatile uint32_t *clear;
    const volatile uint32_t *level;
    uint32_t cs, sclk, mosi, miso;  // masks
};

// A bit read, hidden from the compiler, and the 0 computed from it.
inline uint32_t opaque(uint32_t bit)
{
    asm("" : "+r"(bit));
    return bit;
}
inline uint32_t zero_from(uint32_t bit) { return bit >> 1; }

__attribute__((noinline)) inline uint8_t floor_byte(const FloorBlock &block, uint8_t out)
{
    const FloorBlock b = block;  // in registers: no store can change it
    uint8_t in = 0;
#pragma GCC unroll 8
    for (int bit = 7; bit >= 0; --bit) {
        *(((out >> bit) & 1u) != 0 ? b.set : b.clear) = b.mosi;
        *b.set = b.sclk | zero_from(opaque((*b.level & b.miso) != 0 ? 1u : 0u));
        const uint32_t high = opaque((*b.level & b.miso) != 0 ? 1u : 0u);
        *b.clear = b.sclk | zero_from(high);
        in = static_cast<uint8_t>((in << 1) | high);
    }
    return in;
}

__attribute__((noinline)) inline uint8_t issue_floor_byte(const FloorBlock &block, uint8_t out)
{
    const FloorBlock b = block;
    uint8_t in = 0;
#pragma GCC unroll 8
    for (int bit = 7; bit >= 0; --bit) {
        *(((out >> bit) & 1u) != 0 ? b.set : b.clear) = b.mosi;
        *b.set = b.sclk;
        const bool high = (*b.level & b.miso) != 0;
        *b.clear = b.sclk;
        in = static_cast<uint8_t>((in << 1) | (high ? 1u : 0u));
    }
    return in;
}

// A register write's bus work: select, two bytes, deselect (with its
// load before the select goes back).
__attribute__((noinline)) inline void floor_register_write(const FloorBlock &b, uint8_t address, uint8_t value)
{
    *b.clear = b.cs;
    (void)floor_byte(b, static_cast<uint8_t>(0x80 | address));
    (void)floor_byte(b, value);
    *b.set = b.cs | zero_from(opaque((*b.level & b.miso) != 0 ? 1u : 0u));
}

// The benchmarks' clock. Not CLOCK_MONOTONIC: the simulated board linked
// into a benchmark makes that one board time (a fixed step an access,
// nothing between), and every figure would be the board's count.
inline uint64_t raw_ns()
{
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// A figure whose clock did not move is no figure: the program says so on
// standard error, prints nothing more and ends with this status.
constexpr int exit_clock_stood_still = 3;

[[noreturn]] inline void clock_stood_still(const char *program, const char *what)
{
    fflush(stdout);
    fprintf(stderr, "%s: the clock did not move over %s: no figure printed\n", program, what);
    exit(exit_clock_stood_still);
}

// The driver and its floor in turns, a short batch each, so that both meet
// the same load on a shared machine; the ratio is that of the fastest batch
// of each, so that interruptions drop out.
struct SideBySide {
    static constexpr int batch = 64;
    uint64_t fastest_driver = UINT64_MAX;
    uint64_t fastest_floor = UINT64_MAX;
    bool stood_still = false;  // a batch took no time on the clock

    // One turn; returns the driver's batch time.
    template <typename Driver, typename Floor>
    uint64_t turn(Driver driver, Floor floor)
    {
        const uint64_t t0 = raw_ns();
        for (int i = 0; i < batch; ++i) {
            driver();
        }
        const uint64_t t1 = raw_ns();
        for (int i = 0; i < batch; ++i) {
            floor();
        }
        const uint64_t t2 = raw_ns();
        stood_still = stood_still || t1 == t0 || t2 == t1;
        fastest_driver = std::min(fastest_driver, t1 - t0);
        fastest_floor = std::min(fastest_floor, t2 - t1);
        return t1 - t0;
    }

    double ratio() const { return static_cast<double>(fastest_driver) / static_cast<double>(fastest_floor); }
};

}  // namespace bench

#endif
