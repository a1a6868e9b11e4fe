#include "spis.h"

#include "delay_posix.h"
#include "diagnostics.h"

namespace {

constexpr spi_config default_config = {7, 11, 10, 9, 0, 0, 0, 1, 1, 1};

spi_config config;

// What the bit cycles use, worked out once from config for the mapping of
// the moment. A byte works on a copy, so that no store into the block can
// be taken to change it.
struct Cycle {
    gpio_line mosi, sclk, miso;
    bool active_high;  // level of sclk after the active edge
    uint32_t lead_us, sample_us, clock_us;
};

// The kinds of bus, each clocked by its own instance of clock_byte (zero:
// nothing resolved yet). The fast one has no waits and its three lines in
// the same set, clear and level words, as every mapping of a bank has.
enum Kind { unmapped, any_mapped, one_block_no_waits };

struct Bus {
    gpio_line cs;
    Cycle cycle;
    Kind kind;
    unsigned mapping;  // the gpio_mapping_count it was resolved for
};
Bus bus_state = {{}, {}, unmapped, ~0u};  // resolved at first use: no mapping is ~0

bool mapped(const gpio_line &line)
{
    return line.set != nullptr && line.clear != nullptr && line.level != nullptr;
}

// Resolved by spi_init, and again whenever gpio_init has mapped the block
// anew (a host may call it between transactions).
const Bus &bus()
{
    if (__builtin_expect(bus_state.mapping != gpio_mapping_count, 0)) {
        Bus &b = bus_state;
        b.cs = gpio_line_of(config.cs);
        b.cycle = {gpio_line_of(config.mosi), gpio_line_of(config.sclk), gpio_line_of(config.miso),
                   config.cpol == 0, config.lead_us, config.sample_us, config.clock_us};
        const Cycle &c = b.cycle;
        const bool waits = (c.lead_us | c.sample_us | c.clock_us) != 0;
        const bool all_mapped = mapped(c.mosi) && mapped(c.sclk) && mapped(c.miso);
        const bool one_block = c.sclk.set == c.mosi.set && c.sclk.clear == c.mosi.clear &&
                               c.miso.level == c.mosi.level;
        b.kind = !all_mapped ? unmapped : (waits || !one_block ? any_mapped : one_block_no_waits);
        b.mapping = gpio_mapping_count;
    }
    return bus_state;
}

// The shortest clock phase. A load of the level word does not return before
// the stores issued ahead of it have reached the GPIO block (the block is
// mapped as device memory, where accesses to one peripheral arrive in
// program order), and the store that ends the phase is computed from the
// load (its value, or a branch on it), so no core sends it before the load
// has come back: Arm cores make no store visible ahead of the loads it
// depends on. A phase thus lasts at least one round trip to the block: on
// the BCM283x from the ARM across the bridge to the VideoCore's peripheral
// bus, on the RP1 (Pi 5) a read across PCIe. Both are above the 50 ns the
// transceiver's 10 MHz bus asks for; docs/bus-speed.md gives the figures.
//
// The bit read is passed through an empty asm before any other use, so
// that the compiler cannot see its value and fold the 0 taken from it.
uint32_t level_bit(const gpio_line &line)
{
    uint32_t bit = gpio_line_read(line) ? 1u : 0u;
    asm("" : "+r"(bit));
    return bit;
}

// 0, computed from a bit read (0 or 1): the compiler does not know that.
uint32_t zero_from(uint32_t bit) { return bit >> 1; }

// On the character device every change is an ioctl, which lasts far
// longer than a phase must: there the phase needs no load of its own.
uint32_t settle(const gpio_line &line)
{
    return line.level != nullptr ? zero_from(level_bit(line)) : 0u;
}

bool select_level(bool selected) { return selected == (config.select_level != 0); }

// A wait of zero is no wait: it reads no clock.
void wait(uint32_t microseconds)
{
    if (microseconds != 0) {
        delayus(microseconds);
    }
}

// Tells the compiler what a mapped line is, so that its writes and reads
// are the bare store or load.
void assume_mapped(const gpio_line &line)
{
    if (!mapped(line)) {
        __builtin_unreachable();
    }
}

// One byte of bit cycles, clock phase 0: data set up before the active
// edge, sampled before the idle edge; each clock phase holds a load of the
// level word. One source, made for each kind of bus, so that each kind
// runs with nothing it does not need.
template <Kind kind>
__attribute__((always_inline)) inline unsigned clock_byte(const Cycle &resolved, unsigned out)
{
    Cycle c = resolved;
    constexpr bool waits = kind != one_block_no_waits;
    if constexpr (kind != unmapped) {
        assume_mapped(c.mosi);
        assume_mapped(c.sclk);
        assume_mapped(c.miso);
    }
    if constexpr (kind == one_block_no_waits) {  // equal already: now the compiler knows
        c.sclk.set = c.mosi.set;
        c.sclk.clear = c.mosi.clear;
        c.miso.level = c.mosi.level;
    }
    unsigned in = 0;
#pragma GCC unroll 8
    for (int bit = 7; bit >= 0; --bit) {
        gpio_line_write(c.mosi, ((out >> bit) & 1u) != 0);
        if constexpr (waits) {
            wait(c.lead_us);
        }
        gpio_line_write(c.sclk, c.active_high, settle(c.miso));
        if constexpr (waits) {
            wait(c.sample_us);
            wait(c.clock_us);
        }
        const uint32_t sampled = level_bit(c.miso);
        gpio_line_write(c.sclk, !c.active_high, zero_from(sampled));
        if constexpr (waits) {
            wait(c.clock_us);
        }
        in = (in << 1) | sampled;
    }
    return in;
}

// The buses with waits or without a mapping spend their time elsewhere: a
// call more costs them nothing that shows.
template <Kind kind>
__attribute__((noinline)) unsigned clock_byte_apart(const Cycle &resolved, unsigned out)
{
    return clock_byte<kind>(resolved, out);
}

__attribute__((always_inline)) inline uint8_t transfer(unsigned out)
{
    const Bus &b = bus();
    if (__builtin_expect(b.kind == one_block_no_waits, 1)) {
        return static_cast<uint8_t>(clock_byte<one_block_no_waits>(b.cycle, out));
    }
    if (b.kind == any_mapped) {
        return static_cast<uint8_t>(clock_byte_apart<any_mapped>(b.cycle, out));
    }
    return static_cast<uint8_t>(clock_byte_apart<unmapped>(b.cycle, out));
}

}  // namespace

