// The driver's own speed, on a GPIO block of plain memory (untrapped, so
// no model runs): what a pin access, a wait and an SPI byte cost the
// library itself. The last benchmark runs on the trapped, modelled block
// to show what the simulated board adds.
#include <benchmark/benchmark.h>

#include "radio_driver.h"
#include "simboard.h"

namespace {

// radioConfig's bus: all three waits 0, so a bit costs its GPIO accesses
// and four readings of the clock.
void map_block(bool trapped)
{
    simboard_reset();
    simboard_set_untrapped_block(trapped ? 0 : 1);
    spi_config bus = radioConfig;
    spi_init(&bus);
}

void gpio_write_level(benchmark::State &state)
{
    map_block(false);
    uint8_t level = 0;
    for (auto _ : state) {
        gpio_write(10, level);
        level ^= 1;
    }
}
BENCHMARK(gpio_write_level);

void delayus_zero(benchmark::State &state)
{
    for (auto _ : state) {
        delayus(0);
    }
}
BENCHMARK(delayus_zero);

void spi_byte_on(benchmark::State &state, bool trapped)
{
    map_block(trapped);
    for (auto _ : state) {
        benchmark::DoNotOptimize(spi_byte(0xA5));
    }
    state.SetBytesProcessed(state.iterations());
}

void spi_byte_plain(benchmark::State &state) { spi_byte_on(state, false); }
BENCHMARK(spi_byte_plain);

void spi_byte_simulated(benchmark::State &state) { spi_byte_on(state, true); }
BENCHMARK(spi_byte_simulated);

}  // namespace

BENCHMARK_MAIN();
