/* The carrier a tool is given in MHz, as the RFM69's synthesizer takes it. */
#ifndef CARRIER_H
#define CARRIER_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* RegFrf for mhz (text as the user wrote it, for the message), inside the
 * synthesizer's bands: NULL, or the problem written to problem[size]. */
static inline const char *carrier_frf(const char *text, double mhz, uint32_t *frf, char *problem, size_t size)
{
    static const double bands_mhz[][2] = {{290, 340}, {424, 510}, {862, 1020}};
    static const double frf_step_hz = 32e6 / 524288.0;
    for (size_t band = 0; band < sizeof bands_mhz / sizeof bands_mhz[0]; ++band) {
        if (mhz >= bands_mhz[band][0] && mhz <= bands_mhz[band][1]) {
            *frf = (uint32_t)lround(mhz * 1e6 / frf_step_hz);
            return NULL;
        }
    }
    snprintf(problem, size,
             "--frequency %s MHz is outside the synthesizer's bands 290 to 340, 424 to 510 "
             "and 862 to 1020 MHz",
             text);
    return problem;
}

#endif
