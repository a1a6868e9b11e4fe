// libFuzzer: spi_driver's exported operations on the simulated block, with
// arbitrary 32-bit pins, levels and bytes, arbitrary frames and any
// spi_config the library accepts. Each input is one run: spi_init, then
// operations read from the input, at most 32 of them and 64 bytes clocked
// (every bit is four trapped accesses: longer inputs would only be slower,
// not reach more of the code). Nothing may crash (ASan and UBSan watch
// the library), and the library may touch nothing in the block but the
// registers it is meant to use: the board counts every other access as a
// stray one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "simboard.h"
#include "spi_driver.h"

namespace {

// The input, read front to back; zeros once it runs out.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return used_ >= size_; }
    uint8_t byte() { return used_ < size_ ? data_[used_++] : 0; }
    int32_t word()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = (value << 8) | byte();
        }
        return static_cast<int32_t>(value);
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t used_ = 0;
};

// Any configuration but the two the library ends the process for (clock
// phase 1) or would make slow (long waits).
spi_config configuration(Input &in)
{
    spi_config config{};
    config.cs = in.byte();
    config.sclk = in.byte();
    config.mosi = in.byte();
    config.miso = in.byte();
    config.select_level = in.byte();
    config.cpol = in.byte();
    config.cpha = 0;
    config.lead_us = in.byte() & 1;
    config.sample_us = 0;
    config.clock_us = 0;
    return config;
}

constexpr int max_operations = 32;
constexpr size_t max_bytes_clocked = 64;
size_t bytes_clocked;

void frame(Input &in)
{
    uint8_t send[255];
    uint8_t receive[255];
    const uint8_t wanted = in.byte();
    const size_t left = max_bytes_clocked - bytes_clocked;
    const uint8_t count = static_cast<uint8_t>(wanted < left ? wanted : left);
    bytes_clocked += count;
    for (uint8_t i = 0; i < count; ++i) {
        send[i] = in.byte();
    }
    const uint8_t how = in.byte();
    spi_frame((how & 1) != 0 ? send : nullptr, (how & 2) != 0 ? receive : nullptr, count);
    if ((how & 4) != 0 && bytes_clocked + count <= max_bytes_clocked) {
        bytes_clocked += count;
        spi_frame(send, send, count);  // one buffer both ways
    }
}

void one_operation(Input &in)
{
    switch (in.byte() % 12) {
    case 0: spi_select(); break;
    case 1: spi_deselect(); break;
    case 2:
        if (bytes_clocked < max_bytes_clocked) {
            ++bytes_clocked;
            (void)spi_byte(in.word());
        }
        break;
    case 3: frame(in); break;
    case 4: gpio_setin(in.word()); break;
    case 5: gpio_setout(in.word()); break;
    case 6: gpio_high(in.word()); break;
    case 7: gpio_low(in.word()); break;
    case 8: {
        const int32_t pin = in.word();
        gpio_write(pin, in.word());
        break;
    }
    case 9: (void)gpio_read(in.word()); break;
    case 10: spi_finished(); break;
    default: {
        const spi_config config = configuration(in);
        spi_init(&config);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    simboard_keep_logs(0);  // the stray count still counts
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    simboard_reset();
    Input in(data, size);
    const spi_config config = configuration(in);
    spi_init(&config);
    bytes_clocked = 0;
    for (int operations = 0; !in.empty() && operations < max_operations; ++operations) {
        one_operation(in);
    }
    if (simboard_stray_count() != 0) {
        abort();  // an access outside the registers the library may use
    }
    return 0;
}
