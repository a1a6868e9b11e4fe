// A transmission streamed through the FIFO: the first bytes written before
// the chip starts, the rest in refills as the FIFO drains, each refill
// checked so that a FIFO that ran dry never passes unsaid.
#include "ook_stream.h"

#include <cstdio>
#include <ctime>
#include <span>

#include "radio_driver.h"
#include "radio_signals.h"
#include "rfm69_registers.h"

namespace {

// RegFifoThresh's bit 7 stays clear: a packet starts once FifoLevel is
// set, more bytes in the FIFO than the threshold.
constexpr size_t fifo_bytes = 66;
// While the stream goes out: a refill of refill_bytes goes in once
// FifoLevel clears, with at most refill_threshold bytes left, so it never
// overflows the FIFO. And a refill holds no more bytes than the threshold:
// FifoLevel set right after it shows that bytes from before it are still
// queued, so the FIFO did not run dry while it went in.
constexpr size_t refill_threshold = 33;
constexpr size_t refill_bytes = fifo_bytes - refill_threshold;
constexpr int64_t ns_per_second = 1000000000;
constexpr uint32_t crystal_mhz = ook_crystal_hz / 1000000;

// The stream's bits in order: frame, gap, frame, ... frame.
class stream_bits {
public:
    explicit stream_bits(const ook_transmission &transmission)
        : transmission_(transmission), left_(ook_stream_bit_count(&transmission))
    {
    }

    void take(std::span<uint8_t> bytes)
    {
        for (uint8_t &byte : bytes) {
            unsigned value = 0;
            for (int bit = 0; bit < 8; ++bit) {
                value = (value << 1) | take_bit();
            }
            byte = static_cast<uint8_t>(value);
        }
    }

private:
    // The next bit; carrier-off padding once every bit is taken.
    unsigned take_bit()
    {
        if (left_ == 0) {
            return 0;
        }
        const size_t at = position_;
        unsigned bit = 0;
        if (at < transmission_.bit_count) {
            bit = (transmission_.bits[at / 8] >> (7u - at % 8)) & 1u;
        }
        position_ = at + 1 == transmission_.bit_count + transmission_.gap_bits ? 0 : at + 1;
        --left_;
        return bit;
    }

    const ook_transmission &transmission_;
    size_t position_ = 0; // in the current frame and the gap after it
    uint64_t left_;       // bits still to take; then carrier-off padding
};

// The bytes written before the chip starts: all of a short stream, or so
// many that the rest is whole refills (34 to 66).
size_t prefill_bytes(uint64_t total)
{
    if (total <= fifo_bytes) {
        return static_cast<size_t>(total);
    }
    return refill_threshold + 1 + static_cast<size_t>((total - refill_threshold - 1) % refill_bytes);
}

uint32_t bit_ns(uint16_t bitrate_register) { return 1000u * uint32_t{bitrate_register} / crystal_mhz; }

// The FIFO's bytes leave at a rate the host knows: rather than poll the
// flags all along, it sleeps until the moment a flag is due, counted from
// the chip's start, and reads the flag there. Waking a little late costs
// nothing: a refill is due with a whole refill's bytes still queued.
struct air_clock {
    timespec start;
    uint32_t bit_ns;
};

air_clock air_clock_start(uint16_t bitrate_register)
{
    air_clock clock = {{0, 0}, bit_ns(bitrate_register)};
    (void)clock_gettime(CLOCK_MONOTONIC, &clock.start);
    return clock;
}

// delay sleeps; delayus would spin on the clock for its precision.
void sleep_ns(int64_t length_ns)
{
    if (length_ns > 0) {
        const timespec length = {static_cast<time_t>(length_ns / ns_per_second),
                                 static_cast<long>(length_ns % ns_per_second)};
        delay(length);
    }
}

// Sleeps until `bytes` and one bit more have left the chip since its start.
void sleep_until_sent(const air_clock &clock, uint64_t bytes)
{
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t elapsed_ns = static_cast<int64_t>(now.tv_sec - clock.start.tv_sec) * ns_per_second +
                               (now.tv_nsec - clock.start.tv_nsec);
    sleep_ns(static_cast<int64_t>(8 * bytes + 1) * clock.bit_ns - elapsed_ns);
}

int fell_behind(uint64_t written, uint64_t total)
{
    std::fprintf(stderr,
                 "ook_send: the host fell behind the transmitter: the FIFO ran dry, or may have, "
                 "after %llu of %llu bytes; the transmission was stopped there\n",
                 static_cast<unsigned long long>(written), static_cast<unsigned long long>(total));
    return 1;
}

// One refill, once FifoLevel clears: 0, 1 when the FIFO ran dry (or may
// have), 2 when a signal was caught.
int refill(const air_clock &clock, std::span<uint8_t> bytes, uint64_t &written, uint64_t total)
{
    if (radio_signals_caught() != 0) {
        return 2; // the caller ends the run
    }
    sleep_until_sent(clock, written - refill_threshold);
    HRF_pollreg(REG_IRQFLAGS2, IRQ2_FIFOLEVEL, 0);
    if (radio_signals_caught() != 0) {
        return 2;
    }
    if ((HRF_readreg(REG_IRQFLAGS2) & IRQ2_FIFONOTEMPTY) == 0) {
        return fell_behind(written, total);
    }
    HRF_writefifo_burst(bytes.data(), static_cast<uint8_t>(bytes.size()));
    written += bytes.size();
    if ((HRF_readreg(REG_IRQFLAGS2) & IRQ2_FIFOLEVEL) == 0) {
        return fell_behind(written, total);
    }
    return 0;
}

}  // namespace

int ook_stream_send(const ook_transmission *transmission, uint16_t bitrate_register)
{
    stream_bits stream(*transmission);
    const uint64_t total = ook_stream_bytes(transmission);
    uint8_t bytes[fifo_bytes];
    const size_t prefill = prefill_bytes(total);
    stream.take(std::span(bytes, prefill));
    // The chip starts once the whole prefill is in: nothing can run dry in it.
    HRF_writereg(REG_FIFOTHRESH, static_cast<uint8_t>(prefill - 1));
    HRF_writefifo_burst(bytes, static_cast<uint8_t>(prefill));
    const air_clock clock = air_clock_start(bitrate_register);
    uint64_t written = prefill;
    if (written < total) {
        HRF_writereg(REG_FIFOTHRESH, static_cast<uint8_t>(refill_threshold));
    }
    while (written < total) {
        const std::span refill_span(bytes, refill_bytes);
        stream.take(refill_span);
        const int status = refill(clock, refill_span, written, total);
        if (status != 0) {
            return status;
        }
    }
    sleep_until_sent(clock, total - 1); // the last byte has gone into the shift register
    ook_stream_wait_last_bit(bitrate_register);
    return 0;
}

void ook_stream_wait_last_bit(uint16_t bitrate_register)
{
    HRF_pollreg(REG_IRQFLAGS2, IRQ2_FIFONOTEMPTY, 0);
    sleep_ns(int64_t{8000u * uint32_t{bitrate_register} / crystal_mhz});
}
