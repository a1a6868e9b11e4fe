/* ook_send: sends a payload (hex bytes, an rtl_433 bit code or the frames
 * of an rtl_433 pulse file) COUNT times as OOK bursts through the RFM69
 * transceiver that radio_driver drives, on the carrier, bit rate and power
 * asked for. The arguments are checked before the library is called: the
 * library ends the process on a bad length or count. */
#include <stdint.h>
#include <stdio.h>

#include "ook_args.h"
#include "radio_driver.h"
#include "radio_signals.h"

enum { exit_usage = 2 };

/* Registers beyond the driver's table (RFM69 datasheet). */
enum {
    reg_bitrate_msb = 0x03,
    reg_bitrate_lsb = 0x04,
    reg_frf_msb = 0x07,
    reg_frf_mid = 0x08,
    reg_frf_lsb = 0x09,
    reg_pa_level = 0x11,
    reg_ocp = 0x13,
    reg_irq_flags2 = 0x28,
    reg_packet_config1 = 0x37,
    reg_test_pa1 = 0x5A,
    reg_test_pa2 = 0x5C,
    fifo_not_empty = 0x40,
    table_bitrate = 0x1A0B
};

/* RegOcp, RegTestPa1, RegTestPa2 for +18..+20 dBm, and their normal values,
 * which must be back before standby or receive. */
static const uint8_t boost_on[][2] = {{reg_ocp, 0x0F}, {reg_test_pa1, 0x5D}, {reg_test_pa2, 0x7C}};
static const uint8_t boost_off[][2] = {{reg_test_pa1, 0x55}, {reg_test_pa2, 0x70}, {reg_ocp, 0x1A}};

static void write_pairs(const uint8_t (*pairs)[2], size_t count)
{
    for (size_t index = 0; index < count; ++index) {
        HRF_writereg(pairs[index][0], pairs[index][1]);
    }
}

/* After radio_transmitter: the carrier takes effect with its low byte. */
static void apply_radio_settings(const struct ook_radio *radio)
{
    if (radio->set_frequency) {
        HRF_writereg(reg_frf_msb, (uint8_t)(radio->frf >> 16));
        HRF_writereg(reg_frf_mid, (uint8_t)(radio->frf >> 8));
        HRF_writereg(reg_frf_lsb, (uint8_t)radio->frf);
    }
    if (radio->set_bitrate) {
        HRF_writereg(reg_bitrate_msb, (uint8_t)(radio->bitrate >> 8));
        HRF_writereg(reg_bitrate_lsb, (uint8_t)radio->bitrate);
    }
    if (radio->set_power) {
        HRF_writereg(reg_pa_level, radio->pa_level);
    }
    if (radio->high_power_boost) {
        write_pairs(boost_on, sizeof boost_on / sizeof boost_on[0]);
    }
}

/* The driver's table asks for variable length packets, in which the chip
 * reads the payload's first byte as a length. PacketFormat 0 with the
 * table's PayloadLength 0 is the unlimited format: with the table's
 * preamble and sync word off, exactly the FIFO's bytes go on air. That
 * format has no packet end and no PacketSent: the burst is over once the
 * FIFO is empty and the byte in the shift register has gone, 8 bit times
 * of RegBitrate / 32 MHz. */
static void send_fifo_bytes_alone(void) { HRF_writereg(reg_packet_config1, 0x00); }

static void wait_last_byte(const struct ook_radio *radio)
{
    const uint32_t bitrate = radio->set_bitrate ? radio->bitrate : table_bitrate;
    HRF_pollreg(reg_irq_flags2, fifo_not_empty, 0);
    delayus((8u * bitrate + 31u) / 32u);
}

static void leave_transmit(const struct ook_radio *radio)
{
    wait_last_byte(radio);
    if (radio->high_power_boost) {
        write_pairs(boost_off, sizeof boost_off / sizeof boost_off[0]);
    }
    radio_standby();
}

int main(int argc, char **argv)
{
    static struct ook_request request;
    const char *problem = ook_parse_arguments(argc, argv, &request);
    if (problem != NULL) {
        fprintf(stderr, "ook_send: %s\n%sTry 'ook_send --help' for the options and examples.\n",
                problem, ook_usage_line);
        return exit_usage;
    }
    if (request.help) {
        fputs(ook_help, stdout);
        return 0;
    }

    radio_signals_catch();
    radio_init();
    if (request.radio.high_power_boost) {
        radio_signals_normal = boost_off;
        radio_signals_normal_count = sizeof boost_off / sizeof boost_off[0];
    }
    for (size_t frame = 0; frame < request.frame_count; ++frame) {
        radio_signals_keyed = 1;
        radio_transmitter(MODULATION_OOK);
        send_fifo_bytes_alone();
        apply_radio_settings(&request.radio);
        radio_transmit(request.frames[frame].bytes, request.frames[frame].length, request.count);
        leave_transmit(&request.radio);
        radio_signals_keyed = 0;
    }
    radio_finished();
    return 0;
}
