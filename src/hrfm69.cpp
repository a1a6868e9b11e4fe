#include "hrfm69.h"

#include <stdio.h>

#include "delay_posix.h"
#include "diagnostics.h"
#include "gpio_rpi.h"
#include "spis.h"

namespace {

// Far beyond the longest wait of a working chip: 63 FIFO bytes at the
// lowest bit rate take about one second.
constexpr uint32_t poll_limit_us = 2000000;
constexpr unsigned fifo_bytes = 66;

constexpr char not_answering[] = "is the transceiver connected and powered?";

[[noreturn]] void fail_poll(uint8_t address, uint8_t mask, uint8_t value)
{
    char message[diagnostic_message_size];
    snprintf(message, sizeof message, "HRF_pollreg: register 0x%02X never read 0x%02X under mask 0x%02X in 2 s: %s\n",
             address, value, mask, not_answering);
    fatal_message(message);
}

[[noreturn]] void fail_clear_fifo()
{
    char message[diagnostic_message_size];
    snprintf(message, sizeof message,
             "HRF_clear_fifo: register 0x%02X still showed the FIFO not empty (0x%02X) after 2 s: %s\n",
             REG_IRQFLAGS2, IRQ2_FIFONOTEMPTY, not_answering);
    fatal_message(message);
}

}  // namespace

void HRF_writereg(uint8_t address, uint8_t value)
{
    trace_number_pair("writereg ", address, ' ', value);

    spi_select();
    spi_byte(REG_WRITE | (address & 0x7F));
    spi_byte(value);
    spi_deselect();
}

uint8_t HRF_readreg(uint8_t address)
{
    spi_select();
    spi_byte(address);
    const uint8_t content = static_cast<uint8_t>(spi_byte(0x00));
    spi_deselect();
    return content;
}

void HRF_writefifo_burst(const uint8_t *buffer, uint8_t length)
{
    spi_select();
    spi_byte(REG_WRITE | REG_FIFO);
    spi_frame(buffer, nullptr, length);
    spi_deselect();
}

void HRF_readfifo_burst(uint8_t *buffer, uint8_t length)
{
    spi_select();
    spi_byte(REG_FIFO);
    spi_frame(nullptr, buffer, length);
    spi_deselect();
}

uint8_t HRF_checkreg(uint8_t address, uint8_t mask, uint8_t value)
{
    return (HRF_readreg(address) & mask) == value ? 1 : 0;
}

void HRF_pollreg(uint8_t address, uint8_t mask, uint8_t value)
{
    if (gpio_sim != 0) {
        trace_line("gpio simulated, bailing early to prevent lockup");
        return;
    }
    const delay_moment deadline = delay_after(delay_now(), poll_limit_us);
    for (;;) {
        // The time is taken before the read: a host held up past the
        // deadline (preempted, stopped) reads the register once more
        // rather than failing on what it read before the hold-up.
        const bool late = !delay_before(delay_now(), deadline);
        if (HRF_checkreg(address, mask, value) != 0) {
            return;
        }
        if (late) {
            fail_poll(address, mask, value);
        }
    }
}

void HRF_clear_fifo(void)
{
    // A working chip's FIFO is empty once its 66 bytes are read, however
    // long that took: only a FIFO that shows more gives up at the limit.
    const delay_moment deadline = delay_after(delay_now(), poll_limit_us);
    for (unsigned bytes_read = 0;; ++bytes_read) {
        const bool late = !delay_before(delay_now(), deadline);
        if ((HRF_readreg(REG_IRQFLAGS2) & IRQ2_FIFONOTEMPTY) == 0) {
            return;
        }
        if (late && bytes_read >= fifo_bytes) {
            fail_clear_fifo();
        }
        (void)HRF_readreg(REG_FIFO);
    }
}
