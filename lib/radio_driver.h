/* radio_driver: an RFM69 transceiver on a bit-banged SPI bus of the
 * Raspberry Pi's GPIO pins, for C and C++ hosts. Every function and datum
 * the library exports, and nothing else. Pins, levels, bytes, register
 * addresses and values are unsigned 8-bit. Every failure ends the process
 * with status 255 and a message; nothing returns an error. */
#ifndef RADIO_DRIVER_H
#define RADIO_DRIVER_H

#include <stdint.h>
#include <time.h>

#include "rfm69_registers.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The modulation code radio_modulation accepts; radio_data.mode records
 * the RegOpMode values OPMODE_STANDBY, OPMODE_TX and OPMODE_RX. */
#define MODULATION_OOK 0

#ifndef SPI_CONFIG_DEFINED
#define SPI_CONFIG_DEFINED
/* The SPI wiring and timing: 20 bytes, the byte fields first. */
typedef struct spi_config {
    uint8_t cs;            /* chip-select line (Broadcom GPIO number) */
    uint8_t sclk;          /* clock line */
    uint8_t mosi;          /* master out, slave in */
    uint8_t miso;          /* master in, slave out */
    uint8_t select_level;  /* level of cs while selected (nonzero: high) */
    uint8_t cpol;          /* clock idle level (nonzero: high) */
    uint8_t cpha;          /* must be 0: spi_init refuses anything else */
    uint32_t lead_us;      /* wait after each select change and each mosi change */
    uint32_t sample_us;    /* wait after the active clock edge */
    uint32_t clock_us;     /* wait before sampling miso, and after the idle edge */
} spi_config;
#endif

#ifndef RADIO_STATE_DEFINED
#define RADIO_STATE_DEFINED
typedef struct radio_state {
    uint8_t modulation;    /* last modulation loaded */
    uint8_t mode;          /* last RegOpMode value written */
} radio_state;
#endif

/* The transceiver's bus: cs 7, sclk 11, mosi 10, miso 9, mode 0, no waits.
 * A host may change it before radio_init. */
extern spi_config radioConfig;
extern radio_state radio_data;
extern const uint8_t gpio_sim; /* nonzero when the pins are simulated */

/* Each function below is given as: what it takes, what it does, what it
 * prints on standard output (the trace, each line flushed as it is
 * written) and how it ends the process. A fatal end writes its message and
 * calls exit(255), so that atexit handlers run. Register traffic is one SPI
 * transaction per register access; "polls" is HRF_pollreg, with its 2 s
 * limit. A pin used before gpio_init (or spi_init, radio_init) has mapped
 * the GPIO block ends the process: "gpio: pin used before gpio_init mapped
 * the GPIO block\n" on standard error. */

/* ---- Radio: bring-up, the OOK configuration, modes, the FIFO burst.
 * The indicator lines are GPIO 22 (transmit) and 27 (receive), the reset
 * line GPIO 25, whatever radioConfig says. */

/* Brings the chip up: traces "radio_init"; spi_init(&radioConfig); GPIO
 * 25, 22 and 27 outputs, low; traces "reset..." and pulses the reset
 * (radio_reset); traces "reading radiover...", reads RegVersion and traces
 * its value in decimal, then "warning:unexpected radio ver<min" for a
 * version up to 0x23 or "warning:unexpected radio ver>exp" above
 * EXPECTED_RADIO_VERSION (the driver goes on); then radio_standby. Ends
 * the process as spi_init does, or when the chip never reports ready. */
void radio_init(void);
/* GPIO 25 high for 150 ms, then low and 100 us to let the chip start: its
 * registers are back to their reset values. The driver's radio_data is
 * not changed. No trace. */
void radio_reset(void);
/* RegVersion as read (0x24 on an RFM69). No trace. */
uint8_t radio_get_ver(void);
/* Loads the configuration of modulation into the chip: for MODULATION_OOK
 * (the only one) 13 registers for packet-mode OOK at 433.92 MHz and 4.8
 * kbit/s, no preamble, no sync word, each traced "writereg A V" (decimal);
 * radio_data.modulation is set. The mode is not changed. Any other value:
 * "Unknown modulation\n" on standard error, exit 255, nothing written. */
