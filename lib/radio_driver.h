/* radio_driver for C and C++ hosts: the radio operations, register access,
 * the SPI master, GPIO and the waits, with radioConfig, radio_data and
 * gpio_sim. Pins, levels and bytes are unsigned 8-bit. */
#ifndef RADIO_DRIVER_H
#define RADIO_DRIVER_H

#include "delay_posix.h"
#include "gpio_rpi.h"
#include "hrfm69.h"
#include "radio.h"
#include "spis.h"

#endif
