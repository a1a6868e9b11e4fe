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
    OOKFRAME_DURATION_MAX_US = 100000000, /* the longest duration of any form */
    /* The longest pulse file: a minute of a remote's shortest pulses is
     * far less; what is longer is not a remote's file (or never ends). */
    OOKFRAME_PULSE_TEXT_MAX_BYTES = 1 << 20
};

/* OOKFRAME_PULSE_TEXT_MAX_BYTES, for hosts that bind the library without
 * its header: a reader of a pulse file reads one byte more at most. */
size_t ookframe_pulse_text_limit(void);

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
 * NUL byte is refused, and so is text that ends inside a packet (no ";end")
 * or holds no packet, and so is text longer than
 * OOKFRAME_PULSE_TEXT_MAX_BYTES. name stands for the file in the messages,
 * which name the line at fault. */
int ookframe_pulse_text(const char *text, size_t length, const char *name,
                        struct ookframe_durations *out, char *error, size_t error_size);

/* The shortest pulse or gap of a remote's frame: what is shorter in a
 * received file (rtl_433's or ook_receive's) is a receiver's glitch. */
#define OOKFRAME_GLITCH_US 40

/* Joins each pulse or gap shorter than min_us (a 0 included) and at most a
 * quarter of a neighbour to its neighbours in list, packet by packet, as rtl_433's pulse files give them
 * (pulse and gap in turn, a pulse first): the two around it and it become
 * one. A packet's last gap stays as it is; a glitch that starts a packet
 * goes with the gap after it; a packet of glitches alone goes. Returns how
 * many were joined. */
size_t ookframe_join_glitches(struct ookframe_durations *list, uint32_t min_us);

/* rtl_433's bit code "{N}HEX": N bits, 1 to 8 x capacity, most significant
 * first; missing trailing digits are zero bits. Fills bits[capacity]
 * (whole bytes, padded with zero bits) and *bit_count. */
int ookframe_bit_code(const char *text, uint8_t *bits, size_t capacity, size_t *bit_count,
                      char *error, size_t error_size);

/* A code of the pulse-length protocols: decimal, or hex after 0x, of at
 * most 64 bits; empty text or any other character is refused. */
int ookframe_parse_code(const char *text, uint64_t *code, char *error, size_t error_size);

/* Protocol 1 to 12: the code's bit_count (1 to 64) bits, most significant
 * first, then the sync; pulse_us (0: the protocol's own, else up to
 * 100000) is the base pulse length. A code with bits set above bit_count
 * is refused. Neighbouring durations of one sign are joined into one. One
 * packet. */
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
 * Each is nonzero and at most OOKFRAME_DURATION_MAX_US long, and at least
 * one is a pulse. One packet, as given (durations of one sign are not
 * joined). */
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

/* ---- Two families of remotes, built from their fields and recognised.
 *
 * Somfy RTS (blinds, shutters, awnings) at 433.42 MHz: a half-symbol of
 * 604 us, Manchester, 56 bits scrambled, with a 16-bit rolling code that
 * the motor must see grow. The self-learning switches (the 32-bit family
 * of Nexa, HomeEasy, KlikAanKlikUit, Proove, Intertechno) at 433.92 MHz:
 * T = 250 us, a 26-bit address, group, on/off, a 4-bit unit, and a dim
 * form with a 4-bit level. */

enum {
    OOKFRAME_SOMFY_KHZ = 433420,   /* the family's carrier */
    OOKFRAME_SWITCH_KHZ = 433920,
    OOKFRAME_SOMFY_MY = 0x1,       /* stop, or go to the favourite position */
    OOKFRAME_SOMFY_UP = 0x2,
    OOKFRAME_SOMFY_MY_UP = 0x3,
    OOKFRAME_SOMFY_DOWN = 0x4,
    OOKFRAME_SOMFY_MY_DOWN = 0x5,
    OOKFRAME_SOMFY_UP_DOWN = 0x6,
    OOKFRAME_SOMFY_PROG = 0x8,     /* pairs (and unpairs) a remote */
    OOKFRAME_SOMFY_SUN_FLAG = 0x9,
    OOKFRAME_SOMFY_FLAG = 0xA,
    OOKFRAME_SWITCH_ADDRESS_MAX = 0x3FFFFFF, /* 26 bits */
    OOKFRAME_SWITCH_UNIT_MAX = 15,
    OOKFRAME_SWITCH_LEVEL_MAX = 15
};

/* One Somfy RTS frame's fields. */
struct ookframe_somfy {
    uint32_t address;  /* 24 bits, the remote's identity */
    uint16_t counter;  /* the rolling code, one higher each press */
    uint8_t command;   /* OOKFRAME_SOMFY_ */
    uint8_t key;       /* the first byte: 0xA0 and a nibble that changes per press */
    uint8_t repeated;  /* 0: the press's first frame (after the wake-up); 1: a repeat */
};

/* One self-learning switch frame's fields. */
struct ookframe_switch {
    uint32_t address;  /* 26 bits */
    uint8_t unit;      /* the raw 4 bits, 0 to 15 */
    uint8_t group;     /* 1: every unit of the address */
    uint8_t on;        /* 1: on; ignored in the dim form */
    uint8_t dim;       /* 1: the dim form, with level */
    uint8_t level;     /* 0 to 15 */
};

/* A Somfy command's name ("up", "my-down", "prog", ...; as ook_send takes
 * them) and back: the name of one that is none is NULL. */
const char *ookframe_somfy_command_name(unsigned command);
int ookframe_somfy_command_of(const char *name, unsigned *command, char *error, size_t error_size);

/* A press: the first frame (wake-up, 2 hardware syncs) and repeats repeated
 * frames (7 hardware syncs each), each a packet ending in the 30.4 ms gap
 * between frames; fields->repeated is not read. */
int ookframe_somfy_press(const struct ookframe_somfy *fields, unsigned repeats,
                         struct ookframe_durations *out, char *error, size_t error_size);

/* A press of frames copies of the switch frame (4 to 8 is usual), each a
 * packet ending in its 10 ms pause. */
int ookframe_switch_press(const struct ookframe_switch *fields, unsigned frames,
                          struct ookframe_durations *out, char *error, size_t error_size);

enum { OOKFRAME_FAMILY_NONE = 0, OOKFRAME_FAMILY_SOMFY = 1, OOKFRAME_FAMILY_SWITCH = 2 };

/* What recognition found in a received frame: the first frame of either
 * family that decodes whole (its checksum right, for Somfy). */
struct ookframe_family {
    unsigned family; /* OOKFRAME_FAMILY_ */
    struct ookframe_somfy somfy;
    struct ookframe_switch light;
};

/* Looks for either family in count durations (a received frame, as for
 * ookframe_match_protocol). Fails only on bad arguments. */
int ookframe_recognise_family(const int32_t *us, size_t count, struct ookframe_family *found,
                              char *error, size_t error_size);

/* The family's fields as JSON members, each after a comma
 * (",\"family\":\"somfy-rts\",\"address\":1193046,..."), NUL-terminated in
 * text[size]; "" for none. Fails when text is too small. */
int ookframe_family_json(const struct ookframe_family *found, char *text, size_t size,
                         char *error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif
