/* spi_driver for C and C++ hosts: the SPI master and GPIO access alone,
 * with signed 32-bit pins and 32-bit levels and bytes. */
#ifndef SPI_DRIVER_H
#define SPI_DRIVER_H

#ifndef GPIO_WIDE_INTERFACE
#define GPIO_WIDE_INTERFACE
#endif
#include "gpio_rpi.h"
#include "spis.h"

#endif
