/* The simulated RFM69 transceiver: wiring, settings and faults a test
 * sets, and the register file and logs it inspects. The register
 * addresses, reset values and flag bits are in simboard/rfm69_registers.h. */
#ifndef SIMBOARD_RFM69_H
#define SIMBOARD_RFM69_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* --------------------------------------------------------------- RFM69 */

struct simboard_rfm69_wiring {
    unsigned cs, sclk, mosi, miso, reset;
    int select_level;
    int cpol;
};

/* The transceiver's wiring of the driver: 7, 11, 10, 9, reset 25, mode 0. */
void simboard_rfm69_default_wiring(struct simboard_rfm69_wiring *out);

/* Attach the one simulated RFM69, at power-on state; returns 0 or -1. */
int simboard_rfm69_attach(const struct simboard_rfm69_wiring *wiring);
void simboard_rfm69_detach(void);

void simboard_rfm69_set_version(uint8_t version);       /* default 0x24 */
void simboard_rfm69_set_mode_delay_us(uint32_t us);     /* default 50 */
void simboard_rfm69_set_tx_ready_delay_us(uint32_t us); /* after mode-ready, default 50 */

enum simboard_rfm69_fault {
    SIMBOARD_RFM69_NO_CHIP_LOW = 1 << 0,   /* MISO stuck low, nothing answers */
    SIMBOARD_RFM69_NO_CHIP_HIGH = 1 << 1,  /* MISO stuck high */
    SIMBOARD_RFM69_MODE_READY_NEVER = 1 << 2,
    SIMBOARD_RFM69_TX_READY_NEVER = 1 << 3,
    SIMBOARD_RFM69_FIFO_NEVER_DRAINS = 1 << 4,
    SIMBOARD_RFM69_FIFO_OVERRUN = 1 << 5   /* reports an overrun after the next burst byte */
};
void simboard_rfm69_set_faults(unsigned faults);

/* Register file as the chip holds it, read without side effects. */
uint8_t simboard_rfm69_register(uint8_t address);
void simboard_rfm69_set_register(uint8_t address, uint8_t value);
size_t simboard_rfm69_fifo_count(void);
size_t simboard_rfm69_fifo_peak(void);  /* most bytes ever held at once */
int simboard_rfm69_spi_id(void);        /* its slave, for the transaction log */

struct simboard_rfm69_write {
    uint64_t time_ns;
    uint8_t address;
    uint8_t value;
};
size_t simboard_rfm69_write_count(void);
int simboard_rfm69_write_at(size_t index, struct simboard_rfm69_write *out);

struct simboard_rfm69_air_byte {
    uint64_t time_ns;     /* board time when its first bit went out */
    uint8_t value;
};
size_t simboard_rfm69_air_count(void);
int simboard_rfm69_air_at(size_t index, struct simboard_rfm69_air_byte *out);

/* The packets as the chip's packet engine framed them (RegPacketConfig1
 * bit 7, RegPayloadLength): each from its first bit on air, preamble and
 * sync word first, to PacketSent, to the moment transmit was left or the
 * chip reset with it unfinished, or still open. In continuous mode
 * (RegDataModul) there is no packet engine and nothing of the FIFO goes
 * on air. */
enum simboard_rfm69_packet_format {
    SIMBOARD_RFM69_FIXED = 0,     /* PacketFormat 0, PayloadLength bytes */
    SIMBOARD_RFM69_VARIABLE = 1,  /* PacketFormat 1: the first byte is the length */
    SIMBOARD_RFM69_UNLIMITED = 2  /* PacketFormat 0, PayloadLength 0: no packet end */
};
enum simboard_rfm69_packet_end {
    SIMBOARD_RFM69_PACKET_OPEN = 0,  /* still on air, or waiting for its bytes */
    SIMBOARD_RFM69_PACKET_SENT = 1,  /* its last bit has gone: PacketSent */
    SIMBOARD_RFM69_PACKET_CUT = 2    /* transmit left (or a reset) before that */
};
struct simboard_rfm69_packet {
    uint64_t start_ns;        /* its first bit went out */
    int format;               /* enum simboard_rfm69_packet_format */
    unsigned preamble_bytes;  /* preamble bytes sent (RegPreambleMsb:Lsb) */
    unsigned sync_bytes;      /* sync word bytes sent */
    int length_known;         /* fixed: always; variable: once its length byte went */
    unsigned announced;       /* payload bytes it announces: PayloadLength, or the length byte */
    size_t sent;              /* payload bytes gone on air (a variable length byte not counted) */
    int end;                  /* enum simboard_rfm69_packet_end */
    uint64_t end_ns;          /* PacketSent, or the cut */
    int byte_cut;             /* cut with a byte still going out */
    size_t underruns;         /* times the FIFO ran dry inside it */
};
size_t simboard_rfm69_packet_count(void); /* an open packet counts, last */
int simboard_rfm69_packet_at(size_t index, struct simboard_rfm69_packet *out);

/* The FIFO empty when a packet needs its next byte: in a fixed or
 * variable length packet, or in an unlimited one that more bytes follow.
 * The datasheet does not say what the chip does then; the model keys
 * nothing and goes on with the packet when the next byte is written
 * (docs/simulated-board.md). */
struct simboard_rfm69_underrun {
    uint64_t time_ns;
    size_t packet;            /* its index in the packets, from 0 */
    size_t after;             /* payload bytes of it sent before */
};
size_t simboard_rfm69_underrun_count(void);
int simboard_rfm69_underrun_at(size_t index, struct simboard_rfm69_underrun *out);

struct simboard_rfm69_mode_change {
    uint64_t time_ns;
    uint8_t opmode;       /* the RegOpMode value written */
};
size_t simboard_rfm69_mode_change_count(void);
int simboard_rfm69_mode_change_at(size_t index, struct simboard_rfm69_mode_change *out);

size_t simboard_rfm69_reset_count(void); /* reset pulses seen */

#ifdef __cplusplus
}
#endif

#endif
