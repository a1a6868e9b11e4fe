// The driver's own speed, on a GPIO block of plain memory (untrapped, so
// no model runs), each figure beside a floor loop doing the same register
// work in the same run. Run: scripts/bench (docs/bus-speed.md).
//
// Every time is read on bench::raw_ns (manual time): the board linked in
// makes the monotonic clock, which the benchmark library reads, board
// time. The board runs in real pace, so that delayus waits real time. An
// iteration is a batch of calls; its time, the "Time" column, is the
// batch's, and ns_per_call one call's. A batch the clock did not see pass
// makes the benchmark an error instead of a figure, and the program end
// with bench::exit_clock_stood_still.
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
#include "rfm69_registers.h"
#include "simboard.h"

namespace {

bool clock_stood_still = false;

void refuse(benchmark::State &state)
{
    clock_stood_still = true;
    state.SkipWithError("the clock did not move over a batch: no figure");
}

// batch calls of work an iteration, timed on the raw clock.
template <typename Work>
void timed(benchmark::State &state, Work work, int batch = 16)
{
    uint64_t total_ns = 0;
    for (auto _ : state) {
        const uint64_t start = bench::raw_ns();
        for (int i = 0; i < batch; ++i) {
            work();
        }
        const uint64_t took = bench::raw_ns() - start;
        if (took == 0) {
            refuse(state);
            break;
        }
        total_ns += took;
        state.SetIterationTime(static_cast<double>(took) * 1e-9);
    }
    if (!clock_stood_still && state.iterations() > 0) {
        state.counters["ns_per_call"] =
            static_cast<double>(total_ns) / static_cast<double>(state.iterations() * static_cast<uint64_t>(batch));
    }
}

// An iteration is a turn: a batch of the driver, then one of the floor.
template <typename Driver, typename Floor>
void side_by_side(benchmark::State &state, Driver driver, Floor floor)
{
    bench::SideBySide turns;
    double driver_ns = 0;
    for (auto _ : state) {
        const uint64_t start = bench::raw_ns();
        driver_ns += static_cast<double>(turns.turn(driver, floor)) / bench::SideBySide::batch;
        if (turns.stood_still) {
            refuse(state);
            break;
        }
        state.SetIterationTime(static_cast<double>(bench::raw_ns() - start) * 1e-9);
    }
    if (!turns.stood_still && state.iterations() > 0) {
        state.counters["ratio_to_floor"] = turns.ratio();
        state.counters["driver_ns"] = driver_ns / static_cast<double>(state.iterations());
    }
}

// radioConfig's bus: all three waits 0.
void map_block(bool trapped)
{
    simboard_reset();
    simboard_set_realtime(1);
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
    timed(state, [] { benchmark::DoNotOptimize(spi_byte(0xA5)); });
}
BENCHMARK(spi_byte_zero_waits)->UseManualTime();

void floor_byte(benchmark::State &state)
{
    timed(state, [] { benchmark::DoNotOptimize(bench::floor_byte(floor_block, 0xA5)); });
}
BENCHMARK(floor_byte)->UseManualTime();

void issue_floor_byte(benchmark::State &state)
{
    timed(state, [] { benchmark::DoNotOptimize(bench::issue_floor_byte(floor_block, 0xA5)); });
}
BENCHMARK(issue_floor_byte)->UseManualTime();

uint8_t frame[255];

void spi_frame_255(benchmark::State &state)
{
    map_block(false);
    timed(state, [] {
        spi_frame(frame, frame, sizeof frame);
        benchmark::ClobberMemory();
    }, 1);
}
BENCHMARK(spi_frame_255)->UseManualTime();

void floor_frame_255(benchmark::State &state)
{
    timed(state, [] {
        for (uint8_t &byte : frame) {
            byte = bench::floor_byte(floor_block, byte);
        }
        benchmark::ClobberMemory();
    }, 1);
}
BENCHMARK(floor_frame_255)->UseManualTime();

// HRF_writereg also writes its trace line; stdout goes to /dev/null here.
void register_write(benchmark::State &state)
{
    map_block(false);
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int sink = open("/dev/null", O_WRONLY);
    (void)dup2(sink, STDOUT_FILENO);
    timed(state, [] { HRF_writereg(REG_OPMODE, OPMODE_STANDBY); }, 1);
    fflush(stdout);
    (void)dup2(saved, STDOUT_FILENO);
    (void)close(saved);
    (void)close(sink);
}
BENCHMARK(register_write)->UseManualTime();

// The register write's bus part alone, through the exported SPI calls.
void register_transaction(benchmark::State &state)
{
    map_block(false);
    timed(state, [] {
        spi_select();
        (void)spi_byte(REG_WRITE | REG_OPMODE);
        (void)spi_byte(OPMODE_STANDBY);
        spi_deselect();
    });
}
BENCHMARK(register_transaction)->UseManualTime();

void floor_register_write(benchmark::State &state)
{
    timed(state, [] { bench::floor_register_write(floor_block, REG_OPMODE, OPMODE_STANDBY); });
}
BENCHMARK(floor_register_write)->UseManualTime();

void ratio_spi_byte(benchmark::State &state)
{
    map_block(false);
    side_by_side(state, [] { benchmark::DoNotOptimize(spi_byte(0xA5)); },
                 [] { benchmark::DoNotOptimize(bench::floor_byte(floor_block, 0xA5)); });
}
BENCHMARK(ratio_spi_byte)->UseManualTime();

void ratio_issue_floor(benchmark::State &state)
{
    map_block(false);
    side_by_side(state, [] { benchmark::DoNotOptimize(spi_byte(0xA5)); },
                 [] { benchmark::DoNotOptimize(bench::issue_floor_byte(floor_block, 0xA5)); });
}
BENCHMARK(ratio_issue_floor)->UseManualTime();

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
BENCHMARK(ratio_spi_frame_255)->UseManualTime();

void ratio_register_transaction(benchmark::State &state)
{
    map_block(false);
    side_by_side(
        state,
        [] {
            spi_select();
            (void)spi_byte(REG_WRITE | REG_OPMODE);
            (void)spi_byte(OPMODE_STANDBY);
            spi_deselect();
        },
        [] { bench::floor_register_write(floor_block, REG_OPMODE, OPMODE_STANDBY); });
}
BENCHMARK(ratio_register_transaction)->UseManualTime();


// How far past n microseconds delayus(n) ends: median and 99th percentile
// of the overshoot, in ns (the two clock readings around it included).
void delayus_overshoot(benchmark::State &state)
{
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<double> over;
    over.reserve(1 << 16);
    map_block(false);
    for (auto _ : state) {
        const uint64_t start = bench::raw_ns();
        delayus(n);
        const uint64_t took = bench::raw_ns() - start;
        if (took == 0) {
            refuse(state);
            return;
        }
        state.SetIterationTime(static_cast<double>(took) * 1e-9);
        over.push_back(static_cast<double>(took) - 1000.0 * n);
    }
    std::sort(over.begin(), over.end());
    state.counters["over_median_ns"] = over[over.size() / 2];
    state.counters["over_p99_ns"] = over[over.size() * 99 / 100];
}
BENCHMARK(delayus_overshoot)->UseManualTime()->Arg(0)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

void spi_byte_simulated(benchmark::State &state)
{
    map_block(true);
    timed(state, [] { benchmark::DoNotOptimize(spi_byte(0xA5)); }, 1);
}
BENCHMARK(spi_byte_simulated)->UseManualTime();

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (clock_stood_still) {
        bench::clock_stood_still("driver_benchmark", "a benchmark's batch");
    }
    return 0;
}
