// Transmit mode, the request's registers, the bytes, and standby again.
#include "ook_transmit.h"

#include <cstdint>
#include <iterator>
#include <span>

#include "ook_stream.h"
#include "radio_carrier.h"
#include "radio_driver.h"
#include "radio_signals.h"

namespace {

using register_pair = uint8_t[2];

// RegOcp, RegTestPa1, RegTestPa2 for +18..+20 dBm, and their normal values,
// which must be back before standby or receive.
constexpr register_pair boost_on[] = {{REG_OCP, 0x0F}, {REG_TESTPA1, 0x5D}, {REG_TESTPA2, 0x7C}};
constexpr register_pair boost_off[] = {{REG_TESTPA1, 0x55}, {REG_TESTPA2, 0x70}, {REG_OCP, 0x1A}};

// Out of standby besides a transmission: listening.
bool chip_active = false;

void write_pairs(std::span<const register_pair> pairs)
{
    for (const register_pair &pair : pairs) {
        HRF_writereg(pair[0], pair[1]);
    }
}

// After radio_transmitter.
void apply_radio_settings(const ook_radio &radio)
{
    if (radio.set_frequency) {
        carrier_write(radio.frf);
    }
    if (radio.set_bitrate) {
        HRF_writereg(REG_BITRATEMSB, static_cast<uint8_t>(radio.bitrate >> 8));
        HRF_writereg(REG_BITRATELSB, static_cast<uint8_t>(radio.bitrate));
    }
    if (radio.set_power) {
        HRF_writereg(REG_PALEVEL, radio.pa_level);
    }
    if (radio.high_power_boost) {
        write_pairs(boost_on);
    }
}

// The driver's table asks for variable length packets, in which the chip
// reads the payload's first byte as a length. PacketFormat 0 with the
// table's PayloadLength 0 is the unlimited format: with the table's
// preamble and sync word off, exactly the FIFO's bytes go on air. That
// format has no packet end and no PacketSent: a burst is over once the
// FIFO is empty and the byte in the shift register has gone.
void send_fifo_bytes_alone() { HRF_writereg(REG_PACKETCONFIG1, 0x00); }

void radio_active(bool active)
{
    if (active) {
        radio_signals_radio_on();
    } else {
        radio_signals_radio_off();
    }
}

// A signal that came meanwhile ends the run before the first byte.
void enter_transmit(const ook_radio &radio)
{
    radio_signals_radio_on();
    radio_transmitter(MODULATION_OOK);
    send_fifo_bytes_alone();
    apply_radio_settings(radio);
    radio_signals_end_if_caught();
}

// At once: what is still in the FIFO is cut.
void back_to_standby(const ook_radio &radio)
{
    if (radio.high_power_boost) {
        write_pairs(boost_off);
    }
    radio_standby();
    radio_active(chip_active);
}

// Each frame COUNT times in one burst of the driver's.
void send_frames(const ook_request &request)
{
    for (size_t frame = 0; frame < request.frame_count; ++frame) {
        enter_transmit(request.radio);
        radio_transmit(request.frames[frame].bytes, request.frames[frame].length, request.count);
        radio_signals_end_if_caught();
        ook_stream_wait_last_bit(ook_transmit_bitrate(&request));
        radio_signals_end_if_caught();
        back_to_standby(request.radio);
    }
}

// A transmission longer than the FIFO, refilled as it goes out: 0, or 1
// when the host fell behind the air and the stream was stopped.
int send_streamed(const ook_transmission &transmission, const ook_request &request)
{
    enter_transmit(request.radio);
    const int status = ook_stream_send(&transmission, ook_transmit_bitrate(&request));
    radio_signals_end_if_caught();
    back_to_standby(request.radio);
    return status;
}

}  // namespace

uint16_t ook_transmit_bitrate(const ook_request *request) { return ook_bitrate_register(&request->radio); }

void ook_transmit_catch_signals()
{
    radio_signals_catch();
    radio_signals_host_ends();
}

void ook_transmit_chip_active(int active)
{
    chip_active = active != 0;
    radio_active(chip_active);
}

void ook_transmit_prepare(const ook_request *request)
{
    const bool boost = request->radio.high_power_boost;
    radio_signals_normal(boost ? boost_off : nullptr, boost ? std::size(boost_off) : 0);
}

int ook_transmit(const ook_request *request)
{
    if (request->streamed) {
        return send_streamed(request->transmission, *request);
    }
    send_frames(*request);
    return 0;
}

int ook_transmit_sleeping(const ook_request *request)
{
    if (request->streamed) {
        return send_streamed(request->transmission, *request);
    }
    int status = 0;
    for (size_t frame = 0; frame < request->frame_count && status == 0; ++frame) {
        const ook_transmission copies = {request->frames[frame].bytes, 8u * request->frames[frame].length,
                                         request->count, 0};
        status = send_streamed(copies, *request);
    }
    return status;
}

uint64_t ook_transmit_bytes(const ook_request *request)
{
    if (request->streamed) {
        return ook_stream_bytes(&request->transmission);
    }
    uint64_t bytes = 0;
    for (size_t frame = 0; frame < request->frame_count; ++frame) {
        bytes += uint64_t{request->frames[frame].length} * request->count;
    }
    return bytes;
}
