#include "radio.h"

#include "delay_posix.h"
#include "diagnostics.h"
#include "gpio_rpi.h"
#include "hrfm69.h"

// spi_init copies this record, so a change made later has no effect until radio_init runs again.
spi_config radioConfig = {7, 11, 10, 9, 0, 0, 0, 0, 0, 0};
radio_state radio_data = {0, 0};

namespace {

constexpr uint8_t PIN_RESET = 25;
constexpr uint8_t PIN_TX_INDICATOR = 22;
constexpr uint8_t PIN_RX_INDICATOR = 27;

constexpr uint8_t max_payload = 32;

struct register_pair {
    uint8_t address;
    uint8_t value;
};

// Packet mode OOK at 433.92 MHz and 4.8 kbit/s, no preamble, no sync word.
constexpr register_pair config_OOK[13] = {
    {0x02, 0x08}, {0x05, 0x00}, {0x06, 0x00}, {0x07, 0x6C}, {0x08, 0x7A},
    {0x09, 0xE1}, {0x19, 0x41}, {REG_BITRATEMSB, TABLE_BITRATE >> 8}, {REG_BITRATELSB, TABLE_BITRATE & 0xFF}, {0x2D, 0x00},
    {0x2E, 0x00}, {0x37, 0x80}, {0x38, 0x00},
};
static_assert(sizeof config_OOK == 26, "13 address and value pairs");

void output_low(uint8_t pin)
{
    gpio_setout(pin);
    gpio_low(pin);
}

// The module's private operations keep the names the driver's interface
// documents for them; the leading underscore marks them as the radio
// module's own, never exported.
void _config(const register_pair *pairs, uint8_t count)
{
    for (; count != 0; --count, ++pairs) {
        HRF_writereg(pairs->address, pairs->value);
    }
}

void _wait_ready()
{
    trace_line("_wait_ready");
    HRF_pollreg(REG_IRQFLAGS1, IRQ1_MODEREADY, IRQ1_MODEREADY);
}

void _wait_txready()
{
    trace_line("_wait_txready");
    // The poll compares for equality under the mask, so both bits must be set: 0xA0 passes, 0x80
    // alone keeps waiting.
    HRF_pollreg(REG_IRQFLAGS1, IRQ1_MODEREADY | IRQ1_TXREADY, IRQ1_MODEREADY | IRQ1_TXREADY);
}

void _change_mode(uint8_t mode)
{
    HRF_writereg(REG_OPMODE, mode);
    _wait_ready();
    gpio_low(PIN_RX_INDICATOR);
    gpio_low(PIN_TX_INDICATOR);
    if (mode == OPMODE_TX) {
        _wait_txready();
        gpio_high(PIN_TX_INDICATOR);
    } else if (mode == OPMODE_RX) {
        gpio_high(PIN_RX_INDICATOR);
    }
    // Recorded only after the polls have returned, so the field never names a mode the chip did
    // not confirm.
    radio_data.mode = mode;
}

}  // namespace

void radio_reset(void)
{
    gpio_high(PIN_RESET);
    delayms(150);
    gpio_low(PIN_RESET);
    delayus(100);
}

uint8_t radio_get_ver(void) { return HRF_readreg(REG_VERSION); }

void radio_init(void)
{
    trace_line("radio_init");
    spi_init(&radioConfig);
    output_low(PIN_RESET);
    output_low(PIN_TX_INDICATOR);
    output_low(PIN_RX_INDICATOR);
    trace_line("reset...");
    radio_reset();
    trace_line("reading radiover...");
    const uint8_t version = radio_get_ver();
    trace_number_line(version);
    // Only 0x24 passes without a warning, and a mismatch does not stop the start-up.
    if (version <= 0x23) {
        trace_line("warning:unexpected radio ver<min");
    } else if (version > EXPECTED_RADIO_VERSION) {
        trace_line("warning:unexpected radio ver>exp");
    }
    radio_standby();
}

void radio_modulation(uint8_t modulation)
{
    if (modulation != MODULATION_OOK) {
        fatal_message("Unknown modulation\n");
    }
    _config(config_OOK, 13);
    radio_data.modulation = modulation;
}

void radio_transmitter(uint8_t modulation)
{
    trace_line("radio_transmitter");
    radio_modulation(modulation);
    _change_mode(OPMODE_TX);
}

void radio_receiver(uint8_t modulation)
{
    trace_line("radio_receiver");
    radio_modulation(modulation);
    _change_mode(OPMODE_RX);
}

void radio_standby(void)
{
    trace_line("radio_standby");
    _change_mode(OPMODE_STANDBY);
}

void radio_finished(void)
{
    trace_line("radio_finished");
    gpio_finished();
}

void radio_send_payload(const uint8_t *payload, uint8_t payloadlen, uint8_t times)
{
    trace_line("radio_send_payload");
    if (times == 0 || payloadlen == 0) {
        fatal_message("zero times or payloadlen\n");
    }
    if (payloadlen > max_payload) {
        fatal_message("payload length>32\n");
    }
    trace_line("config");
    // The level flag is set while the FIFO holds more bytes than this threshold. With 32-byte
    // payloads the threshold is 31, so the flag drops once one byte has left, and the next burst
    // brings the FIFO to at most 31 + 32 = 63 of its 66 bytes.
    HRF_writereg(REG_FIFOTHRESH, static_cast<uint8_t>(payloadlen - 1));
    trace_line("tx multiple payloads in a single burst");
    for (; times != 0; --times) {
        HRF_writefifo_burst(payload, payloadlen);
        HRF_pollreg(REG_IRQFLAGS2, IRQ2_FIFOLEVEL, 0);
    }
    // The last payload is still going out here; returning sooner would let radio_transmit leave
    // transmit mode with bytes unsent.
    HRF_pollreg(REG_IRQFLAGS2, IRQ2_FIFONOTEMPTY, 0);
    const uint8_t flags1 = HRF_readreg(REG_IRQFLAGS1);
    const uint8_t flags2 = HRF_readreg(REG_IRQFLAGS2);
    trace_number_pair("irqflags1,2=", flags1, ',', flags2);
    if ((flags2 & (IRQ2_FIFONOTEMPTY | IRQ2_FIFOOVERRUN)) != 0) {
        fatal_message("FIFO not empty or overrun at end of burst");
    }
}

void radio_transmit(const uint8_t *payload, uint8_t payloadlen, uint8_t times)
{
    trace_line("radio_transmit");
    const uint8_t saved = radio_data.mode;
    if (radio_data.mode != OPMODE_TX) {
        _change_mode(OPMODE_TX);
    }
    radio_send_payload(payload, payloadlen, times);
    // A caller already in transmit mode stays there, so repeated calls avoid the mode switch.
    if (saved != radio_data.mode) {
        _change_mode(saved);
    }
}