void radio_modulation(uint8_t modulation);
/* Traces "radio_transmitter", loads modulation (radio_modulation), writes
 * RegOpMode = OPMODE_TX (traced), traces "_wait_ready" and polls ModeReady,
 * sets both indicators low, traces "_wait_txready" and polls ModeReady and
 * TxReady, then sets the transmit indicator high; radio_data.mode =
 * OPMODE_TX. Ends the process when a poll gives up. */
void radio_transmitter(uint8_t modulation);
/* As radio_transmitter, traced "radio_receiver", into OPMODE_RX: after
 * ModeReady the receive indicator goes high (no TxReady wait). */
void radio_receiver(uint8_t modulation);
/* Traces "radio_standby", writes RegOpMode = OPMODE_STANDBY (traced),
 * traces "_wait_ready", polls ModeReady and sets both indicators low;
 * radio_data.mode = OPMODE_STANDBY. The transmitter stops at once. */
void radio_standby(void);
/* Traces "radio_finished". The chip keeps its mode, the pins their
 * directions and levels, the GPIO block stays mapped. */
void radio_finished(void);
/* Sends payload[payloadlen] times copies in one FIFO burst, with the chip
 * already in transmit (radio_transmitter): traces "radio_send_payload",
 * "config", writes RegFifoThresh = payloadlen - 1 (traced), traces "tx
 * multiple payloads in a single burst"; writes each copy in one FIFO
 * transaction and polls until FifoLevel clears; then polls until the FIFO
 * is empty, reads RegIrqFlags1 and 2 and traces "irqflags1,2=F1,F2"
 * (decimal). The mode is not changed; a NULL payload sends 0x00 bytes.
 * Ends the process with a message on standard error and exit 255: "zero
 * times or payloadlen\n" or "payload length>32\n" before any register is
 * written; "FIFO not empty or overrun at end of burst" (no line end) when
 * FifoNotEmpty or FifoOverrun is still set; or when a poll gives up (a
 * chip not in transmit never drains its FIFO). */
void radio_send_payload(const uint8_t *payload, uint8_t payloadlen, uint8_t times);
/* Traces "radio_transmit"; from another mode, changes to OPMODE_TX as
 * radio_transmitter does but without loading the configuration or its
 * "radio_transmitter" line; radio_send_payload; then back to the mode it
 * was in (as its radio_ function does, without its line). Ends the
 * process as radio_send_payload does, in transmit mode. */
void radio_transmit(const uint8_t *payload, uint8_t payloadlen, uint8_t times);

/* ---- Register access: one SPI transaction per call, no mode change. */

/* Traces "writereg A V" (decimal), then sends 0x80 | (address & 0x7F)
 * and value. */
void HRF_writereg(uint8_t address, uint8_t value);
/* Sends address as given and 0x00; returns the byte read during the
 * second. An address with bit 7 set is a write of 0x00 to the chip. No
 * trace. */
uint8_t HRF_readreg(uint8_t address);
/* One transaction: the FIFO's write address, then length bytes of buffer
 * (0x00 bytes for a NULL buffer). No trace. */
void HRF_writefifo_burst(const uint8_t *buffer, uint8_t length);
/* One transaction: the FIFO's address, then length bytes read into buffer
 * (discarded for a NULL buffer), sending 0x00. No trace. */
void HRF_readfifo_burst(uint8_t *buffer, uint8_t length);
/* 1 when the register read (HRF_readreg) under mask equals value, else 0.
 * No trace. */
uint8_t HRF_checkreg(uint8_t address, uint8_t mask, uint8_t value);
/* Reads the register until under mask it equals value. The clock is read
 * before each read, so a process held up past the limit reads once more
 * before giving up; 2 s after the call it ends the process: "HRF_pollreg:
 * register 0xAA never read 0xVV under mask 0xMM in 2 s: is the transceiver
 * connected and powered?\n" on standard error, exit 255. Where gpio_sim is
 * nonzero it traces "gpio simulated, bailing early to prevent lockup" and
 * returns at once (never in this library: gpio_sim is 0). */
