// The RFM69's registers, and one SPI transaction per register operation.
// HRF_pollreg and HRF_clear_fifo end the process after two seconds on a
// transceiver that never answers, instead of hanging it. The functions are
// declared once, by the library's public header.
#ifndef HRFM69_H
#define HRFM69_H

#include "radio_driver.h"
#include "rfm69_registers.h"

#endif
