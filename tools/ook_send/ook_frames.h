/* What ook_send puts in the FIFO: frames of 1 to 32 bytes, from hex, from
 * rtl_433's bit codes, or from a pulse file that rtl_433 wrote. */
#ifndef OOK_FRAMES_H
#define OOK_FRAMES_H

#include <stddef.h>
#include <stdint.h>

enum {
    ook_frame_bytes = 32,
    ook_frame_bits = 8 * ook_frame_bytes,
    ook_max_frames = 64,
    /* RegBitrate for OOK's 1.2 to 32.768 kbit/s: 32 MHz / rate. */
    ook_bitrate_register_min = 977,
    ook_bitrate_register_max = 26667
};

struct ook_frame {
    uint8_t bytes[ook_frame_bytes];
    uint8_t length;
};

/* "{N}HEX": N bits (1 to 256), most significant first; missing trailing
 * digits are zero bits, and the frame is padded with zero bits to whole
 * bytes. Returns NULL, or what is wrong. */
const char *ook_parse_bit_code(const char *text, struct ook_frame *frame);

/* Reads a pulse file ("-w FILE.ook" of rtl_433) into frames, one for each
 * of its OOK packets. The bit time is bitrate / 32 MHz; bitrate 0 chooses
 * it from the shortest pulse and stores it in *bitrate. Returns NULL, or
 * what is wrong. */
const char *ook_read_pulse_file(const char *path, struct ook_frame *frames, size_t *count,
                                uint16_t *bitrate);

#endif
