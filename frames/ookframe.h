/* ookframe: OOK frames built from the forms 433 MHz users have (rtl_433's
 * pulse files, bit codes and flex decoders, the pulse-length protocols, lists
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
 * when the storage is too small it fails and leaves in them numbers that
 * suffice. packet_ends[i] is the index past packet i's last duration. */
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

/* An rtl_433 flex decoder ("m=OOK_PWM,s=464,l=1392,r=14444,g=0,t=0,y=0", as
 * -X takes it and -A prints it) and its rows, {N}HEX codes separated by
 * commas or spaces. m is OOK_PCM, OOK_PPM or OOK_PWM; s, l, r, g, y as
 * rtl_433 reads them; "invert" and "reflect" apply to the codes; other keys
 * (n, t, bits, repeats, ...) are taken and left. One packet: the rows
 * parted by a gap between g and r (or past r when g is 0), ending in a gap
 * past r that also ends rtl_433's package: past 11 ms and past 11 times
 * the longest pulse, so that copies sent one after another are read one
 * by one, as rtl_433 read the copy that -A analysed. */
int ookframe_flex(const char *decoder, const char *rows, struct ookframe_durations *out,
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

/* ---- Recognition: what a received frame is.
 *
 * A received frame is a list of signed durations (> 0 carrier on, < 0
 * off) that starts with a pulse; a last carrier-off duration is the gap
 * that ended it (at least the receiver's reset gap). */

enum {
    OOKFRAME_GUESS_NONE = 0, /* no pulse */
    OOKFRAME_GUESS_PCM = 1,  /* every duration a whole number of bits */
    OOKFRAME_GUESS_PPM = 2,  /* pulses of one width; a short gap is 0, a long gap 1 */
    OOKFRAME_GUESS_PWM = 3   /* a short pulse is 1, a long pulse 0 */
};

/* A guess in rtl_433's flex terms: m, s, l, g, r and the {N}hex rows. rows
 * and rows_size are the caller's storage, set before the call. */
struct ookframe_guess {
    unsigned modulation; /* OOKFRAME_GUESS_ */
    uint32_t short_us;   /* s: the short width (OOK_PCM: the bit time) */
    uint32_t long_us;    /* l: the long width (OOK_PCM: the bit time) */
    uint32_t gap_us;     /* g: gaps this long or longer part rows; 0 for one row */
    uint32_t reset_us;   /* r: the gap that ended the frame; 0 when it has none */
    size_t row_count;
    size_t bit_count;    /* in all rows */
    int rows_cut;        /* nonzero: the rows did not fit in rows_size */
    char *rows;          /* "{N}hex" rows parted by commas, NUL-terminated */
    size_t rows_size;
};

/* The modulation's name as rtl_433 writes it ("OOK_PWM"), or "none". */
const char *ookframe_modulation_name(unsigned modulation);

/* Guesses the modulation of count durations (the frame) and decodes its
 * rows. Fails only on bad arguments (no durations, no row storage). */
int ookframe_guess_modulation(const int32_t *us, size_t count, struct ookframe_guess *guess,
                              char *error, size_t error_size);

/* A pulse-length protocol found in a frame: the code of its copies (all
 * the same), most significant bit first. protocol 0: none matches. */
struct ookframe_match {
    unsigned protocol;  /* 1 to OOKFRAME_PROTOCOLS, or 0 */
    uint64_t code;
    unsigned bit_count; /* 1 to 64 */
    unsigned pulse_us;  /* the base pulse length measured */
    unsigned copies;    /* copies of the frame decoded */
};

/* Matches count durations (the frame) against protocols 1 to 12: each
 * copy the code's bit pairs and the sync, every duration within 0.4 of the
 * base pulse plus a tenth of its own length, the best fit taken. A frame
 * may hold several copies, parted by the sync's long gap; a code has 8 bits
 * or more. An inverted protocol's first copy after silence has lost its
 * first gap and may be read as a shorter code. Fails only on bad
 * arguments; no match is match->protocol 0. */
int ookframe_match_protocol(const int32_t *us, size_t count, struct ookframe_match *match,
                            char *error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif
