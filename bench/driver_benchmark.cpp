// The driver's own speed, on a GPIO block of plain memory (untrapped, so
// no model runs), each figure beside a floor loop doing the same register
// work in the same run. Run: scripts/bench (docs/bus-speed.md).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "floor.h"
#include "libc_calls.h"
#include "radio_driver.h"
#include "simboard.h"

namespace {

// The time per iteration is the driver's batch.
template <typename Driver, typename Floor>
void side_by_side(benchmark::State &state, Driver driver, Floor floor)
{
    bench::SideBySide turns;
    double driver_ns = 0;
    for (auto _ : state) {
        driver_ns += static_cast<double>(turns.turn(driver, floor)) / bench::SideBySide::batch;
    }
    state.counters["ratio_to_floor"] = turns.ratio();
    state.counters["driver_ns"] = driver_ns / static_cast<double>(state.iterations());
}

// radioConfig's bus: all three waits 0.
void map_block(bool trapped)
{
    simboard_reset();
    simboard_set_untrapped_block(trapped ? 0 : 1);
    spi_config bus = radioConfig;
    spi_init(&bus);
}

// The floor's own block, plain memory like the untrapped one.
alignas(4096) volatile uint32_t floor_words[1024];
const bench::FloorBlock floor_block = {
    floor_words + 0x1C / 4, floor_words + 0x28 / 4, floor_words + 0x34 / 4,
    1u << 7, 1u << 11, 1u << 10, 1u << 9};

// C library calls the libraries make per byte, counted over bytes clocked
// outside the timed loop (the benchmark's own clock readings would count).
double libc_calls_per_byte()
{
    constexpr int bytes = 10000;
    const uint64_t before = libc_calls::total();
    for (int i = 0; i < bytes; ++i) {
        (void)spi_byte(static_cast<uint8_t>(i));
    }
    return static_cast<double>(libc_calls::total() - before) / bytes;
}

void spi_byte_zero_waits(benchmark::State &state)
{
    map_block(false);
    state.counters["libc_calls_per_byte"] = libc_calls_per_byte();
    for (auto _ : state) {
        benchmark::DoNotOptimize(spi_byte(0xA5));
    }
}
BENCHMARK(spi_byte_zero_waits);

void floor_byte(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench::floor_byte(floor_block, 0xA5));
    }
}
BENCHMARK(floor_byte);

void issue_floor_byte(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench::issue_floor_byte(floor_block, 0xA5));
    }
}
BENCHMARK(issue_floor_byte);

uint8_t frame[255];

void spi_frame_255(benchmark::State &state)
{
    map_block(false);
    for (auto _ : state) {
        spi_frame(frame, frame, sizeof frame);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(spi_frame_255);

void floor_frame_255(benchmark::State &state)
{
    for (auto _ : state) {
        for (uint8_t &byte : frame) {
            byte = bench::floor_byte(floor_block, byte);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(floor_frame_255);

// HRF_writereg also writes its trace line; stdout goes to /dev/null here.
void register_write(benchmark::State &state)
{
    map_block(false);
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int sink = open("/dev/null", O_WRONLY);
    (void)dup2(sink, STDOUT_FILENO);
    for (auto _ : state) {
        HRF_writereg(0x01, 0x04);
    }
    fflush(stdout);
    (void)dup2(saved, STDOUT_FILENO);
    (void)close(saved);
    (void)close(sink);
}
BENCHMARK(register_write);

// The register write's bus part alone, through the exported SPI calls.
void register_transaction(benchmark::State &state)
{
    map_block(false);
    for (auto _ : state) {
        spi_select();
        (void)spi_byte(0x81);
        (void)spi_byte(0x04);
        spi_deselect();
    }
}
BENCHMARK(register_transaction);

void floor_register_write(benchmark::State &state)
{
    for (auto _ : state) {
        bench::floor_register_write(floor_block, 0x01, 0x04);
    }
}
BENCHMARK(floor_register_write);

void ratio_spi_byte(benchmark::State &state)
{
    map_block(false);
    side_by_side(state, [] { benchmark::DoNotOptimize(spi_byte(0xA5)); },
                 [] { benchmark::DoNotOptimize(bench::floor_byte(floor_block, 0xA5)); });
}
BENCHMARK(ratio_spi_byte);

void ratio_issue_floor(benchmark::State &state)
{
    map_block(false);
    side_by_side(state, [] { benchmark::DoNotOptimize(spi_byte(0xA5)); },
                 [] { benchmark::DoNotOptimize(bench::issue_floor_byte(floor_block, 0xA5)); });
}
BENCHMARK(ratio_issue_floor);

void ratio_spi_frame_255(benchmark::State &state)
{
    map_block(false);
    side_by_side(
        state, [] { spi_frame(frame, frame, sizeof frame); benchmark::ClobberMemory(); },
        [] {
            for (uint8_t &byte : frame) {
                byte = bench::floor_byte(floor_block, byte);
            }
            benchmark::ClobberMemory();
        });
}
BENCHMARK(ratio_spi_frame_255);

void ratio_register_transaction(benchmark::State &state)
{
    map_block(false);
    side_by_side(
        state,
        [] {
            spi_select();
            (void)spi_byte(0x81);
            (void)spi_byte(0x04);
            spi_deselect();
        },
        [] { bench::floor_register_write(floor_block, 0x01, 0x04); });
}
BENCHMARK(ratio_register_transaction);


// How far past n microseconds delayus(n) ends: median and 99th percentile
// of the overshoot, in ns (the two clock readings around it included).
void delayus_overshoot(benchmark::State &state)
{
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<double> over;
    over.reserve(1 << 16);
    for (auto _ : state) {
        const uint64_t start = bench::monotonic_ns();
        delayus(n);
        const uint64_t took = bench::monotonic_ns() - start;
        over.push_back(static_cast<double>(took) - 1000.0 * n);
    }
    std::sort(over.begin(), over.end());
    state.counters["over_median_ns"] = over[over.size() / 2];
    state.counters["over_p99_ns"] = over[over.size() * 99 / 100];
}
BENCHMARK(delayus_overshoot)->Arg(0)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

void spi_byte_simulated(benchmark::State &state)
{
    map_block(true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(spi_byte(0xA5));
    }
}
BENCHMARK(spi_byte_simulated);

}  // namespace

BENCHMARK_MAIN();