void HRF_pollreg(uint8_t address, uint8_t mask, uint8_t value);
/* Reads RegIrqFlags2, and a FIFO byte while FifoNotEmpty shows, until the
 * FIFO is empty. Ends the process only when it still shows a byte after
 * 2 s and 66 bytes read: "HRF_clear_fifo: register 0x28 still showed the
 * FIFO not empty (0x40) after 2 s: is the transceiver connected and
 * powered?\n" on standard error, exit 255. No trace. */
void HRF_clear_fifo(void);

/* ---- The SPI master: mode 0 (cpha 0), most significant bit first; no
 * trace. */

/* gpio_init (ending the process as it does), then takes a copy of
 * *configuration: sclk an output at its idle level (cpol), mosi an output,
 * low, miso an input, cs an output at its deselected level. NULL: "spi_init:
 * no configuration given (a null pointer)\n" on standard error, exit 255;
 * cpha not 0: "error: CPHA 1 not yet supported" (no line end), exit 255. */
void spi_init(const spi_config *configuration);
/* spi_init with cs 7, sclk 11, mosi 10, miso 9, select low, cpol 0 and
 * 1 us for each wait. */
void spi_init_defaults(void);
/* cs to its selected level, then the lead wait. */
void spi_select(void);
/* cs to its deselected level, then the lead wait. */
void spi_deselect(void);
/* Eight clock cycles: sends out, returns the byte read on miso. cs is not
 * touched. */
uint8_t spi_byte(uint8_t out);
/* count bytes, as spi_byte: send[i] out (0x00 for a NULL send), the bytes
 * read into receive (discarded for a NULL receive). cs is not touched. */
void spi_frame(const uint8_t *send, uint8_t *receive, uint8_t count);
/* mosi, sclk and cs become inputs; the mapping stays. */
void spi_finished(void);

/* ---- GPIO, Broadcom numbers; no trace. */

/* Maps the GPIO block, or the GPIO character device's lines, by the first
 * way that works for the SoC /proc/device-tree/compatible names (README.md
 * lists them); a repeated call gives back the character device's lines and
 * maps again. When no way works it ends the process: "can't open /dev/mem
 * \n" (or "mmap error N\n" when the mapping was refused) on standard
 * output, a line naming the device or line and the remedy on standard
 * error where one is known, exit 255. */
void gpio_init(void);
/* Makes pin an input or an output. A pin without a function field (past
 * 53; on a Pi 5 past 27) is ignored. On the character device a line is
 * requested as it is first given a direction; a busy or refused line ends
 * the process as gpio_init does, naming the line and its holder. */
void gpio_setin(uint8_t pin);
void gpio_setout(uint8_t pin);
/* Drives pin high, low, or high for a nonzero level; on the character
 * device only a requested output line. A pin past 31 (on a Pi 5 past 27)
 * is left alone. */
void gpio_high(uint8_t pin);
void gpio_low(uint8_t pin);
void gpio_write(uint8_t pin, uint8_t level);
/* The pin's level, 1 or 0; 0 for a pin past 31 (on a Pi 5 past 27) and,
 * on the character device, for a line not yet requested. */
uint8_t gpio_read(uint8_t pin);
/* Does nothing: the mapping and the lines stay until the process ends. */
void gpio_finished(void);

/* ---- Waits, on the monotonic clock. delay takes the POSIX timespec,
 * which strict ISO C modes leave out of <time.h>: declared here so that
 * the header stands in any mode. */
struct timespec;
/* One nanosleep of length; a signal or an invalid length ends it early. */
void delay(struct timespec length);
/* count sleeps of one second, or of one millisecond. */
void delaysec(uint8_t count);
void delayms(uint32_t count);
/* Reads the monotonic clock until microseconds have passed (a busy wait,
 * for the bus's short waits). */
void delayus(uint32_t microseconds);

#ifdef __cplusplus
}
#endif

#endif