void spi_init(const spi_config *configuration)
{
    gpio_init();
    if (configuration == nullptr) {
        fatal_message("spi_init: no configuration given (a null pointer)\n");
    }
    config = *configuration;
    if (config.cpha != 0) {
        fatal_message("error: CPHA 1 not yet supported");
    }
    bus_state.mapping = gpio_mapping_count - 1;  // config changed: resolve anew
    const Bus &b = bus();
    gpio_setout(config.sclk);
    gpio_line_write(b.cycle.sclk, !b.cycle.active_high);
    gpio_setout(config.mosi);
    gpio_line_write(b.cycle.mosi, false);
    gpio_setin(config.miso);
    gpio_setout(config.cs);
    gpio_line_write(b.cs, select_level(false));
}

void spi_init_defaults(void) { spi_init(&default_config); }

void spi_select(void)
{
    gpio_line_write(bus().cs, select_level(true));
    wait(config.lead_us);
}

// The select is held past the last clock edge for at least one round trip
// to the block, as a clock phase is.
void spi_deselect(void)
{
    const gpio_line &cs = bus().cs;
    gpio_line_write(cs, select_level(false), settle(cs));
    wait(config.lead_us);
}

spi_word_t spi_byte(spi_word_t out) { return transfer(static_cast<unsigned>(out)); }

void spi_frame(const uint8_t *send, uint8_t *receive, uint8_t count)
{
    uint8_t out = 0x00;
    while (count != 0) {
        if (send != nullptr) {
            out = *send++;
        }
        const uint8_t in = transfer(out);
        if (receive != nullptr) {
            *receive++ = in;
        }
        --count;
    }
}

void spi_finished(void)
{
    gpio_setin(config.mosi);
    gpio_setin(config.sclk);
    gpio_setin(config.cs);
}
