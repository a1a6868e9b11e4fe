// The public header and the modules' own headers in one translation unit:
// C linkage allows one type per function name, so a prototype of the
// public header that differs from the built code does not compile.
#ifndef FACE_HEADER
#define FACE_HEADER "radio_driver.h"
#endif
#include FACE_HEADER

#include "delay_posix.h"
#include "gpio_rpi.h"
#include "hrfm69.h"
#include "radio.h"
#include "spis.h"
