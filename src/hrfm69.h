// The RFM69's registers, and one SPI transaction per register operation.
#ifndef HRFM69_H
#define HRFM69_H

#include <stdint.h>

#define REG_FIFO 0x00
#define REG_OPMODE 0x01
#define REG_VERSION 0x10
#define REG_IRQFLAGS1 0x27
#define REG_IRQFLAGS2 0x28
#define REG_FIFOTHRESH 0x3C

#define REG_WRITE 0x80

#define IRQ1_MODEREADY 0x80
#define IRQ1_TXREADY 0x20
#define IRQ2_FIFONOTEMPTY 0x40
#define IRQ2_FIFOLEVEL 0x20
#define IRQ2_FIFOOVERRUN 0x10

#define OPMODE_STANDBY 0x04
#define OPMODE_TX 0x0C
#define OPMODE_RX 0x10

#define EXPECTED_RADIO_VERSION 0x24

#ifdef __cplusplus
extern "C" {
#endif

void HRF_writereg(uint8_t address, uint8_t value);
uint8_t HRF_readreg(uint8_t address);
void HRF_writefifo_burst(const uint8_t *buffer, uint8_t length);
void HRF_readfifo_burst(uint8_t *buffer, uint8_t length);
uint8_t HRF_checkreg(uint8_t address, uint8_t mask, uint8_t value);
// Reads until the bits under mask equal value; a transceiver that never
// answers ends the process after two seconds instead of hanging it.
void HRF_pollreg(uint8_t address, uint8_t mask, uint8_t value);
// Reads the FIFO until the flags show it empty; a line stuck high ends the
// process after two seconds, as the poll does.
void HRF_clear_fifo(void);

#ifdef __cplusplus
}
#endif

#endif
