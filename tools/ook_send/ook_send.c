/* ook_send: sends a payload (hex bytes, an rtl_433 bit code or the frames
 * of an rtl_433 pulse file) COUNT times as OOK bursts through the RFM69
 * transceiver that radio_driver drives, on the carrier, bit rate and power
 * asked for; or a transmission of any length, streamed through the FIFO
 * (ook_stream.c). The arguments are checked before the library is called:
 * the library ends the process on a bad length or count. */
#include <stdint.h>
#include <stdio.h>

#include "ook_args.h"
#include "ook_stream.h"
#include "radio_carrier.h"
#include "radio_driver.h"
#include "radio_signals.h"

enum { exit_usage = 2 };

/* RegOcp, RegTestPa1, RegTestPa2 for +18..+20 dBm, and their normal values,
 * which must be back before standby or receive. */
static const uint8_t boost_on[][2] = {{REG_OCP, 0x0F}, {REG_TESTPA1, 0x5D}, {REG_TESTPA2, 0x7C}};
static const uint8_t boost_off[][2] = {{REG_TESTPA1, 0x55}, {REG_TESTPA2, 0x70}, {REG_OCP, 0x1A}};

static void write_pairs(const uint8_t (*pairs)[2], size_t count)
{
    for (size_t index = 0; index < count; ++index) {
        HRF_writereg(pairs[index][0], pairs[index][1]);
    }
}

/* After radio_transmitter. */
static void apply_radio_settings(const struct ook_radio *radio)
{
    if (radio->set_frequency) {
        carrier_write(radio->frf);
    }
    if (radio->set_bitrate) {
        HRF_writereg(REG_BITRATEMSB, (uint8_t)(radio->bitrate >> 8));
        HRF_writereg(REG_BITRATELSB, (uint8_t)radio->bitrate);
    }
    if (radio->set_power) {
        HRF_writereg(REG_PALEVEL, radio->pa_level);
    }
    if (radio->high_power_boost) {
        write_pairs(boost_on, sizeof boost_on / sizeof boost_on[0]);
    }
}

/* The driver's table asks for variable length packets, in which the chip
 * reads the payload's first byte as a length. PacketFormat 0 with the
 * table's PayloadLength 0 is the unlimited format: with the table's
 * preamble and sync word off, exactly the FIFO's bytes go on air. That
 * format has no packet end and no PacketSent: a burst is over once the
 * FIFO is empty and the byte in the shift register has gone. */
static void send_fifo_bytes_alone(void) { HRF_writereg(REG_PACKETCONFIG1, 0x00); }

/* A signal that came meanwhile ends the run before the first byte. */
static void enter_transmit(const struct ook_radio *radio)
{
    radio_signals_radio_on();
    radio_transmitter(MODULATION_OOK);
    send_fifo_bytes_alone();
    apply_radio_settings(radio);
    radio_signals_end_if_caught();
}

/* At once: what is still in the FIFO is cut. */
static void back_to_standby(const struct ook_radio *radio)
{
    if (radio->high_power_boost) {
        write_pairs(boost_off, sizeof boost_off / sizeof boost_off[0]);
    }
    radio_standby();
    radio_signals_radio_off();
}

/* Each frame COUNT times in one burst of the driver's. */
static void send_frames(const struct ook_request *request)
{
    for (size_t frame = 0; frame < request->frame_count; ++frame) {
        enter_transmit(&request->radio);
        radio_transmit(request->frames[frame].bytes, request->frames[frame].length, request->count);
        radio_signals_end_if_caught();
        ook_stream_wait_last_bit(ook_bitrate_register(&request->radio));
        radio_signals_end_if_caught();
        back_to_standby(&request->radio);
    }
}

/* A transmission longer than the FIFO, refilled as it goes out: 0, or 1
 * when the host fell behind the air and the stream was stopped. */
static int send_streamed(const struct ook_request *request)
{
    enter_transmit(&request->radio);
    const int status = ook_stream_send(&request->transmission, ook_bitrate_register(&request->radio));
    radio_signals_end_if_caught();
    back_to_standby(&request->radio);
    return status;
}

int main(int argc, char **argv)
{
    static struct ook_request request;
    if (ook_parse_arguments(argc, argv, &request) != 0) {
        fprintf(stderr, "ook_send: %s\n%sTry 'ook_send --help' for the options and examples.\n",
                request.problem, ook_usage_line);
        return exit_usage;
    }
    if (request.help) {
        fputs(ook_help, stdout);
        return 0;
    }
    fputs(request.chosen_bitrate, stderr);

    radio_signals_catch();
    radio_signals_host_ends();
    radio_init();
    radio_signals_end_if_caught();
    if (request.radio.high_power_boost) {
        radio_signals_normal(boost_off, sizeof boost_off / sizeof boost_off[0]);
    }
    int status = 0;
    if (request.streamed) {
        status = send_streamed(&request);
    } else {
        send_frames(&request);
    }
    radio_signals_end_if_caught();
    radio_finished();
    return status;
}
