/* The simulated board's whole C API: the board (platform files, GPIO
 * block, clock, recorder), SPI devices on its pins and the RFM69. */
#ifndef SIMBOARD_H
#define SIMBOARD_H

#include "simboard/board.h"
#include "simboard/rfm69.h"
#include "simboard/rfm69_registers.h"
#include "simboard/spi.h"

#endif
