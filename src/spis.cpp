#include "spis.h"

#include <stdio.h>
#include <stdlib.h>

#include "delay_posix.h"

namespace {

constexpr spi_config default_config = {7, 11, 10, 9, 0, 0, 0, 1, 1, 1};

spi_config config;

// The four primitives the bit cycle is made of.
void set_clock(bool active) { gpio_write(config.sclk, active != (config.cpol != 0)); }

void set_data(unsigned bit) { gpio_write(config.mosi, static_cast<gpio_level_t>(bit)); }

unsigned read_data() { return gpio_read(config.miso) != 0 ? 1u : 0u; }

void wait(uint32_t microseconds) { delayus(microseconds); }

void set_select(bool selected) { gpio_write(config.cs, selected == (config.select_level != 0)); }

// One bit of clock phase 0: data set up before the active edge, sampled
// before the idle edge.
unsigned bit_cycle(unsigned out)
{
    set_data(out);
    wait(config.lead_us);
    set_clock(true);
    wait(config.sample_us);
    wait(config.clock_us);
    const unsigned in = read_data();
    set_clock(false);
    wait(config.clock_us);
    return in;
}

[[noreturn]] void fail_cpha()
{
    static const char message[] = "error: CPHA 1 not yet supported";
    fwrite(message, 1, sizeof message - 1, stderr);
    exit(-1);
}

}  // namespace

void spi_init(const spi_config *configuration)
{
    gpio_init();
    config = *configuration;
    if (config.cpha != 0) {
        fail_cpha();
    }
    gpio_setout(config.sclk);
    set_clock(false);
    gpio_setout(config.mosi);
    gpio_low(config.mosi);
    gpio_setin(config.miso);
    gpio_setout(config.cs);
    set_select(false);
}

void spi_init_defaults(void) { spi_init(&default_config); }

void spi_select(void)
{
    set_select(true);
    wait(config.lead_us);
}

void spi_deselect(void)
{
    set_select(false);
    wait(config.lead_us);
}

spi_word_t spi_byte(spi_word_t out)
{
    uint8_t in = 0;
    for (int bit = 7; bit >= 0; --bit) {
        const unsigned sent = (static_cast<unsigned>(out) >> bit) & 1u;
        in = static_cast<uint8_t>((in << 1) | bit_cycle(sent));
    }
    return in;
}

void spi_frame(const uint8_t *send, uint8_t *receive, uint8_t count)
{
    uint8_t out = 0x00;
    while (count != 0) {
        if (send != nullptr) {
            out = *send++;
        }
        const uint8_t in = static_cast<uint8_t>(spi_byte(out));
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
