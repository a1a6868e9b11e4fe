// The RFM69's registers, and one SPI transaction per register operation.
#ifndef HRFM69_H
#define HRFM69_H

#include <stdint.h>

#include "rfm69_registers.h"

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
