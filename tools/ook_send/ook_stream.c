/* A transmission streamed through the FIFO: the first bytes written before
 * the chip starts, the rest in refills as the FIFO drains, each refill
 * checked so that a FIFO that ran dry never passes unsaid. */
#include "ook_stream.h"

#include <stdio.h>
#include <time.h>

#include "radio_driver.h"
#include "radio_signals.h"
#include "rfm69_registers.h"

/* RegFifoThresh's bit 7 stays clear: a packet starts once FifoLevel is
 * set, more bytes in the FIFO than the threshold. */
enum {
    fifo_bytes = 66,
    /* While the stream goes out: a refill of refill_bytes goes in once
     * FifoLevel clears, with at most refill_threshold bytes left, so it
     * never overflows the FIFO. And a refill holds no more bytes than the
     * threshold: FifoLevel set right after it shows that bytes from before
     * it are still queued, so the FIFO did not run dry while it went in. */
    refill_threshold = 33,
    refill_bytes = fifo_bytes - refill_threshold
};

/* The stream's bits in order: frame, gap, frame, ... frame. */
struct stream_bits {
    const struct ook_transmission *transmission;
    size_t position; /* in the current frame and the gap after it */
    uint64_t left;   /* bits still to take; then carrier-off padding */
};

static unsigned take_bit(struct stream_bits *stream)
{
    if (stream->left == 0) {
        return 0;
    }
    const struct ook_transmission *transmission = stream->transmission;
    const size_t at = stream->position;
    unsigned bit = 0;
    if (at < transmission->bit_count) {
        bit = (transmission->bits[at / 8] >> (7u - at % 8)) & 1u;
    }
    stream->position = at + 1 == transmission->bit_count + transmission->gap_bits ? 0 : at + 1;
    --stream->left;
    return bit;
}

static void take_bytes(struct stream_bits *stream, uint8_t *bytes, size_t count)
{
    for (size_t index = 0; index < count; ++index) {
        unsigned byte = 0;
        for (int bit = 0; bit < 8; ++bit) {
            byte = (byte << 1) | take_bit(stream);
        }
        bytes[index] = (uint8_t)byte;
    }
}

/* The bytes written before the chip starts: all of a short stream, or so
 * many that the rest is whole refills (34 to 66). */
static size_t prefill_bytes(uint64_t total)
{
    if (total <= fifo_bytes) {
        return (size_t)total;
    }
    return refill_threshold + 1 + (size_t)((total - refill_threshold - 1) % refill_bytes);
}

/* The FIFO's bytes leave at a rate the host knows: rather than poll the
 * flags all along, it sleeps until the moment a flag is due, counted from
 * the chip's start, and reads the flag there. Waking a little late costs
 * nothing: a refill is due with a whole refill's bytes still queued. */
struct air_clock {
    struct timespec start;
    uint32_t bit_ns;
};

static struct air_clock air_clock_start(uint16_t bitrate_register)
{
    struct air_clock clock = {{0, 0}, (uint32_t)(1000u * (uint32_t)bitrate_register / 32u)};
    (void)clock_gettime(CLOCK_MONOTONIC, &clock.start);
    return clock;
}

/* delay sleeps; delayus would spin on the clock for its precision. */
static void sleep_ns(int64_t length_ns)
{
    if (length_ns > 0) {
        const struct timespec length = {(time_t)(length_ns / 1000000000), (long)(length_ns % 1000000000)};
        delay(length);
    }
}

/* Sleeps until `bytes` and one bit more have left the chip since its start. */
static void sleep_until_sent(const struct air_clock *clock, uint64_t bytes)
{
    struct timespec now;
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t elapsed_ns = (int64_t)(now.tv_sec - clock->start.tv_sec) * 1000000000 +
                               (now.tv_nsec - clock->start.tv_nsec);
    sleep_ns((int64_t)(8 * bytes + 1) * clock->bit_ns - elapsed_ns);
}

static int fell_behind(uint64_t written, uint64_t total)
{
    fprintf(stderr,
            "ook_send: the host fell behind the transmitter: the FIFO ran dry, or may have, "
            "after %llu of %llu bytes; the transmission was stopped there\n",
            (unsigned long long)written, (unsigned long long)total);
    return 1;
}

int ook_stream_send(const struct ook_transmission *transmission, uint16_t bitrate_register)
{
    struct stream_bits stream = {transmission, 0, ook_stream_bit_count(transmission)};
    const uint64_t total = ook_stream_bytes(transmission);
    uint8_t bytes[fifo_bytes];
    const size_t prefill = prefill_bytes(total);
    take_bytes(&stream, bytes, prefill);
    /* The chip starts once the whole prefill is in: nothing can run dry in it. */
    HRF_writereg(REG_FIFOTHRESH, (uint8_t)(prefill - 1));
    HRF_writefifo_burst(bytes, (uint8_t)prefill);
    const struct air_clock clock = air_clock_start(bitrate_register);
    uint64_t written = prefill;
    if (written < total) {
        HRF_writereg(REG_FIFOTHRESH, refill_threshold);
    }
    while (written < total) {
        take_bytes(&stream, bytes, refill_bytes);
        if (radio_signals_caught() != 0) {
            return 2; /* the caller ends the run */
        }
        sleep_until_sent(&clock, written - refill_threshold);
        HRF_pollreg(REG_IRQFLAGS2, IRQ2_FIFOLEVEL, 0);
        if (radio_signals_caught() != 0) {
            return 2;
        }
        if ((HRF_readreg(REG_IRQFLAGS2) & IRQ2_FIFONOTEMPTY) == 0) {
            return fell_behind(written, total);
        }
        HRF_writefifo_burst(bytes, refill_bytes);
        written += refill_bytes;
        if ((HRF_readreg(REG_IRQFLAGS2) & IRQ2_FIFOLEVEL) == 0) {
            return fell_behind(written, total);
        }
    }
    sleep_until_sent(&clock, total - 1); /* the last byte has gone into the shift register */
    ook_stream_wait_last_bit(bitrate_register);
    return 0;
}

void ook_stream_wait_last_bit(uint16_t bitrate_register)
{
    HRF_pollreg(REG_IRQFLAGS2, IRQ2_FIFONOTEMPTY, 0);
    sleep_ns((int64_t)(8000u * (uint32_t)bitrate_register / 32u));
}
