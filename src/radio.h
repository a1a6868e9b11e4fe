// The RFM69 transceiver: bring-up, the OOK configuration, modes and the
// FIFO burst.
#ifndef RADIO_H
#define RADIO_H

#include <stdint.h>

#include "spis.h"

#define MODULATION_OOK 0

#ifdef __cplusplus
extern "C" {
#endif

// The one definition of the record, as for spi_config (spis.h).
#define RADIO_STATE_FIELDS(FIELD)                    \
    FIELD(uint8_t, modulation)  /* last modulation loaded */ \
    FIELD(uint8_t, mode)        /* last RegOpMode value written */

#ifndef RADIO_STATE_DEFINED  // a public header included first brings its copy
#define RADIO_STATE_DEFINED
typedef struct radio_state {
    RADIO_STATE_FIELDS(RECORD_FIELD)
} radio_state;
#endif

extern spi_config radioConfig;  // the bus wiring; may be changed before radio_init
extern radio_state radio_data;

void radio_init(void);
void radio_reset(void);
uint8_t radio_get_ver(void);
void radio_modulation(uint8_t modulation);
void radio_transmitter(uint8_t modulation);
void radio_receiver(uint8_t modulation);
void radio_standby(void);
void radio_finished(void);

void radio_send_payload(const uint8_t *payload, uint8_t payloadlen, uint8_t times);
void radio_transmit(const uint8_t *payload, uint8_t payloadlen, uint8_t times);

#ifdef __cplusplus
}
static_assert(sizeof(radio_state) == 2, "radio_data is part of the binary interface");
#endif

#endif
