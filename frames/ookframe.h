/* ookframe: OOK frames built from the forms 433 MHz users have (rtl_433's
 * pulse files, bit codes and flex specs, the pulse-length protocols, lists
 * of signed microseconds) and made into the bits a transmitter sends.
 *
 * Every form becomes one list of signed durations in microseconds
 * (> 0 carrier on, < 0 carrier off), in packets; a bit rate is chosen for
 * the list, or given; the list is quantised into bits at that rate, most
 * significant bit of each byte first, carrier on = 1.
 *
 * All storage is the caller's. Each function returns 0, or -1 with what is
 * wrong as one line of text (no line end) in error[error_size] (NULL or 0
 * for none); nothing is printed, nothing ends the process. */
#ifndef OOKFRAME_H
#define OOKFRAME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    /* RegBitrate for OOK's 1.2 to 32.768 kbit/s: 32 MHz / bit rate. */
    OOKFRAME_BITRATE_REGISTER_MIN = 977,
    OOKFRAME_BITRATE_REGISTER_MAX = 26667,
    OOKFRAME_PROTOCOLS = 12,           /* pulse-length protocols 1 to 12 */
    OOKFRAME_DURATION_MAX_US = 100000000 /* the longest duration of any form */
};

/* A list of durations in packets. us[capacity] and packet_ends[packet_capacity]
 * are the caller's storage; packet_ends may be NULL (the packets are then
 * counted only). A function that fills a list sets count and packet_count;
 * when the storage is too small it fails and leaves in them the numbers
 * needed. packet_ends[i] is the index past packet i's last duration. */
struct ookframe_durations {
    int32_t *us;
    size_t capacity;
    size_t count;
    size_t *packet_ends;
    size_t packet_capacity;
    size_t packet_count;
};

/* rtl_433's pulse file (-w FILE.ook) as text of length bytes: each
 * ";ook N pulses" ... ";end" block a packet, each line "PULSE GAP" in
 * microseconds. Lines end in "\n" or "\r\n" and may be of any length; a
 * NUL byte is refused. name stands for the file in the messages. */
int ookframe_pulse_text(const char *text, size_t length, const char *name,
                        struct ookframe_durations *out, char *error, size_t error_size);

/* rtl_433's bit code "{N}HEX": N bits, 1 to 8 x capacity, most significant
 * first; missing trailing digits are zero bits. Fills bits[capacity]
 * (whole bytes, padded with zero bits) and *bit_count. */
int ookframe_bit_code(const char *text, uint8_t *bits, size_t capacity, size_t *bit_count,
                      char *error, size_t error_size);

/* A code of the pulse-length protocols: decimal, or hex after 0x. */
int ookframe_parse_code(const char *text, uint64_t *code, char *error, size_t error_size);

/* Protocol 1 to 12: the code's bit_count (1 to 64) bits, most significant
 * first, then the sync; pulse_us (0: the protocol's own) is the base pulse
 * length. One packet. */
int ookframe_protocol(unsigned protocol, uint64_t code, unsigned bit_count, unsigned pulse_us,
                      struct ookframe_durations *out, char *error, size_t error_size);

/* An rtl_433 flex spec ("m=OOK_PWM,s=464,l=1392,r=14444,g=0,t=0,y=0", as
 * -X takes it and -A prints it) and its rows, {N}HEX codes separated by
 * commas or spaces. m is OOK_PCM, OOK_PPM or OOK_PWM; s, l, r, g, y as
 * rtl_433 reads them; "invert" and "reflect" apply to the codes; other keys
 * (n, t, bits, repeats, ...) are taken and left. One packet: the rows
 * parted by a gap between g and r (or past r when g is 0), ending in a gap
 * past r. */
int ookframe_flex(const char *spec, const char *rows, struct ookframe_durations *out,
                  char *error, size_t error_size);

/* Signed microseconds, parted by commas and/or spaces: "350 -1050 1050,-350".
 * One packet, as given. */
int ookframe_raw(const char *list, struct ookframe_durations *out, char *error, size_t error_size);

/* The bit rate for the list: RegBitrate = 32 x bit time in us, for the
 * slowest bit time that is a whole fraction (1/1, 1/2, ...) of the shortest
 * pulse, inside OOK's 977..26667 and within the quantisation bound for
 * every duration but each packet's last gap. name, if not NULL, is said in
 * the messages ("the shortest pulse in NAME"). */
int ookframe_choose_bitrate(const struct ookframe_durations *in, const char *name,
                            uint16_t *bitrate_register, char *error, size_t error_size);

/* Quantises count durations (one packet) at RegBitrate bitrate_register:
 * each becomes the nearest whole number of bits, at least one, and must be
 * within the bound: a quarter of a bit, or a tenth of the duration when that
 * is more. A last carrier-off duration is the gap after the frame: rounded
 * to whole bits (0 or more) without the bound, it is not stored but given
 * in *gap_bits. Fills bits[capacity] and *bit_count; when the bits need
 * more than capacity bytes it fails and *bit_count holds the bits needed. */
int ookframe_quantise(const int32_t *us, size_t count, uint16_t bitrate_register, uint8_t *bits,
                      size_t capacity, size_t *bit_count, size_t *gap_bits, char *error,
                      size_t error_size);

#ifdef __cplusplus
}
#endif

#endif
