// The public header and the modules' own headers (built here with the
// 32-bit pins, levels and bytes) in one translation unit: C linkage allows
// one type per function name, so a prototype of the public header that
// differs from the built code does not compile.
#include "spi_driver.h"

#include "gpio_rpi.h"
#include "spis.h"
